import { InjectionToken } from '@angular/core';

import { BridgeOperation } from './bridge-commands';
import {
  AppInfo,
  BridgeEventName,
  BridgeEvents,
  CaptureRecord,
  CoreAuth,
  DesktopPreferences,
  NetworkStatus,
  PermissionKind,
  PermissionsReport,
  PreferencesPatch,
  QueueStatus,
  RecentCapturesQuery,
  StartTrackingRequest,
  StopReason,
  StoredSession,
  TrackerSettings,
  TrackerSnapshot,
  UpdateCheckResult,
} from './core-types';
import { BrowserMockBridge } from './browser-mock-bridge';
import { DesktopBridge, DesktopIpc } from './desktop-bridge';
import { MemoryStorage, MockStorage, parseMockScenario } from './mock-scenario';

/**
 * The page's one way to the core. Every operation rejects with a `BridgeError`.
 */
export interface TrackerBridge {
  /** "mock" for the browser simulation; the comparison with "mock" is the only one made. */
  readonly kind: string;

  getAppInfo(): Promise<AppInfo>;
  loadSession(): Promise<StoredSession | null>;
  saveSession(session: StoredSession, persist: boolean): Promise<null>;
  clearSession(): Promise<null>;
  setAuth(auth: CoreAuth): Promise<null>;
  clearAuth(): Promise<null>;
  getPreferences(): Promise<DesktopPreferences>;
  updatePreferences(patch: PreferencesPatch): Promise<DesktopPreferences>;
  getTrackerSnapshot(): Promise<TrackerSnapshot>;
  startTracking(request: StartTrackingRequest): Promise<TrackerSnapshot>;
  stopTracking(reason: StopReason): Promise<TrackerSnapshot>;
  updateTrackerSettings(settings: TrackerSettings): Promise<TrackerSnapshot>;
  getQueueStatus(): Promise<QueueStatus>;
  listRecentCaptures(query: RecentCapturesQuery): Promise<CaptureRecord[]>;
  /** The full-size image as a data URL. */
  getCaptureImage(id: string): Promise<string>;
  getNetworkStatus(): Promise<NetworkStatus>;
  getPermissions(): Promise<PermissionsReport>;
  requestPermission(kind: PermissionKind): Promise<PermissionsReport>;
  openPermissionSettings(kind: PermissionKind): Promise<null>;
  showWindow(): Promise<null>;
  hideWindow(): Promise<null>;
  quit(): Promise<null>;
  openExternal(url: string): Promise<null>;
  checkForUpdate(): Promise<UpdateCheckResult>;
  /** Never answered on success: the application restarts. */
  installUpdate(): Promise<null>;

  /** Subscribes to "velmora://{name}"; the returned function ends the subscription. */
  on<K extends BridgeEventName>(name: K, handler: (payload: BridgeEvents[K]) => void): () => void;
}

// Every operation is part of the interface above, and nothing more.
type AssertSameKeys<A, B extends A> = B;
export type TrackerBridgeOperations = AssertSameKeys<BridgeOperation, Exclude<keyof TrackerBridge, 'kind' | 'on'>>;

export const TrackerBridge = new InjectionToken<TrackerBridge>('TrackerBridge', {
  providedIn: 'root',
  factory: () => createTrackerBridge(),
});

interface DesktopGlobals {
  __VELMORA_DESKTOP__?: unknown;
  __VELMORA_IPC__?: DesktopIpc;
  velmoraMock?: BrowserMockBridge;
}

/**
 * The desktop webview's page script sets the marker; in an ordinary browser the page gets the
 * simulation, published as `velmoraMock` for the developer console.
 */
export function createTrackerBridge(scope: typeof globalThis = globalThis): TrackerBridge {
  const globals = scope as typeof globalThis & DesktopGlobals;
  if (globals.__VELMORA_DESKTOP__ === true) {
    return new DesktopBridge(globals.__VELMORA_IPC__ ?? MISSING_IPC);
  }

  const mock = new BrowserMockBridge({
    scenario: parseMockScenario(scope.location?.search ?? ''),
    storage: sessionStorageOf(scope),
    online: scope.navigator?.onLine ?? true,
    openWindow: (url) => scope.open?.(url, '_blank', 'noopener,noreferrer'),
  });
  scope.addEventListener?.('online', () => mock.setOnline(true));
  scope.addEventListener?.('offline', () => mock.setOnline(false));
  globals.velmoraMock = mock;
  return mock;
}

// A marker without its page script: every call fails as INTERNAL instead of throwing.
const MISSING_IPC: DesktopIpc = {
  invoke: () => Promise.reject('the desktop page script is missing'),
  transformCallback: () => 0,
  unregisterCallback: () => undefined,
};

function sessionStorageOf(scope: typeof globalThis): MockStorage {
  try {
    // Reading it throws where storage is blocked.
    const storage = scope.sessionStorage;
    if (storage) {
      return storage;
    }
  } catch {
    // fall through to memory
  }
  return new MemoryStorage();
}
