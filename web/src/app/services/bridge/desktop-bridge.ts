import { BRIDGE_COMMANDS, BridgeOperation, EVENT_PREFIX } from './bridge-commands';
import { toBridgeError } from './bridge-error';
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
import type { TrackerBridge } from './tracker-bridge';

/** What the desktop framework's page script offers as `__VELMORA_IPC__`. */
export interface DesktopIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (message: DesktopEventMessage) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

export interface DesktopEventMessage {
  event: string;
  id: number;
  payload: unknown;
}

/** Calls the core's commands by name inside the desktop webview. */
export class DesktopBridge implements TrackerBridge {
  readonly kind = 'desktop';

  constructor(private readonly ipc: DesktopIpc) {}

  getAppInfo = () => this.call<AppInfo>('getAppInfo');
  loadSession = () => this.call<StoredSession | null>('loadSession');
  saveSession = (session: StoredSession, persist: boolean) => this.call<null>('saveSession', { session, persist });
  clearSession = () => this.call<null>('clearSession');
  setAuth = (auth: CoreAuth) => this.call<null>('setAuth', { auth });
  clearAuth = () => this.call<null>('clearAuth');
  getPreferences = () => this.call<DesktopPreferences>('getPreferences');
  updatePreferences = (patch: PreferencesPatch) => this.call<DesktopPreferences>('updatePreferences', { patch });
  getTrackerSnapshot = () => this.call<TrackerSnapshot>('getTrackerSnapshot');
  startTracking = (request: StartTrackingRequest) => this.call<TrackerSnapshot>('startTracking', { request });
  stopTracking = (reason: StopReason) => this.call<TrackerSnapshot>('stopTracking', { reason });
  updateTrackerSettings = (settings: TrackerSettings) =>
    this.call<TrackerSnapshot>('updateTrackerSettings', { settings });
  getQueueStatus = () => this.call<QueueStatus>('getQueueStatus');
  listRecentCaptures = (query: RecentCapturesQuery) => this.call<CaptureRecord[]>('listRecentCaptures', { query });
  getCaptureImage = (id: string) => this.call<string>('getCaptureImage', { id });
  getNetworkStatus = () => this.call<NetworkStatus>('getNetworkStatus');
  getPermissions = () => this.call<PermissionsReport>('getPermissions');
  requestPermission = (kind: PermissionKind) => this.call<PermissionsReport>('requestPermission', { kind });
  openPermissionSettings = (kind: PermissionKind) => this.call<null>('openPermissionSettings', { kind });
  showWindow = () => this.call<null>('showWindow');
  hideWindow = () => this.call<null>('hideWindow');
  quit = () => this.call<null>('quit');
  openExternal = (url: string) => this.call<null>('openExternal', { url });
  checkForUpdate = () => this.call<UpdateCheckResult>('checkForUpdate');
  installUpdate = () => this.call<null>('installUpdate');

  /**
   * Returns at once. An end requested before the core confirmed the subscription is carried
   * out when the confirmation arrives; a subscription the core refuses is dropped silently.
   */
  on<K extends BridgeEventName>(name: K, handler: (payload: BridgeEvents[K]) => void): () => void {
    const event = EVENT_PREFIX + name;
    let ended = false;
    let eventId: number | undefined;

    const callbackId = this.ipc.transformCallback((message) => {
      if (!ended) {
        handler(message.payload as BridgeEvents[K]);
      }
    });
    const unlisten = (id: number) => {
      this.ipc.unregisterCallback(callbackId);
      this.ipc.invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
    };

    // A page script that throws instead of rejecting counts as a refusal too.
    new Promise<unknown>((resolve) =>
      resolve(this.ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callbackId })),
    ).then(
      (id) => {
        if (ended) {
          unlisten(id as number);
        } else {
          eventId = id as number;
        }
      },
      () => {
        ended = true;
        this.ipc.unregisterCallback(callbackId);
      },
    );

    return () => {
      if (ended) {
        return;
      }
      ended = true;
      if (eventId !== undefined) {
        unlisten(eventId);
      }
    };
  }

  private async call<T>(operation: BridgeOperation, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return (await this.ipc.invoke(BRIDGE_COMMANDS[operation], args)) as T;
    } catch (error) {
      throw toBridgeError(error);
    }
  }
}
