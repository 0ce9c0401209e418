// The records that the core's commands take and answer, as the page sees them in JSON.

export type TrackerStatus = 'stopped' | 'tracking' | 'offline' | 'blocked-permissions' | 'update-required';

export interface TrackingTarget {
  projectId: string;
  projectName: string;
  taskId: string | null;
  customTaskName: string | null;
  taskLabel: string;
}

export interface TrackerSnapshot {
  state: TrackerStatus;
  target: TrackingTarget | null;
  startedAt: number | null;
  nextCaptureAt: number | null;
  lastCaptureAt: number | null;
}

export interface TrackerSettings {
  captureIntervalMinMinutes: number;
  captureIntervalMaxMinutes: number;
  minActivityThreshold: number;
  captureAllMonitors: boolean;
  blurScreenshots: boolean;
  minSupportedVersion: string;
  configVersion: string;
}

export interface TrackingConsent {
  version: string;
  acceptedAt: string;
}

export interface StartTrackingRequest {
  target: TrackingTarget;
  settings: TrackerSettings;
  consent: TrackingConsent | null;
}

export type StopReason = 'user' | 'task-change' | 'sign-out' | 'update-required' | 'quit';

export interface AppInfo {
  version: string;
  platform: string;
  osVersion: string;
  hostname: string;
  installId: string;
  arch: string;
  channel: string;
  apiOriginOverride: string | null;
}

export interface StoredSession {
  refreshToken: string;
  refreshExpiresAt: string;
  email: string;
  userId: string;
  organisationId: string;
  organisationName: string;
  deviceId: string;
}

export interface CoreAuth {
  accessToken: string;
  expiresAt: number;
  apiBaseUrl: string;
  userId: string;
  organisationId: string;
  deviceId: string;
}

export interface LastSelection {
  userId: string;
  organisationId: string;
  projectId: string;
  projectName: string;
  taskId: string | null;
  customTaskName: string | null;
  taskLabel: string;
}

export type TaskReminderMinutes = 0 | 5 | 10 | 15 | 30 | 60;

export interface DesktopPreferences {
  rememberMe: boolean;
  loginAutomatically: boolean;
  startOnLogin: boolean;
  minimizeToTray: boolean;
  hideCaptureNotifications: boolean;
  taskReminderMinutes: TaskReminderMinutes | null;
  lastEmail: string | null;
  lastSelection: LastSelection | null;
  /** Keyed "{userId}:{organisationId}". */
  consents: Record<string, TrackingConsent>;
  permissionsOnboarded: boolean;
}

/** The core's defaults: what the page assumes until the core has answered, and where the browser simulation starts. */
export const DEFAULT_PREFERENCES: Readonly<DesktopPreferences> = Object.freeze({
  rememberMe: true,
  loginAutomatically: true,
  startOnLogin: true,
  minimizeToTray: true,
  hideCaptureNotifications: false,
  taskReminderMinutes: null,
  lastEmail: null,
  lastSelection: null,
  consents: Object.freeze({}),
  permissionsOnboarded: false,
});

/** Absent keys are kept; null clears `taskReminderMinutes`, `lastEmail` and `lastSelection` and keeps the rest. */
export type PreferencesPatch = { [K in keyof DesktopPreferences]?: DesktopPreferences[K] | null };

export interface QueueStatus {
  pending: number;
  uploading: number;
  failed: number;
  oldestPendingAt: number | null;
}

export interface NetworkStatus {
  online: boolean;
  lastOnlineAt: number | null;
}

export type CaptureStatus = 'pending' | 'uploading' | 'uploaded' | 'failed';

export interface CaptureRecord {
  id: string;
  userId: string;
  organisationId: string;
  projectId: string;
  taskId: string | null;
  customTaskName: string | null;
  capturedAt: number;
  intervalMinutes: number;
  keyboardCount: number;
  mouseCount: number;
  idleSeconds: number;
  windowTitle: string;
  appName: string;
  monitorCount: number;
  status: CaptureStatus;
  lastError: string | null;
  thumbnailDataUrl: string;
}

export interface RecentCapturesQuery {
  projectId: string;
  taskId?: string | null;
  customTaskName?: string | null;
  since: number;
  limit: number;
}

export type PermissionKind = 'screen-recording' | 'accessibility' | 'input-monitoring';
export type PermissionState = 'granted' | 'denied' | 'not-determined' | 'unsupported';
export type PermissionLimitation = 'input-counts' | 'active-window' | 'screenshot-portal';

export interface PermissionItem {
  kind: PermissionKind;
  state: PermissionState;
  required: boolean;
}

export interface PermissionsReport {
  platform: string;
  displayServer: string | null;
  items: PermissionItem[];
  limitations: PermissionLimitation[];
  ready: boolean;
  restartRequired: boolean;
}

export interface UpdateCheckResult {
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
  publishedAt: string | null;
}

export interface UpdateProgress {
  downloadedBytes: number;
  totalBytes: number | null;
  phase: 'downloading' | 'verifying' | 'installing';
}

export type AuthTokenReason = 'missing' | 'expiring' | 'rejected';
export type TrayAction = 'start' | 'stop' | 'change-task' | 'settings' | 'check-updates' | 'sign-out';

/** The core's events by the short name given to `on`, each with its payload. */
export interface BridgeEvents {
  'tracker-state': TrackerSnapshot;
  network: NetworkStatus;
  queue: QueueStatus;
  permissions: PermissionsReport;
  capture: CaptureRecord;
  preferences: DesktopPreferences;
  'auth-token-needed': { reason: AuthTokenReason };
  'tray-action': { action: TrayAction };
  'update-progress': UpdateProgress;
  'second-instance': { args: string[] };
}

export type BridgeEventName = keyof BridgeEvents;
