import { FakeDesktopIpc, settle } from '../../../testing/fake-desktop-ipc';
import { BRIDGE_COMMANDS } from './bridge-commands';
import { BridgeError } from './bridge-error';
import { CoreAuth, StartTrackingRequest, StoredSession } from './core-types';
import { DesktopBridge } from './desktop-bridge';
import { TrackerBridge } from './tracker-bridge';

const session: StoredSession = {
  refreshToken: 'r',
  refreshExpiresAt: '2030-01-01T00:00:00Z',
  email: 'ada@example.com',
  userId: 'u1',
  organisationId: 'o1',
  organisationName: 'Org',
  deviceId: 'd1',
};
const auth: CoreAuth = {
  accessToken: 'a',
  expiresAt: 1,
  apiBaseUrl: 'https://api.example/api/v1',
  userId: 'u1',
  organisationId: 'o1',
  deviceId: 'd1',
};
const request = { target: {}, settings: {}, consent: null } as unknown as StartTrackingRequest;

describe('DesktopBridge commands', () => {
  let ipc: FakeDesktopIpc;
  let bridge: DesktopBridge;

  beforeEach(() => {
    ipc = new FakeDesktopIpc();
    bridge = new DesktopBridge(ipc);
  });

  // Each operation with the arguments it is given and the argument object the core must see.
  const operations: [keyof typeof BRIDGE_COMMANDS, (b: TrackerBridge) => Promise<unknown>, Record<string, unknown>][] = [
    ['getAppInfo', (b) => b.getAppInfo(), {}],
    ['loadSession', (b) => b.loadSession(), {}],
    ['saveSession', (b) => b.saveSession(session, false), { session, persist: false }],
    ['clearSession', (b) => b.clearSession(), {}],
    ['setAuth', (b) => b.setAuth(auth), { auth }],
    ['clearAuth', (b) => b.clearAuth(), {}],
    ['getPreferences', (b) => b.getPreferences(), {}],
    ['updatePreferences', (b) => b.updatePreferences({ lastEmail: null }), { patch: { lastEmail: null } }],
    ['getTrackerSnapshot', (b) => b.getTrackerSnapshot(), {}],
    ['startTracking', (b) => b.startTracking(request), { request }],
    ['stopTracking', (b) => b.stopTracking('task-change'), { reason: 'task-change' }],
    ['updateTrackerSettings', (b) => b.updateTrackerSettings(request.settings), { settings: request.settings }],
    ['getQueueStatus', (b) => b.getQueueStatus(), {}],
    ['listRecentCaptures', (b) => b.listRecentCaptures({ projectId: 'p', since: 0, limit: 5 }), { query: { projectId: 'p', since: 0, limit: 5 } }],
    ['getCaptureImage', (b) => b.getCaptureImage('c1'), { id: 'c1' }],
    ['getNetworkStatus', (b) => b.getNetworkStatus(), {}],
    ['getPermissions', (b) => b.getPermissions(), {}],
    ['requestPermission', (b) => b.requestPermission('accessibility'), { kind: 'accessibility' }],
    ['openPermissionSettings', (b) => b.openPermissionSettings('screen-recording'), { kind: 'screen-recording' }],
    ['showWindow', (b) => b.showWindow(), {}],
    ['hideWindow', (b) => b.hideWindow(), {}],
    ['quit', (b) => b.quit(), {}],
    ['openExternal', (b) => b.openExternal('https://x.example/'), { url: 'https://x.example/' }],
    ['checkForUpdate', (b) => b.checkForUpdate(), {}],
    ['installUpdate', (b) => b.installUpdate(), {}],
  ];

  it('covers every operation of the command table', () => {
    expect(operations.map(([op]) => op).sort()).toEqual(Object.keys(BRIDGE_COMMANDS).sort());
  });

  for (const [operation, call, args] of operations) {
    it(`${operation} invokes ${BRIDGE_COMMANDS[operation]} with exactly its arguments`, async () => {
      const answer = { answered: operation };
      const result = call(bridge);
      await ipc.resolve(0, answer);
      expect(ipc.calls).toEqual([{ cmd: BRIDGE_COMMANDS[operation], args }]);
      // The core's answer is handed on as it came.
      expect(await result).toBe(answer);
    });
  }

  it('turns every rejection into a BridgeError', async () => {
    const refused = bridge.getCaptureImage('gone').catch((e: unknown) => e);
    const text = bridge.quit().catch((e: unknown) => e);
    await ipc.reject(0, { code: 'NOT_FOUND', message: 'capture not in the queue' });
    await ipc.reject(1, 'not allowed by the permissions of window main');
    expect(await refused).toEqual(new BridgeError('NOT_FOUND', 'capture not in the queue'));
    expect(await refused).toBeInstanceOf(BridgeError);
    expect(await text).toMatchObject({ code: 'INTERNAL', message: 'not allowed by the permissions of window main' });
  });

  it('has a kind other than "mock"', () => {
    expect(bridge.kind).not.toBe('mock');
  });
});

describe('DesktopBridge events', () => {
  let ipc: FakeDesktopIpc;
  let bridge: DesktopBridge;

  beforeEach(() => {
    ipc = new FakeDesktopIpc();
    bridge = new DesktopBridge(ipc);
  });

  it('listens to the full event name from any source and hands the handler the payload alone', async () => {
    const seen: unknown[] = [];
    bridge.on('tracker-state', (payload) => seen.push(payload));
    expect(ipc.calls).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'velmora://tracker-state', target: { kind: 'Any' }, handler: 1 } },
    ]);
    await ipc.resolve(0, 41);
    ipc.deliver(1, 'velmora://tracker-state', { state: 'tracking' });
    expect(seen).toEqual([{ state: 'tracking' }]);
  });

  it('ends a confirmed subscription at once: callback first, then unlisten', async () => {
    const off = bridge.on('queue', () => undefined);
    await ipc.resolve(0, 41);
    off();
    expect(ipc.log).toEqual(['register 1', 'invoke plugin:event|listen', 'unregister 1', 'invoke plugin:event|unlisten']);
    expect(ipc.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'velmora://queue', eventId: 41 } });
    off();
    expect(ipc.calls).toHaveLength(2);
  });

  it('an end requested before confirmation is carried out when the confirmation arrives', async () => {
    const seen: unknown[] = [];
    const off = bridge.on('network', (payload) => seen.push(payload));
    off();
    expect(ipc.calls).toHaveLength(1);
    // An event that slips in before the confirmation no longer reaches the handler.
    ipc.deliver(1, 'velmora://network', { online: false });
    await ipc.resolve(0, 9);
    expect(ipc.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'velmora://network', eventId: 9 } });
    expect(ipc.registered).toEqual([]);
    expect(seen).toEqual([]);
  });

  it('a refused subscription is dropped silently and its end does nothing', async () => {
    const off = bridge.on('capture', () => undefined);
    await ipc.reject(0, 'event plugin missing');
    expect(ipc.registered).toEqual([]);
    off();
    expect(ipc.calls).toHaveLength(1);
  });

  it('a page script that throws on listen counts as a refusal', async () => {
    ipc.invoke = () => {
      throw new Error('ipc is gone');
    };
    const off = bridge.on('permissions', () => undefined);
    await settle();
    expect(ipc.registered).toEqual([]);
    expect(() => off()).not.toThrow();
  });

  it('a failing unlisten is not reported', async () => {
    const off = bridge.on('preferences', () => undefined);
    await ipc.resolve(0, 3);
    off();
    await ipc.reject(1, { code: 'INTERNAL', message: 'gone' });
    expect(ipc.registered).toEqual([]);
  });
});
