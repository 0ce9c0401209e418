import { TestBed } from '@angular/core/testing';

import { FakeDesktopIpc } from '../../../testing/fake-desktop-ipc';
import { BrowserMockBridge } from './browser-mock-bridge';
import { DesktopBridge } from './desktop-bridge';
import { TrackerBridge, createTrackerBridge } from './tracker-bridge';

/** A stand-in for the page's global scope with the parts the choice looks at. */
function scope(init: { desktop?: unknown; ipc?: FakeDesktopIpc; search?: string; onLine?: boolean; storageThrows?: boolean } = {}) {
  const listeners = new Map<string, () => void>();
  const opened: unknown[][] = [];
  const target: Record<string, unknown> = {
    __VELMORA_DESKTOP__: init.desktop,
    __VELMORA_IPC__: init.ipc,
    location: { search: init.search ?? '' },
    navigator: init.onLine === undefined ? {} : { onLine: init.onLine },
    addEventListener: (name: string, fn: () => void) => listeners.set(name, fn),
    open: (...args: unknown[]) => opened.push(args),
  };
  Object.defineProperty(target, 'sessionStorage', {
    get() {
      if (init.storageThrows) {
        throw new DOMException('blocked', 'SecurityError');
      }
      return undefined;
    },
  });
  return { global: target as unknown as typeof globalThis, target, listeners, opened };
}

describe('createTrackerBridge', () => {
  it('uses the desktop bridge when the page script marks the desktop webview', () => {
    const s = scope({ desktop: true, ipc: new FakeDesktopIpc() });
    const bridge = createTrackerBridge(s.global);
    expect(bridge).toBeInstanceOf(DesktopBridge);
    expect(bridge.kind).not.toBe('mock');
    expect(s.target['velmoraMock']).toBeUndefined();
    expect(s.listeners.size).toBe(0);
  });

  it('a marker without its page script gives a desktop bridge whose calls fail as INTERNAL', async () => {
    const bridge = createTrackerBridge(scope({ desktop: true }).global);
    expect(bridge).toBeInstanceOf(DesktopBridge);
    await expect(bridge.getAppInfo()).rejects.toMatchObject({ code: 'INTERNAL', message: 'the desktop page script is missing' });
    expect(() => bridge.on('queue', () => undefined)()).not.toThrow();
  });

  it('uses the simulation when the marker is absent or not exactly true', () => {
    for (const desktop of [undefined, 'true', 1]) {
      const s = scope({ desktop, ipc: new FakeDesktopIpc() });
      const bridge = createTrackerBridge(s.global);
      expect(bridge).toBeInstanceOf(BrowserMockBridge);
      expect(bridge.kind).toBe('mock');
      expect(s.target['velmoraMock']).toBe(bridge);
    }
  });

  it('builds the simulation from the query string, the online state and the window events', async () => {
    const s = scope({ search: '?mockPlatform=linux-wayland&mockVersion=3.0.0', onLine: false, storageThrows: true });
    const mock = createTrackerBridge(s.global) as BrowserMockBridge;

    expect(await mock.getAppInfo()).toMatchObject({ version: '3.0.0', osVersion: 'Ubuntu 24.04 (Wayland)' });
    expect(await mock.getNetworkStatus()).toEqual({ online: false, lastOnlineAt: null });
    s.listeners.get('online')?.();
    expect((await mock.getNetworkStatus()).online).toBe(true);
    s.listeners.get('offline')?.();
    expect((await mock.getNetworkStatus()).online).toBe(false);

    // Blocked storage falls back to memory, so the install id still holds within the page.
    expect((await mock.getAppInfo()).installId).toBe((await mock.getAppInfo()).installId);
    await mock.openExternal('https://www.velmora.example/help/start-tracking/');
    expect(s.opened).toEqual([['https://www.velmora.example/help/start-tracking/', '_blank', 'noopener,noreferrer']]);
  });

  it('is created once, on first injection', () => {
    const first = TestBed.inject(TrackerBridge);
    expect(TestBed.inject(TrackerBridge)).toBe(first);
    // The test page has no desktop marker.
    expect(first.kind).toBe('mock');
    expect((globalThis as { velmoraMock?: unknown }).velmoraMock).toBe(first);
  });
});
