import { scriptedRandom, seededRandom } from '../../../testing/seeded-random';
import { DEFAULT_PREFERENCES } from './core-types';
import { BridgeError } from './bridge-error';
import { BrowserMockBridge, BrowserMockOptions, MOCK_CAPTURE_LIMIT, MOCK_STORAGE_KEYS } from './browser-mock-bridge';
import {
  BridgeEventName,
  CoreAuth,
  StartTrackingRequest,
  StoredSession,
  TrackerSettings,
  TrackingTarget,
} from './core-types';
import { DEFAULT_MOCK_SCENARIO, MemoryStorage, MockScenario, parseMockScenario } from './mock-scenario';

const START = Date.UTC(2026, 2, 2, 9, 0, 0);

const settings: TrackerSettings = {
  captureIntervalMinMinutes: 10,
  captureIntervalMaxMinutes: 10,
  minActivityThreshold: 5,
  captureAllMonitors: false,
  blurScreenshots: false,
  minSupportedVersion: '1.0.0',
  configVersion: 'c1',
};
const target: TrackingTarget = {
  projectId: 'p1',
  projectName: 'Website',
  taskId: 't1',
  customTaskName: null,
  taskLabel: 'Landing page',
};
const consent = { version: 'v3', acceptedAt: '2026-03-01T08:00:00Z' };
const request: StartTrackingRequest = { target, settings, consent };

function authFor(userId: string, organisationId = 'o1'): CoreAuth {
  return { accessToken: 'tok', expiresAt: START + 3_600_000, apiBaseUrl: 'https://api.example/api/v1', userId, organisationId, deviceId: 'd1' };
}

const EVENTS: BridgeEventName[] = [
  'tracker-state',
  'network',
  'queue',
  'permissions',
  'capture',
  'preferences',
  'auth-token-needed',
  'tray-action',
  'update-progress',
  'second-instance',
];

function makeMock(scenario: Partial<MockScenario> = {}, options: Partial<BrowserMockOptions> = {}) {
  const storage = options.storage ?? new MemoryStorage();
  const mock = new BrowserMockBridge({
    scenario: { ...DEFAULT_MOCK_SCENARIO, ...scenario },
    storage,
    online: true,
    random: seededRandom(7),
    ...options,
  });
  const events: [BridgeEventName, unknown][] = [];
  for (const name of EVENTS) {
    mock.on(name, (payload) => events.push([name, payload]));
  }
  const named = (name: BridgeEventName) => events.filter(([n]) => n === name).map(([, p]) => p);
  return { mock, storage, events, named };
}

async function refusal(promise: Promise<unknown>): Promise<[string, string]> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(BridgeError);
  return [(error as BridgeError).code, (error as BridgeError).message];
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('mock scenario from the query string', () => {
  const cases: [string, Partial<MockScenario>][] = [
    ['', {}],
    ['?mockPlatform=macos&mockPermissions=denied', { platform: 'macos', permissionsGranted: false }],
    ['?mockPlatform=amiga&mockPermissions=granted', {}],
    ['?mockVersion=2.1.0&mockUpdate=2.2.0', { version: '2.1.0', updateAvailable: '2.2.0' }],
    ['?mockVersion=&mockUpdate=', {}],
    ['?mockTimeScale=600', { timeScale: 600 }],
    ['?mockTimeScale=0', {}],
    ['?mockTimeScale=-3', {}],
    ['?mockTimeScale=Infinity', {}],
    ['?mockTimeScale=fast', {}],
  ];
  for (const [search, expected] of cases) {
    it(`reads "${search}"`, () => {
      expect(parseMockScenario(search)).toEqual({ ...DEFAULT_MOCK_SCENARIO, ...expected });
    });
  }
});

describe('BrowserMockBridge: application, session and preferences', () => {
  it('reports the platform of the scenario and keeps one install id per tab', async () => {
    const platforms: [MockScenario['platform'], string, string][] = [
      ['windows', 'WINDOWS', 'Windows 11 23H2'],
      ['macos', 'MACOS', 'macOS 15.1'],
      ['linux-x11', 'LINUX', 'Ubuntu 24.04 (X11)'],
      ['linux-wayland', 'LINUX', 'Ubuntu 24.04 (Wayland)'],
    ];
    const storage = new MemoryStorage();
    let firstId: string | null = null;
    for (const [platform, reported, osVersion] of platforms) {
      const info = await makeMock({ platform }, { storage }).mock.getAppInfo();
      expect(info).toMatchObject({ version: '2.0.0-dev', platform: reported, osVersion, hostname: 'browser-mock', arch: 'x86_64', channel: 'dev', apiOriginOverride: null });
      expect(info.installId).toMatch(/^mock-[0-9a-f]{24}$/);
      firstId ??= info.installId;
      expect(info.installId).toBe(firstId);
    }
    expect(storage.getItem(MOCK_STORAGE_KEYS.installId)).toBe(firstId);
  });

  it('keeps a session saved without persist for this page only, and one with persist across a reload', async () => {
    const session: StoredSession = {
      refreshToken: 'r1',
      refreshExpiresAt: '2026-04-01T00:00:00Z',
      email: 'ada@example.com',
      userId: 'u1',
      organisationId: 'o1',
      organisationName: 'Org',
      deviceId: 'd1',
    };
    const storage = new MemoryStorage();
    const page = makeMock({}, { storage }).mock;

    await page.saveSession(session, true);
    await page.saveSession({ ...session, refreshToken: 'r2' }, false);
    expect((await page.loadSession())?.refreshToken).toBe('r2');
    expect(await makeMock({}, { storage }).mock.loadSession()).toBeNull();

    await page.saveSession({ ...session, refreshToken: 'r3' }, true);
    const reloaded = makeMock({}, { storage }).mock;
    expect((await reloaded.loadSession())?.refreshToken).toBe('r3');
    await reloaded.clearSession();
    expect(await reloaded.loadSession()).toBeNull();
    expect(storage.getItem(MOCK_STORAGE_KEYS.keychain)).toBeNull();
  });

  it('overlays stored preferences on the defaults, without a preferences event', async () => {
    const storage = new MemoryStorage();
    const { mock, named } = makeMock({}, { storage });
    expect(await mock.getPreferences()).toEqual(DEFAULT_PREFERENCES);

    const saved = await mock.updatePreferences({ rememberMe: false, taskReminderMinutes: 15 });
    expect(saved).toEqual({ ...DEFAULT_PREFERENCES, rememberMe: false, taskReminderMinutes: 15 });
    expect(await makeMock({}, { storage }).mock.getPreferences()).toEqual(saved);
    expect(named('preferences')).toEqual([]);
  });
});

describe('BrowserMockBridge: starting and stopping', () => {
  it('refuses a start for the first check that fails, in order', async () => {
    const cases: { name: string; prepare?: (m: BrowserMockBridge) => Promise<unknown>; request: StartTrackingRequest; expected: [string, string] }[] = [
      { name: 'signed out', request, expected: ['NOT_SIGNED_IN', 'auth_set first'] },
      {
        name: 'running',
        prepare: (m) => m.startTracking(request),
        request: { ...request, consent: null },
        expected: ['ALREADY_TRACKING', 'stop first'],
      },
      { name: 'no consent', request: { ...request, consent: null, target: { ...target, projectId: '' } }, expected: ['CONSENT_REQUIRED', 'no tracking consent record'] },
      { name: 'consent without acceptedAt', request: { ...request, consent: { version: 'v3', acceptedAt: '' } }, expected: ['CONSENT_REQUIRED', 'no tracking consent record'] },
      { name: 'no project', request: { ...request, target: { ...target, projectId: '' } }, expected: ['INVALID_ARGUMENT', 'projectId is required'] },
      {
        name: 'task and custom task',
        request: { ...request, target: { ...target, customTaskName: 'Mine' }, settings: { ...settings, captureIntervalMinMinutes: 20 } },
        expected: ['INVALID_ARGUMENT', 'taskId and customTaskName are exclusive'],
      },
      {
        name: 'interval bounds crossed',
        request: { ...request, settings: { ...settings, captureIntervalMinMinutes: 20, minSupportedVersion: '9.0.0' } },
        expected: ['INVALID_ARGUMENT', 'captureIntervalMin > captureIntervalMax'],
      },
      { name: 'too old', request: { ...request, settings: { ...settings, minSupportedVersion: '2.0.0' } }, expected: ['UPDATE_REQUIRED', 'minimum 2.0.0'] },
    ];
    for (const c of cases) {
      const { mock } = makeMock();
      if (c.name !== 'signed out') {
        await mock.setAuth(authFor('u1'));
      }
      await c.prepare?.(mock);
      expect(await refusal(mock.startTracking(c.request)), c.name).toEqual(c.expected);
    }
  });

  it('a refused start for the version or the permissions leaves the tracker in that state', async () => {
    const old = makeMock();
    await old.mock.setAuth(authFor('u1'));
    await refusal(old.mock.startTracking({ ...request, settings: { ...settings, minSupportedVersion: '2.0.0' } }));
    expect((await old.mock.getTrackerSnapshot()).state).toBe('update-required');
    expect(old.named('tracker-state')).toEqual([expect.objectContaining({ state: 'update-required' })]);

    const blocked = makeMock({ platform: 'macos', permissionsGranted: false });
    await blocked.mock.setAuth(authFor('u1'));
    expect(await refusal(blocked.mock.startTracking(request))).toEqual(['PERMISSION_DENIED', 'required permission missing']);
    expect((await blocked.mock.getTrackerSnapshot()).state).toBe('blocked-permissions');
  });

  it('starts offline when the browser is offline, and stopping keeps the target', async () => {
    const { mock } = makeMock({}, { online: false });
    await mock.setAuth(authFor('u1'));
    const started = await mock.startTracking(request);
    expect(started).toEqual({ state: 'offline', target, startedAt: START, nextCaptureAt: START + 10_000, lastCaptureAt: null });

    const stopped = await mock.stopTracking('user');
    expect(stopped).toEqual({ state: 'stopped', target, startedAt: null, nextCaptureAt: null, lastCaptureAt: null });
    expect((await mock.stopTracking('update-required')).state).toBe('update-required');
  });

  it('new settings below the minimum version stop with update-required; good ones clear it', async () => {
    const { mock } = makeMock();
    await mock.setAuth(authFor('u1'));
    await mock.startTracking(request);
    expect((await mock.updateTrackerSettings({ ...settings, minSupportedVersion: '2.0.1' })).state).toBe('update-required');
    expect((await mock.updateTrackerSettings(settings)).state).toBe('stopped');
    expect((await mock.updateTrackerSettings(settings)).state).toBe('stopped');
  });

  it('a token of another user stops tracking with sign-out; a new token of the same user does not', async () => {
    const { mock } = makeMock();
    await mock.setAuth(authFor('u1'));
    await mock.startTracking(request);
    await mock.setAuth({ ...authFor('u1'), accessToken: 'fresh' });
    expect((await mock.getTrackerSnapshot()).state).toBe('tracking');
    await mock.setAuth(authFor('u1', 'o2'));
    expect((await mock.getTrackerSnapshot()).state).toBe('stopped');
    expect(mock.currentAuth()?.organisationId).toBe('o2');
  });

  it('quit and an installed update stop the tracker', async () => {
    const { mock, named } = makeMock({ updateAvailable: '2.1.0' });
    await mock.setAuth(authFor('u1'));
    await mock.startTracking(request);
    await mock.quit();
    expect((await mock.getTrackerSnapshot()).state).toBe('stopped');

    await mock.startTracking(request);
    expect(await mock.checkForUpdate()).toEqual({
      available: true,
      currentVersion: '2.0.0-dev',
      version: '2.1.0',
      notes: 'Simulated update.',
      publishedAt: '2026-03-02',
    });
    await mock.installUpdate();
    expect(named('update-progress')).toEqual([
      { downloadedBytes: 0, totalBytes: 1000, phase: 'downloading' },
      { downloadedBytes: 1000, totalBytes: 1000, phase: 'installing' },
    ]);
    expect((await mock.getTrackerSnapshot()).state).toBe('stopped');
    expect((await mock.getAppInfo()).version).toBe('2.1.0');
    expect(await mock.checkForUpdate()).toEqual({ available: false, currentVersion: '2.1.0', version: null, notes: null, publishedAt: null });
    expect(await refusal(mock.installUpdate())).toEqual(['UPDATE_FAILED', 'no update offered']);
  });

  it('offers no update older than the running version', async () => {
    const { mock } = makeMock({ version: '2.1.0', updateAvailable: '2.0.9' });
    expect((await mock.checkForUpdate()).available).toBe(false);
  });
});

describe('BrowserMockBridge: simulated captures', () => {
  async function tracking(scenario: Partial<MockScenario> = {}, options: Partial<BrowserMockOptions> = {}, startWith = request) {
    const made = makeMock(scenario, options);
    await made.mock.setAuth(authFor('u1'));
    await made.mock.startTracking(startWith);
    return made;
  }

  it('with the default time scale a ten-minute interval passes in ten seconds', async () => {
    const { named } = await tracking({}, { random: scriptedRandom(0.5) });
    vi.advanceTimersByTime(9_999);
    expect(named('capture')).toEqual([]);
    vi.advanceTimersByTime(1);

    const [capture] = named('capture') as Record<string, unknown>[];
    expect(capture).toMatchObject({
      userId: 'u1',
      organisationId: 'o1',
      projectId: 'p1',
      taskId: 't1',
      customTaskName: null,
      capturedAt: START + 10_000,
      intervalMinutes: 10,
      monitorCount: 1,
      status: 'pending',
      lastError: null,
    });
    expect(capture['id']).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(capture['thumbnailDataUrl']).toMatch(/^data:image\/svg\+xml;charset=utf-8,/);
    expect(decodeURIComponent(capture['thumbnailDataUrl'] as string)).toContain('width="160" height="100"');
    expect(capture).not.toHaveProperty('image');
    expect(named('tracker-state').at(-1)).toMatchObject({ lastCaptureAt: START + 10_000, nextCaptureAt: START + 20_000 });
  });

  it('waits at least 250 ms however fast time runs', async () => {
    const { mock } = await tracking({ timeScale: 1_000_000 }, {}, { ...request, settings: { ...settings, captureIntervalMinMinutes: 1, captureIntervalMaxMinutes: 1 } });
    expect((await mock.getTrackerSnapshot()).nextCaptureAt).toBe(START + 250);
  });

  it('draws whole minutes between the bounds, inclusive', async () => {
    const wide = { ...request, settings: { ...settings, captureIntervalMinMinutes: 3, captureIntervalMaxMinutes: 5 } };
    const waits = new Set<number>();
    for (const r of [0, 0.5, 0.999]) {
      const { mock } = await tracking({}, { random: scriptedRandom(r) }, wide);
      waits.add(((await mock.getTrackerSnapshot()).nextCaptureAt ?? 0) - START);
    }
    expect([...waits].sort()).toEqual([3_000, 4_000, 5_000]);
  });

  it('skips an idle interval below the activity threshold and schedules the next', async () => {
    // First draw: the interval; second: idle (below the idle share).
    const { named } = await tracking({}, { random: scriptedRandom(0, 0.01) });
    vi.advanceTimersByTime(10_000);
    expect(named('capture')).toEqual([]);
    expect(named('tracker-state').at(-1)).toMatchObject({ state: 'tracking', nextCaptureAt: START + 20_000, lastCaptureAt: null });
  });

  it('with a threshold of 0 an idle interval is captured with no activity', async () => {
    const { named } = await tracking({}, { random: scriptedRandom(0, 0.01) }, { ...request, settings: { ...settings, minActivityThreshold: 0 } });
    vi.advanceTimersByTime(10_000);
    expect(named('capture')[0]).toMatchObject({ keyboardCount: 0, mouseCount: 0 });
  });

  it('active intervals count within the simulated ranges', async () => {
    const { named } = await tracking({ timeScale: 600 });
    vi.advanceTimersByTime(30 * 1_000);
    const captures = named('capture').filter((c) => (c as { status: string }).status === 'pending') as { keyboardCount: number; mouseCount: number; idleSeconds: number }[];
    expect(captures.length).toBeGreaterThan(10);
    for (const c of captures) {
      if (c.keyboardCount > 0) {
        expect(c.keyboardCount).toBeGreaterThanOrEqual(20);
        expect(c.keyboardCount).toBeLessThanOrEqual(419);
        expect(c.mouseCount).toBeGreaterThanOrEqual(10);
        expect(c.mouseCount).toBeLessThanOrEqual(189);
      }
      expect(c.idleSeconds).toBeGreaterThanOrEqual(0);
      expect(c.idleSeconds).toBeLessThanOrEqual(59);
    }
  });

  it('captureNow captures at once, counted as the shortest interval', async () => {
    const wide = { ...request, settings: { ...settings, captureIntervalMinMinutes: 2, captureIntervalMaxMinutes: 30, minActivityThreshold: 0 } };
    const { mock, named } = await tracking({}, {}, wide);
    mock.captureNow();
    expect(named('capture')[0]).toMatchObject({ intervalMinutes: 2, capturedAt: START });
  });

  it('no capture comes after a stop', async () => {
    const { mock, named } = await tracking();
    await mock.stopTracking('user');
    vi.advanceTimersByTime(60_000);
    expect(named('capture')).toEqual([]);
  });

  it('captures made offline stay pending; online they upload oldest first, one every 800 ms', async () => {
    const { mock, named } = await tracking({}, { online: false }, { ...request, settings: { ...settings, minActivityThreshold: 0 } });
    vi.advanceTimersByTime(30_000);
    const made = (named('capture') as { id: string }[]).map((c) => c.id);
    expect(made).toHaveLength(3);
    expect(await mock.getQueueStatus()).toEqual({ pending: 3, uploading: 0, failed: 0, oldestPendingAt: START + 10_000 });
    await mock.stopTracking('user');

    vi.setSystemTime(START + 60_000);
    mock.setOnline(true);
    expect(named('network')).toEqual([{ online: true, lastOnlineAt: START + 60_000 }]);
    expect(await mock.getQueueStatus()).toEqual({ pending: 2, uploading: 1, failed: 0, oldestPendingAt: START + 20_000 });
    vi.advanceTimersByTime(800 * 3);

    const uploads = (named('capture').slice(3) as { id: string; status: string }[]).map((c) => `${c.status} ${made.indexOf(c.id)}`);
    expect(uploads).toEqual(['uploading 0', 'uploaded 0', 'uploading 1', 'uploaded 1', 'uploading 2', 'uploaded 2']);
    expect(await mock.getQueueStatus()).toEqual({ pending: 0, uploading: 0, failed: 0, oldestPendingAt: null });
  });

  it('an upload cut off by going offline goes back to pending', async () => {
    const { mock, named } = await tracking({}, {}, { ...request, settings: { ...settings, minActivityThreshold: 0 } });
    vi.advanceTimersByTime(10_000);
    mock.setOnline(false);
    expect((await mock.getTrackerSnapshot()).state).toBe('offline');
    vi.advanceTimersByTime(800);
    expect((named('capture') as { status: string }[]).map((c) => c.status)).toEqual(['pending', 'uploading', 'pending']);
    mock.setOnline(true);
    expect((await mock.getTrackerSnapshot()).state).toBe('tracking');
  });

  it('lists and opens only the signed-in user’s captures of the asked task', async () => {
    const { mock } = await tracking({}, { online: false }, { ...request, settings: { ...settings, minActivityThreshold: 0 } });
    vi.advanceTimersByTime(20_000);
    await mock.stopTracking('task-change');
    const custom: TrackingTarget = { ...target, taskId: null, customTaskName: 'Research' };
    await mock.startTracking({ ...request, target: custom, settings: { ...settings, minActivityThreshold: 0 } });
    vi.advanceTimersByTime(10_000);

    const all = await mock.listRecentCaptures({ projectId: 'p1', taskId: 't1', since: 0, limit: 10 });
    expect(all.map((c) => c.capturedAt)).toEqual([START + 20_000, START + 10_000]);
    expect(await mock.listRecentCaptures({ projectId: 'p1', taskId: 't1', since: START + 15_000, limit: 10 })).toHaveLength(1);
    expect(await mock.listRecentCaptures({ projectId: 'p1', taskId: 't1', since: 0, limit: 1 })).toHaveLength(1);
    expect(await mock.listRecentCaptures({ projectId: 'p1', customTaskName: 'Research', since: 0, limit: 10 })).toHaveLength(1);
    expect(await mock.listRecentCaptures({ projectId: 'p1', customTaskName: 'Other', since: 0, limit: 10 })).toHaveLength(0);

    const image = await mock.getCaptureImage(all[0].id);
    expect(decodeURIComponent(image)).toContain('width="1600" height="1000"');
    expect(await refusal(mock.getCaptureImage('nope'))).toEqual(['NOT_FOUND', 'capture not in the queue']);

    await mock.setAuth(authFor('u2'));
    expect(await mock.listRecentCaptures({ projectId: 'p1', taskId: 't1', since: 0, limit: 10 })).toEqual([]);
    expect(await refusal(mock.getCaptureImage(all[0].id))).toEqual(['NOT_FOUND', 'capture not in the queue']);
    expect(await mock.getQueueStatus()).toEqual({ pending: 0, uploading: 0, failed: 0, oldestPendingAt: null });
  });

  it(`keeps the newest ${MOCK_CAPTURE_LIMIT} captures`, async () => {
    const { mock } = await tracking({ timeScale: 1_000_000 }, { online: false }, { ...request, settings: { ...settings, minActivityThreshold: 0 } });
    vi.advanceTimersByTime(250 * (MOCK_CAPTURE_LIMIT + 5));
    const listed = await mock.listRecentCaptures({ projectId: 'p1', taskId: 't1', since: 0, limit: 1000 });
    expect(listed).toHaveLength(MOCK_CAPTURE_LIMIT);
    expect(listed[0].capturedAt).toBe(START + 250 * (MOCK_CAPTURE_LIMIT + 5));
  });

  it('escapes the window title in the simulated picture', async () => {
    const { simulatedScreenshot } = await import('./browser-mock-bridge');
    const svg = decodeURIComponent(simulatedScreenshot(1, `<b>"Q&A"</b> it's ${'x'.repeat(80)}`, 160, 100));
    expect(svg).toContain('&lt;b&gt;&quot;Q&amp;A&quot;&lt;/b&gt; it&apos;s');
    expect(svg).not.toContain('x'.repeat(50));
  });
});

describe('BrowserMockBridge: permissions, links and console controls', () => {
  it('on macOS with permissions denied, granting both makes the report ready and unblocks the tracker', async () => {
    const { mock, named } = makeMock({ platform: 'macos', permissionsGranted: false });
    expect(await mock.getPermissions()).toEqual({
      platform: 'MACOS',
      displayServer: null,
      items: [
        { kind: 'screen-recording', state: 'not-determined', required: true },
        { kind: 'accessibility', state: 'not-determined', required: true },
      ],
      limitations: [],
      ready: false,
      restartRequired: false,
    });
    await mock.setAuth(authFor('u1'));
    await refusal(mock.startTracking(request));

    expect((await mock.requestPermission('screen-recording')).ready).toBe(false);
    expect((await mock.getTrackerSnapshot()).state).toBe('blocked-permissions');
    expect(await mock.openPermissionSettings('accessibility')).toBeNull();
    expect((await mock.getPermissions()).ready).toBe(true);
    expect((await mock.getTrackerSnapshot()).state).toBe('stopped');
    expect((named('permissions') as { ready: boolean }[]).map((r) => r.ready)).toEqual([false, true]);
  });

  it('reports each platform and refuses requests off macOS', async () => {
    const wayland = makeMock({ platform: 'linux-wayland' }).mock;
    expect(await wayland.getPermissions()).toEqual({
      platform: 'LINUX',
      displayServer: 'wayland',
      items: [],
      limitations: ['input-counts', 'active-window', 'screenshot-portal'],
      ready: true,
      restartRequired: false,
    });
    expect((await makeMock({ platform: 'linux-x11' }).mock.getPermissions()).displayServer).toBe('x11');
    const windows = makeMock({ permissionsGranted: false }).mock;
    expect(await windows.getPermissions()).toMatchObject({ platform: 'WINDOWS', displayServer: null, items: [], ready: true });
    expect(await refusal(windows.requestPermission('accessibility'))).toEqual(['UNSUPPORTED', 'accessibility is macOS only']);
  });

  it('opens only http and https addresses, in a new tab', async () => {
    const opened: string[] = [];
    const { mock } = makeMock({}, { openWindow: (url) => opened.push(url) });
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'https:/one-slash', 'mailto:a@b.c']) {
      expect(await refusal(mock.openExternal(bad))).toEqual(['URL_NOT_ALLOWED', 'https only']);
    }
    await mock.openExternal('https://www.velmora.example/terms/');
    await mock.openExternal('http://localhost:4300/');
    expect(opened).toEqual(['https://www.velmora.example/terms/', 'http://localhost:4300/']);
  });

  it('sends the console’s events to the page, and stops sending to ended subscriptions', () => {
    const { mock, named } = makeMock();
    const extra: unknown[] = [];
    const off = mock.on('tray-action', (p) => extra.push(p));
    mock.emitTrayAction('check-updates');
    mock.requestToken();
    mock.requestToken('rejected');
    mock.emitSecondInstance();
    off();
    mock.emitTrayAction('stop');
    expect(named('tray-action')).toEqual([{ action: 'check-updates' }, { action: 'stop' }]);
    expect(extra).toEqual([{ action: 'check-updates' }]);
    expect(named('auth-token-needed')).toEqual([{ reason: 'expiring' }, { reason: 'rejected' }]);
    expect(named('second-instance')).toEqual([{ args: [] }]);
  });
});
