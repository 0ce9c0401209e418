import { compareVersions } from '../compare-versions';
import { uuidv7 } from '../uuid';
import { BridgeError } from './bridge-error';
import {
  AppInfo,
  AuthTokenReason,
  BridgeEventName,
  BridgeEvents,
  CaptureRecord,
  CoreAuth,
  DEFAULT_PREFERENCES,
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
  TrayAction,
  UpdateCheckResult,
} from './core-types';
import { MOCK_PLATFORMS, MockScenario, MockStorage } from './mock-scenario';
import type { TrackerBridge } from './tracker-bridge';

export const MOCK_STORAGE_KEYS = {
  keychain: 'vl-mock-keychain',
  preferences: 'vl-mock-preferences',
  installId: 'vl-mock-install-id',
} as const;

export const MOCK_CAPTURE_LIMIT = 200;
export const MOCK_UPLOAD_MS = 800;
export const MOCK_MIN_WAIT_MS = 250;

const SAMPLE_WINDOWS: readonly { windowTitle: string; appName: string }[] = [
  { windowTitle: 'Sprint board – Projects – Web browser', appName: 'Web browser' },
  { windowTitle: 'capture_queue.cpp – velmora-desktop – Code editor', appName: 'Code editor' },
  { windowTitle: 'Inbox (12) – Mail', appName: 'Mail' },
  { windowTitle: 'Q3 budget.xlsx – Spreadsheet', appName: 'Spreadsheet' },
  { windowTitle: 'Onboarding flow v4 – Design review', appName: 'Design tool' },
  { windowTitle: 'build@workstation: ~/velmora – Terminal', appName: 'Terminal' },
];

export interface BrowserMockOptions {
  scenario: MockScenario;
  storage: MockStorage;
  online: boolean;
  /** A number in [0, 1); tests pass a seeded source. */
  random?: () => number;
  openWindow?: (url: string) => void;
}

interface StoredCapture {
  record: CaptureRecord;
  image: string;
}

/**
 * Imitates the core in an ordinary browser, well enough to click through every screen.
 * Refusals use the core's codes with short messages of their own.
 */
export class BrowserMockBridge implements TrackerBridge {
  readonly kind = 'mock';

  private readonly scenario: MockScenario;
  private readonly storage: MockStorage;
  private readonly random: () => number;
  private readonly openWindow: (url: string) => void;
  private readonly listeners = new Map<BridgeEventName, Set<(payload: never) => void>>();

  private session: StoredSession | null = null;
  private auth: CoreAuth | null = null;
  private settings: TrackerSettings | null = null;
  private snapshot: TrackerSnapshot = {
    state: 'stopped',
    target: null,
    startedAt: null,
    nextCaptureAt: null,
    lastCaptureAt: null,
  };
  private captures: StoredCapture[] = [];
  private captureTimer: ReturnType<typeof setTimeout> | null = null;
  private intervalMinutes = 0;
  private online: boolean;
  private lastOnlineAt: number | null;
  private readonly granted = new Set<PermissionKind>();
  private sequence = 0;

  constructor(options: BrowserMockOptions) {
    this.scenario = { ...options.scenario };
    this.storage = options.storage;
    this.random = options.random ?? Math.random;
    this.openWindow = options.openWindow ?? (() => undefined);
    this.online = options.online;
    this.lastOnlineAt = options.online ? Date.now() : null;
    if (!(this.scenario.platform === 'macos' && !this.scenario.permissionsGranted)) {
      this.granted.add('screen-recording');
      this.granted.add('accessibility');
    }
  }

  // ---- application and session

  async getAppInfo(): Promise<AppInfo> {
    let installId = this.storage.getItem(MOCK_STORAGE_KEYS.installId);
    if (!installId) {
      installId = 'mock-' + uuidv7().replaceAll('-', '').slice(0, 24);
      this.storage.setItem(MOCK_STORAGE_KEYS.installId, installId);
    }
    const platform = MOCK_PLATFORMS[this.scenario.platform];
    return {
      version: this.scenario.version,
      platform: platform.platform,
      osVersion: platform.osVersion,
      hostname: 'browser-mock',
      installId,
      arch: 'x86_64',
      channel: 'dev',
      apiOriginOverride: null,
    };
  }

  async loadSession(): Promise<StoredSession | null> {
    if (this.session) {
      return { ...this.session };
    }
    return readJson<StoredSession>(this.storage.getItem(MOCK_STORAGE_KEYS.keychain));
  }

  async saveSession(session: StoredSession, persist: boolean): Promise<null> {
    this.session = { ...session };
    if (persist) {
      this.storage.setItem(MOCK_STORAGE_KEYS.keychain, JSON.stringify(session));
    } else {
      this.storage.removeItem(MOCK_STORAGE_KEYS.keychain);
    }
    return null;
  }

  async clearSession(): Promise<null> {
    this.session = null;
    this.storage.removeItem(MOCK_STORAGE_KEYS.keychain);
    return null;
  }

  async setAuth(auth: CoreAuth): Promise<null> {
    const previous = this.auth;
    const otherIdentity =
      previous !== null && (previous.userId !== auth.userId || previous.organisationId !== auth.organisationId);
    if (otherIdentity && this.isRunning()) {
      this.stop('sign-out');
    }
    this.auth = { ...auth };
    this.drainQueue();
    return null;
  }

  async clearAuth(): Promise<null> {
    this.auth = null;
    return null;
  }

  /** The `CoreAuth` last set, for the developer console. */
  currentAuth(): CoreAuth | null {
    return this.auth ? { ...this.auth } : null;
  }

  // ---- preferences

  async getPreferences(): Promise<DesktopPreferences> {
    return this.preferences();
  }

  async updatePreferences(patch: PreferencesPatch): Promise<DesktopPreferences> {
    const next = { ...this.preferences(), ...patch } as DesktopPreferences;
    this.storage.setItem(MOCK_STORAGE_KEYS.preferences, JSON.stringify(next));
    return next;
  }

  private preferences(): DesktopPreferences {
    const stored = readJson<Partial<DesktopPreferences>>(this.storage.getItem(MOCK_STORAGE_KEYS.preferences));
    return { ...DEFAULT_PREFERENCES, consents: {}, ...stored };
  }

  // ---- tracker

  async getTrackerSnapshot(): Promise<TrackerSnapshot> {
    return this.snapshotCopy();
  }

  async startTracking(request: StartTrackingRequest): Promise<TrackerSnapshot> {
    const { target, settings, consent } = request;
    if (!this.auth) {
      throw new BridgeError('NOT_SIGNED_IN', 'auth_set first');
    }
    if (this.isRunning()) {
      throw new BridgeError('ALREADY_TRACKING', 'stop first');
    }
    if (!consent?.version || !consent.acceptedAt) {
      throw new BridgeError('CONSENT_REQUIRED', 'no tracking consent record');
    }
    if (!target?.projectId) {
      throw new BridgeError('INVALID_ARGUMENT', 'projectId is required');
    }
    if (target.taskId && target.customTaskName) {
      throw new BridgeError('INVALID_ARGUMENT', 'taskId and customTaskName are exclusive');
    }
    if (settings.captureIntervalMinMinutes > settings.captureIntervalMaxMinutes) {
      throw new BridgeError('INVALID_ARGUMENT', 'captureIntervalMin > captureIntervalMax');
    }
    this.settings = { ...settings };
    if (compareVersions(this.scenario.version, settings.minSupportedVersion) < 0) {
      this.setState('update-required');
      throw new BridgeError('UPDATE_REQUIRED', 'minimum ' + settings.minSupportedVersion);
    }
    if (!this.permissionsReport().ready) {
      this.setState('blocked-permissions');
      throw new BridgeError('PERMISSION_DENIED', 'required permission missing');
    }

    this.snapshot = {
      ...this.snapshot,
      target: { ...target },
      startedAt: Date.now(),
      lastCaptureAt: null,
      state: this.online ? 'tracking' : 'offline',
    };
    this.scheduleCapture();
    return this.snapshotCopy();
  }

  async stopTracking(reason: StopReason): Promise<TrackerSnapshot> {
    this.stop(reason);
    return this.snapshotCopy();
  }

  async updateTrackerSettings(settings: TrackerSettings): Promise<TrackerSnapshot> {
    this.settings = { ...settings };
    if (compareVersions(this.scenario.version, settings.minSupportedVersion) < 0) {
      this.stop('update-required');
    } else if (this.snapshot.state === 'update-required') {
      this.setState('stopped');
    }
    return this.snapshotCopy();
  }

  // ---- queue and captures

  async getQueueStatus(): Promise<QueueStatus> {
    return this.queueStatus();
  }

  async listRecentCaptures(query: RecentCapturesQuery): Promise<CaptureRecord[]> {
    const taskId = query.taskId ?? null;
    const customTaskName = query.customTaskName ?? null;
    return this.userCaptures()
      .map((c) => c.record)
      .filter(
        (r) =>
          r.projectId === query.projectId &&
          r.taskId === taskId &&
          (taskId !== null || r.customTaskName === customTaskName) &&
          r.capturedAt >= query.since,
      )
      .slice(0, Math.max(0, query.limit))
      .map((r) => ({ ...r }));
  }

  async getCaptureImage(id: string): Promise<string> {
    const found = this.userCaptures().find((c) => c.record.id === id);
    if (!found) {
      throw new BridgeError('NOT_FOUND', 'capture not in the queue');
    }
    return found.image;
  }

  /** Takes a capture at once while the tracker runs, counted as the shortest interval. */
  captureNow(): void {
    if (this.isRunning() && this.settings) {
      this.clearCaptureTimer();
      this.capture(this.settings.captureIntervalMinMinutes);
    }
  }

  // ---- network

  async getNetworkStatus(): Promise<NetworkStatus> {
    return { online: this.online, lastOnlineAt: this.lastOnlineAt };
  }

  setOnline(online: boolean): void {
    if (online === this.online) {
      return;
    }
    this.online = online;
    if (online) {
      this.lastOnlineAt = Date.now();
    }
    this.emit('network', { online: this.online, lastOnlineAt: this.lastOnlineAt });
    if (this.isRunning()) {
      this.setState(online ? 'tracking' : 'offline');
    }
    if (online) {
      this.drainQueue();
    }
  }

  // ---- permissions

  async getPermissions(): Promise<PermissionsReport> {
    return this.permissionsReport();
  }

  async requestPermission(kind: PermissionKind): Promise<PermissionsReport> {
    return this.grant(kind);
  }

  async openPermissionSettings(kind: PermissionKind): Promise<null> {
    await this.grant(kind);
    return null;
  }

  private async grant(kind: PermissionKind): Promise<PermissionsReport> {
    if (this.scenario.platform !== 'macos') {
      throw new BridgeError('UNSUPPORTED', `${kind} is macOS only`);
    }
    this.granted.add(kind);
    const report = this.permissionsReport();
    this.emit('permissions', report);
    if (this.snapshot.state === 'blocked-permissions' && report.ready) {
      this.setState('stopped');
    }
    return report;
  }

  private permissionsReport(): PermissionsReport {
    const { platform } = this.scenario;
    const report: PermissionsReport = {
      platform: MOCK_PLATFORMS[platform].platform,
      displayServer: null,
      items: [],
      limitations: [],
      ready: true,
      restartRequired: false,
    };
    if (platform === 'macos') {
      report.items = (['screen-recording', 'accessibility'] as const).map((kind) => ({
        kind,
        state: this.granted.has(kind) ? 'granted' : 'not-determined',
        required: true,
      }));
      report.ready = report.items.every((item) => item.state === 'granted');
    } else if (platform === 'linux-wayland') {
      report.displayServer = 'wayland';
      report.limitations = ['input-counts', 'active-window', 'screenshot-portal'];
    } else if (platform === 'linux-x11') {
      report.displayServer = 'x11';
    }
    return report;
  }

  // ---- window, links, updates

  async showWindow(): Promise<null> {
    return null;
  }

  async hideWindow(): Promise<null> {
    return null;
  }

  async quit(): Promise<null> {
    this.stop('quit');
    return null;
  }

  async openExternal(url: string): Promise<null> {
    if (!/^https?:\/\//i.test(url)) {
      throw new BridgeError('URL_NOT_ALLOWED', 'https only');
    }
    this.openWindow(url);
    return null;
  }

  async checkForUpdate(): Promise<UpdateCheckResult> {
    const offered = this.scenario.updateAvailable;
    const available = offered !== null && compareVersions(offered, this.scenario.version) > 0;
    return {
      available,
      currentVersion: this.scenario.version,
      version: available ? offered : null,
      notes: available ? 'Simulated update.' : null,
      publishedAt: available ? new Date().toISOString().slice(0, 10) : null,
    };
  }

  async installUpdate(): Promise<null> {
    const offered = this.scenario.updateAvailable;
    if (offered === null) {
      throw new BridgeError('UPDATE_FAILED', 'no update offered');
    }
    this.emit('update-progress', { downloadedBytes: 0, totalBytes: 1000, phase: 'downloading' });
    this.emit('update-progress', { downloadedBytes: 1000, totalBytes: 1000, phase: 'installing' });
    this.stop('quit');
    this.scenario.version = offered;
    this.scenario.updateAvailable = null;
    return null;
  }

  // ---- events and console controls

  on<K extends BridgeEventName>(name: K, handler: (payload: BridgeEvents[K]) => void): () => void {
    let handlers = this.listeners.get(name);
    if (!handlers) {
      handlers = new Set();
      this.listeners.set(name, handlers);
    }
    const stored = handler as (payload: never) => void;
    handlers.add(stored);
    return () => {
      handlers.delete(stored);
    };
  }

  emitTrayAction(action: TrayAction): void {
    this.emit('tray-action', { action });
  }

  emitSecondInstance(): void {
    this.emit('second-instance', { args: [] });
  }

  requestToken(reason: AuthTokenReason = 'expiring'): void {
    this.emit('auth-token-needed', { reason });
  }

  // ---- internals

  private emit<K extends BridgeEventName>(name: K, payload: BridgeEvents[K]): void {
    for (const handler of [...(this.listeners.get(name) ?? [])]) {
      (handler as (payload: BridgeEvents[K]) => void)(payload);
    }
  }

  private isRunning(): boolean {
    return this.snapshot.state === 'tracking' || this.snapshot.state === 'offline';
  }

  private snapshotCopy(): TrackerSnapshot {
    return { ...this.snapshot, target: this.snapshot.target ? { ...this.snapshot.target } : null };
  }

  /** Like the core, every change of the tracker is sent to the page. */
  private publish(): void {
    this.emit('tracker-state', this.snapshotCopy());
  }

  private setState(state: TrackerSnapshot['state']): void {
    this.snapshot = { ...this.snapshot, state };
    this.publish();
  }

  private stop(reason: StopReason): void {
    this.clearCaptureTimer();
    this.snapshot = {
      ...this.snapshot,
      startedAt: null,
      nextCaptureAt: null,
      state: reason === 'update-required' ? 'update-required' : 'stopped',
    };
    this.publish();
  }

  private clearCaptureTimer(): void {
    if (this.captureTimer !== null) {
      clearTimeout(this.captureTimer);
      this.captureTimer = null;
    }
  }

  private randomInt(min: number, max: number): number {
    return min + Math.floor(this.random() * (max - min + 1));
  }

  private scheduleCapture(): void {
    if (!this.settings) {
      return;
    }
    const minutes = this.randomInt(this.settings.captureIntervalMinMinutes, this.settings.captureIntervalMaxMinutes);
    const wait = Math.max(MOCK_MIN_WAIT_MS, (minutes * 60_000) / this.scenario.timeScale);
    this.intervalMinutes = minutes;
    this.clearCaptureTimer();
    this.captureTimer = setTimeout(() => {
      this.captureTimer = null;
      this.capture(this.intervalMinutes);
    }, wait);
    this.snapshot = { ...this.snapshot, nextCaptureAt: Date.now() + wait };
    this.publish();
  }

  private capture(intervalMinutes: number): void {
    const { settings, auth } = this;
    const target = this.snapshot.target;
    if (!settings || !target || !auth) {
      return;
    }

    const threshold = settings.minActivityThreshold;
    const idle = this.random() < this.scenario.idleShare;
    // A threshold of 0 lets every interval through; counts are never negative.
    const keyboardCount = idle ? 0 : this.randomInt(20, 419);
    const mouseCount = idle ? Math.max(0, Math.min(2, threshold - 1)) : this.randomInt(10, 189);
    if (keyboardCount + mouseCount < threshold) {
      this.scheduleCapture();
      return;
    }

    const sequence = ++this.sequence;
    const sample = SAMPLE_WINDOWS[(sequence - 1) % SAMPLE_WINDOWS.length];
    const now = Date.now();
    const record: CaptureRecord = {
      id: uuidv7(now),
      userId: auth.userId,
      organisationId: auth.organisationId,
      projectId: target.projectId,
      taskId: target.taskId,
      customTaskName: target.customTaskName,
      capturedAt: now,
      intervalMinutes,
      keyboardCount,
      mouseCount,
      idleSeconds: this.randomInt(0, 59),
      windowTitle: sample.windowTitle,
      appName: sample.appName,
      monitorCount: settings.captureAllMonitors ? 2 : 1,
      status: 'pending',
      lastError: null,
      thumbnailDataUrl: simulatedScreenshot(sequence, sample.windowTitle, 160, 100),
    };
    this.captures.unshift({ record, image: simulatedScreenshot(sequence, sample.windowTitle, 1600, 1000) });
    this.captures.length = Math.min(this.captures.length, MOCK_CAPTURE_LIMIT);
    this.snapshot = { ...this.snapshot, lastCaptureAt: now };

    this.emit('capture', { ...record });
    this.emit('queue', this.queueStatus());
    this.scheduleCapture();
    this.drainQueue();
  }

  private userCaptures(): StoredCapture[] {
    const userId = this.auth?.userId;
    return userId === undefined ? [] : this.captures.filter((c) => c.record.userId === userId);
  }

  private queueStatus(): QueueStatus {
    const status: QueueStatus = { pending: 0, uploading: 0, failed: 0, oldestPendingAt: null };
    for (const { record } of this.userCaptures()) {
      if (record.status === 'pending') {
        status.pending++;
        status.oldestPendingAt = Math.min(status.oldestPendingAt ?? record.capturedAt, record.capturedAt);
      } else if (record.status === 'uploading') {
        status.uploading++;
      } else if (record.status === 'failed') {
        status.failed++;
      }
    }
    return status;
  }

  private drainQueue(): void {
    if (!this.online || !this.auth) {
      return;
    }
    const mine = this.userCaptures();
    if (mine.some((c) => c.record.status === 'uploading')) {
      return;
    }
    const oldest = mine.filter((c) => c.record.status === 'pending').at(-1);
    if (!oldest) {
      return;
    }
    this.setCaptureStatus(oldest, 'uploading');
    setTimeout(() => {
      this.setCaptureStatus(oldest, this.online ? 'uploaded' : 'pending');
      this.drainQueue();
    }, MOCK_UPLOAD_MS);
  }

  private setCaptureStatus(capture: StoredCapture, status: CaptureRecord['status']): void {
    capture.record = { ...capture.record, status };
    this.emit('capture', { ...capture.record });
    this.emit('queue', this.queueStatus());
  }
}

function readJson<T>(text: string | null): T | null {
  if (text === null) {
    return null;
  }
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

const XML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

/** A vector stand-in for a screenshot, drawn on a 1600 by 1000 canvas and scaled to the size asked. */
export function simulatedScreenshot(sequence: number, windowTitle: string, width: number, height: number): string {
  const hue = (sequence * 47) % 360;
  const title = Array.from(windowTitle).slice(0, 60).join('').replace(/[&<>"']/g, (c) => XML_ESCAPES[c]);
  const bars = Array.from({ length: 6 }, (_, i) => {
    const length = 200 + ((sequence * 97 + i * 131) % 900);
    return `<rect x="260" y="${330 + i * 80}" width="${length}" height="36" rx="8" fill="hsl(${hue} 60% 70%)"/>`;
  }).join('');
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 1600 1000">` +
    `<rect width="1600" height="1000" fill="hsl(${hue} 55% 45%)"/>` +
    `<rect width="1600" height="64" fill="#1f2430"/>` +
    `<rect x="200" y="150" width="1200" height="720" rx="16" fill="#f8fafc"/>` +
    `<rect x="200" y="150" width="1200" height="80" rx="16" fill="#e2e8f0"/>` +
    `<text x="240" y="202" font-family="sans-serif" font-size="32" fill="#1e293b">${title}</text>` +
    bars +
    `<text x="1560" y="960" text-anchor="end" font-family="sans-serif" font-size="40" fill="#ffffff">Simulated capture</text>` +
    `</svg>`;
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
}
