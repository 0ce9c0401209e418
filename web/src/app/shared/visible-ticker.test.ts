import { visibleTicker } from './visible-ticker';

class FakePage extends EventTarget {
  visibilityState: DocumentVisibilityState = 'visible';

  show(state: DocumentVisibilityState): void {
    this.visibilityState = state;
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

describe('visible ticker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('ticks while shown, not while hidden, and at once when shown again', () => {
    const page = new FakePage();
    const tick = vi.fn();
    const stop = visibleTicker(page, 1000, tick);
    expect(tick).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(3000);
    expect(tick).toHaveBeenCalledTimes(4);

    page.show('hidden');
    vi.advanceTimersByTime(60_000);
    expect(tick).toHaveBeenCalledTimes(4);
    expect(vi.getTimerCount()).toBe(0);

    page.show('visible');
    page.show('visible');
    expect(tick).toHaveBeenCalledTimes(5);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(6);

    stop();
    page.show('hidden');
    page.show('visible');
    vi.advanceTimersByTime(5000);
    expect(tick).toHaveBeenCalledTimes(6);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('starts without ticking on a page that is hidden from the start', () => {
    const page = new FakePage();
    page.visibilityState = 'hidden';
    const tick = vi.fn();
    visibleTicker(page, 1000, tick);
    vi.advanceTimersByTime(10_000);
    expect(tick).not.toHaveBeenCalled();
  });
});
