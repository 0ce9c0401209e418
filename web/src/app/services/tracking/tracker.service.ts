import { Injectable, computed, inject, signal } from '@angular/core';

import { BridgeError } from '../bridge/bridge-error';
import {
  CaptureRecord,
  NetworkStatus,
  PermissionsReport,
  QueueStatus,
  StopReason,
  TrackerSnapshot,
  TrackingTarget,
} from '../bridge/core-types';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { PreferencesService } from '../preferences.service';
import { ConsentService } from '../session/consent.service';
import { OrgConfigService, toTrackerSettings } from '../session/org-config.service';
import { SessionService } from '../session/session.service';

export type StartBlockReason = 'NOT_SIGNED_IN' | 'CONSENT_REQUIRED' | 'UPDATE_REQUIRED' | 'PERMISSIONS_REQUIRED';

export const START_BLOCK_TEXTS: Readonly<Record<StartBlockReason, string>> = {
  NOT_SIGNED_IN: 'Sign in to start tracking.',
  CONSENT_REQUIRED: 'Agree to what Velmora records before you start.',
  UPDATE_REQUIRED: 'This version of Velmora is no longer supported. Update it to start tracking.',
  PERMISSIONS_REQUIRED: 'Velmora needs your system permissions before it can track.',
};

/** A start that the page refuses itself, before or after asking the core. */
export class StartBlockedError extends Error {
  override readonly name = 'StartBlockedError';

  constructor(readonly reason: StartBlockReason) {
    super(reason);
  }
}

export const CAPTURE_LIST_LIMIT = 10;
export const QUEUE_STALE_MS = 604_800_000;

const STOPPED: TrackerSnapshot = { state: 'stopped', target: null, startedAt: null, nextCaptureAt: null, lastCaptureAt: null };

export function localMidnight(now = Date.now()): number {
  const day = new Date(now);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

/** Whether a capture was taken for the target; without a task id the typed name decides. */
export function belongsTo(capture: CaptureRecord, target: TrackingTarget): boolean {
  if (capture.projectId !== target.projectId || (capture.taskId ?? null) !== target.taskId) {
    return false;
  }
  return target.taskId !== null || (capture.customTaskName ?? null) === target.customTaskName;
}

/** The page's view of the core's tracker, and its only way to start and stop it. */
@Injectable({ providedIn: 'root' })
export class TrackerService {
  private readonly bridge = inject(TrackerBridge);
  private readonly session = inject(SessionService);
  private readonly consent = inject(ConsentService);
  private readonly orgConfig = inject(OrgConfigService);
  private readonly preferences = inject(PreferencesService);

  private readonly snapshotValue = signal<TrackerSnapshot>(STOPPED);
  private readonly networkValue = signal<NetworkStatus>({ online: true, lastOnlineAt: null });
  private readonly queueValue = signal<QueueStatus>({ pending: 0, uploading: 0, failed: 0, oldestPendingAt: null });
  private readonly capturesValue = signal<CaptureRecord[]>([]);
  private readonly permissionsValue = signal<PermissionsReport | null>(null);
  private initRun: Promise<void> | null = null;

  readonly snapshot = this.snapshotValue.asReadonly();
  readonly network = this.networkValue.asReadonly();
  readonly queue = this.queueValue.asReadonly();
  readonly captures = this.capturesValue.asReadonly();
  readonly permissions = this.permissionsValue.asReadonly();

  readonly state = computed(() => this.snapshotValue().state);
  readonly running = computed(() => this.state() === 'tracking' || this.state() === 'offline');
  readonly target = computed(() => this.snapshotValue().target);
  /** Worked out when the queue status changes, not as time passes. */
  readonly queueStale = computed(() => {
    const oldest = this.queueValue().oldestPendingAt;
    return oldest !== null && Date.now() - oldest > QUEUE_STALE_MS;
  });
  readonly refusedCaptures = computed(() => this.queueValue().failed);
  readonly startBlock = computed<StartBlockReason | null>(() => {
    if (this.session.status() !== 'signed-in') {
      return 'NOT_SIGNED_IN';
    }
    if (!this.consent.record()) {
      return 'CONSENT_REQUIRED';
    }
    if (this.orgConfig.updateRequired()) {
      return 'UPDATE_REQUIRED';
    }
    const report = this.permissionsValue();
    if (report && !report.ready) {
      return 'PERMISSIONS_REQUIRED';
    }
    return null;
  });

  init(): Promise<void> {
    this.initRun ??= this.runInit();
    return this.initRun;
  }

  private async runInit(): Promise<void> {
    this.bridge.on('tracker-state', (snapshot) => this.snapshotValue.set(snapshot));
    this.bridge.on('network', (network) => this.networkValue.set(network));
    this.bridge.on('queue', (queue) => this.queueValue.set(queue));
    this.bridge.on('permissions', (report) => this.permissionsValue.set(report));
    this.bridge.on('capture', (capture) => this.onCapture(capture));
    const [snapshot, network, queue, permissions] = await Promise.all([
      this.bridge.getTrackerSnapshot(),
      this.bridge.getNetworkStatus(),
      this.bridge.getQueueStatus(),
      this.bridge.getPermissions(),
    ]);
    this.snapshotValue.set(snapshot);
    this.networkValue.set(network);
    this.queueValue.set(queue);
    this.permissionsValue.set(permissions);
  }

  /** A report the core answered to a request, shown at once like one from its event. */
  showPermissions(report: PermissionsReport): void {
    this.permissionsValue.set(report);
  }

  async refreshPermissions(): Promise<PermissionsReport> {
    const report = await this.bridge.getPermissions();
    this.permissionsValue.set(report);
    return report;
  }

  async start(target: TrackingTarget): Promise<TrackerSnapshot> {
    const blocked = this.startBlock();
    if (blocked) {
      throw new StartBlockedError(blocked);
    }
    const config = await this.orgConfig.ensure();
    if (this.orgConfig.updateRequired()) {
      throw new StartBlockedError('UPDATE_REQUIRED');
    }
    if (this.running()) {
      await this.stop('task-change');
    }
    let snapshot: TrackerSnapshot;
    try {
      snapshot = await this.bridge.startTracking({
        target,
        settings: toTrackerSettings(config),
        consent: this.consent.record(),
      });
    } catch (error) {
      throw await this.translateRefusal(error, config.minSupportedVersion);
    }
    this.snapshotValue.set(snapshot);

    const user = this.session.user();
    const organisation = this.session.organisation();
    if (user && organisation) {
      await this.preferences
        .update({
          lastSelection: {
            userId: user.id,
            organisationId: organisation.id,
            projectId: target.projectId,
            projectName: target.projectName,
            taskId: target.taskId,
            customTaskName: target.customTaskName,
            taskLabel: target.taskLabel,
          },
        })
        .catch(() => undefined);
    }
    // Tracking runs by now: a list that could not be read must not report the start as failed.
    await this.loadCaptures().catch(() => undefined);
    return snapshot;
  }

  private async translateRefusal(error: unknown, minSupportedVersion: string): Promise<unknown> {
    if (!(error instanceof BridgeError)) {
      return error;
    }
    switch (error.code) {
      case 'CONSENT_REQUIRED':
        return new StartBlockedError('CONSENT_REQUIRED');
      case 'PERMISSION_DENIED':
        await this.refreshPermissions().catch(() => undefined);
        return new StartBlockedError('PERMISSIONS_REQUIRED');
      case 'UPDATE_REQUIRED':
        this.orgConfig.setMinSupportedVersion(minSupportedVersion);
        return new StartBlockedError('UPDATE_REQUIRED');
      default:
        return error;
    }
  }

  async stop(reason: StopReason = 'user'): Promise<TrackerSnapshot> {
    const snapshot = await this.bridge.stopTracking(reason);
    this.snapshotValue.set(snapshot);
    return snapshot;
  }

  async loadCaptures(): Promise<void> {
    const target = this.target();
    if (!target || this.session.status() !== 'signed-in') {
      this.capturesValue.set([]);
      return;
    }
    const captures = await this.bridge.listRecentCaptures({
      projectId: target.projectId,
      taskId: target.taskId,
      customTaskName: target.customTaskName,
      since: localMidnight(),
      limit: CAPTURE_LIST_LIMIT,
    });
    this.capturesValue.set(captures);
    this.queueValue.set(await this.bridge.getQueueStatus());
  }

  imageOf(id: string): Promise<string> {
    return this.bridge.getCaptureImage(id);
  }

  reset(): void {
    this.capturesValue.set([]);
  }

  private onCapture(capture: CaptureRecord): void {
    const target = this.target();
    const user = this.session.user();
    if (!target || !user || capture.userId !== user.id || !belongsTo(capture, target) || capture.capturedAt < localMidnight()) {
      return;
    }
    const list = [...this.capturesValue()];
    const at = list.findIndex((c) => c.id === capture.id);
    if (at >= 0) {
      list[at] = capture;
    } else {
      list.unshift(capture);
    }
    list.sort((a, b) => b.capturedAt - a.capturedAt);
    this.capturesValue.set(list.slice(0, CAPTURE_LIST_LIMIT));
  }
}
