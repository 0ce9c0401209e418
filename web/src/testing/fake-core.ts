import {
  CoreAuth,
  DEFAULT_PREFERENCES,
  DesktopPreferences,
  PermissionsReport,
  PreferencesPatch,
  StopReason,
  StoredSession,
  TrackerSnapshot,
} from '../app/services/bridge/core-types';
import { TrackerBridge } from '../app/services/bridge/tracker-bridge';
import { FakeBridge, fakeBridge } from './fake-bridge';

export const APP_INFO = {
  version: '2.0.4',
  platform: 'LINUX',
  osVersion: 'Debian GNU/Linux 12 (bookworm) with a rather long description that goes on and on past eighty chars',
  hostname: 'workstation',
  installId: 'install-0001',
  arch: 'x86_64',
  channel: 'stable',
  apiOriginOverride: 'https://api.test',
};

export const READY_PERMISSIONS: PermissionsReport = {
  platform: 'LINUX',
  displayServer: 'x11',
  items: [],
  limitations: [],
  ready: true,
  restartRequired: false,
};

/**
 * The core's side of the page, in memory: kept session, auth, preferences and the tracker,
 * with every call recorded in order as "name" or "name:detail".
 */
export interface FakeCore {
  bridge: FakeBridge;
  log: string[];
  session: StoredSession | null;
  auth: CoreAuth | null;
  prefs: DesktopPreferences;
  snapshot: TrackerSnapshot;
}

export function fakeCore(overrides: Partial<TrackerBridge> = {}): FakeCore {
  const core: FakeCore = {
    log: [],
    session: null,
    auth: null,
    prefs: { ...DEFAULT_PREFERENCES, consents: {} },
    snapshot: { state: 'stopped', target: null, startedAt: null, nextCaptureAt: null, lastCaptureAt: null },
    bridge: undefined as unknown as FakeBridge,
  };
  const note = (entry: string) => core.log.push(entry);
  core.bridge = fakeBridge({
    getAppInfo: async () => (note('getAppInfo'), { ...APP_INFO }),
    loadSession: async () => (note('loadSession'), core.session && { ...core.session }),
    saveSession: async (session: StoredSession, persist: boolean) => {
      note(`saveSession:${session.refreshToken}:${persist}`);
      core.session = { ...session };
      return null;
    },
    clearSession: async () => {
      note('clearSession');
      core.session = null;
      return null;
    },
    setAuth: async (auth: CoreAuth) => {
      note(`setAuth:${auth.accessToken}`);
      core.auth = { ...auth };
      return null;
    },
    clearAuth: async () => {
      note('clearAuth');
      core.auth = null;
      return null;
    },
    getPreferences: async () => (note('getPreferences'), { ...core.prefs }),
    updatePreferences: async (patch: PreferencesPatch) => {
      note('updatePreferences:' + Object.keys(patch).join(','));
      core.prefs = { ...core.prefs, ...patch } as DesktopPreferences;
      return { ...core.prefs };
    },
    stopTracking: async (reason: StopReason) => {
      note('stopTracking:' + reason);
      core.snapshot = { ...core.snapshot, state: 'stopped' };
      return { ...core.snapshot };
    },
    getTrackerSnapshot: async () => ({ ...core.snapshot }),
    getNetworkStatus: async () => ({ online: true, lastOnlineAt: 1 }),
    getQueueStatus: async () => ({ pending: 0, uploading: 0, failed: 0, oldestPendingAt: null }),
    getPermissions: async () => (note('getPermissions'), READY_PERMISSIONS),
    updateTrackerSettings: async (settings) => (note('updateTrackerSettings:' + settings.configVersion), { ...core.snapshot }),
    listRecentCaptures: async () => (note('listRecentCaptures'), []),
    showWindow: async () => (note('showWindow'), null),
    ...overrides,
  });
  return core;
}
