/** What the ticker reads of the page: whether it is shown, and when that changes. */
export type Visibility = Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;

/**
 * Calls `tick` every `periodMs` while the page is shown, and once at once when it is shown
 * again: a hidden window reads no clock. Returns the stop.
 */
export function visibleTicker(page: Visibility, periodMs: number, tick: () => void): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const follow = () => {
    if (page.visibilityState === 'hidden') {
      if (timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    } else if (timer === null) {
      tick();
      timer = setInterval(tick, periodMs);
    }
  };
  page.addEventListener('visibilitychange', follow);
  follow();
  return () => {
    page.removeEventListener('visibilitychange', follow);
    if (timer !== null) {
      clearInterval(timer);
    }
  };
}
