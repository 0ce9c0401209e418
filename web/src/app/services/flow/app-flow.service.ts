import { Injectable, computed, effect, inject, signal, untracked } from '@angular/core';
import { Router } from '@angular/router';

import { AppContextService } from '../api/app-context.service';
import { TrayAction } from '../bridge/core-types';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { PreferencesService } from '../preferences.service';
import { ConsentService } from '../session/consent.service';
import { OrgConfigService } from '../session/org-config.service';
import { SessionService } from '../session/session.service';
import { startTimer } from '../timers';
import { AutoUpdateService } from '../tracking/auto-update.service';
import { HeartbeatService } from '../tracking/heartbeat.service';
import { ProjectsStore } from '../tracking/projects.store';
import { TrackerService } from '../tracking/tracker.service';
import { GateScreen, gateFor } from './gate';

export type MainDialog = 'start' | 'task';

export const DEFAULT_REMINDER_MINUTES = 60;
export const REMINDER_UNIT_MS = 60_000;

/** Start-up, the steps around sign-in and sign-out, the gate, tray actions and the task reminder. */
@Injectable({ providedIn: 'root' })
export class AppFlowService {
  private readonly bridge = inject(TrackerBridge);
  private readonly router = inject(Router);
  private readonly context = inject(AppContextService);
  private readonly preferences = inject(PreferencesService);
  private readonly session = inject(SessionService);
  private readonly consent = inject(ConsentService);
  private readonly orgConfig = inject(OrgConfigService);
  private readonly tracker = inject(TrackerService);
  private readonly projects = inject(ProjectsStore);
  private readonly heartbeat = inject(HeartbeatService);
  private readonly autoUpdate = inject(AutoUpdateService);

  readonly gate = computed<GateScreen | null>(() =>
    gateFor({
      status: this.session.status(),
      mfaEnrolmentRequired: this.session.mfaEnrolmentRequired(),
      consentPending: this.consent.pending(),
      consentGiven: this.consent.given(),
      permissions: this.tracker.permissions(),
      permissionsOnboarded: this.preferences.prefs().permissionsOnboarded,
    }),
  );
  readonly dialog = signal<MainDialog | null>(null);
  readonly reminderDue = signal(false);
  readonly checkUpdatesOnOpen = signal(false);
  /** 0 means never; it is not replaced by the next source. */
  readonly reminderMinutes = computed(
    () => this.preferences.prefs().taskReminderMinutes ?? this.orgConfig.config()?.taskReminderMinutes ?? DEFAULT_REMINDER_MINUTES,
  );

  private initRun: Promise<void> | null = null;
  private waitingForMfaSetup = false;
  private reminderTimer: ReturnType<typeof setTimeout> | null = null;

  // What re-arms the reminder: running, the interval, and the tracked project and task. A new
  // snapshot of the same target does not, so the prompt comes every interval while it runs.
  private readonly reminderPlan = computed(() => {
    if (!this.tracker.running()) {
      return 'off';
    }
    const target = this.tracker.target();
    return JSON.stringify([this.reminderMinutes(), target?.projectId, target?.taskId, target?.customTaskName]);
  });

  constructor() {
    effect(() => {
      const armed = this.reminderPlan() !== 'off';
      untracked(() => this.armReminder(armed ? this.reminderMinutes() : 0));
    });
    effect(() => {
      const signedIn = this.session.status() === 'signed-in';
      const required = this.session.mfaEnrolmentRequired();
      untracked(() => this.followMfaRequirement(signedIn, required));
    });
  }

  init(): Promise<void> {
    this.initRun ??= this.runInit();
    return this.initRun;
  }

  private async runInit(): Promise<void> {
    this.session.onSignIn(() => this.afterSignIn());
    this.session.onSignOut(() => this.afterSignOut());
    this.bridge.on('tray-action', ({ action }) => void this.onTrayAction(action));
    await Promise.all([this.context.load(), this.preferences.load()]);
    await this.tracker.init().catch(() => undefined);
    await this.session.restore();
  }

  private async afterSignIn(): Promise<void> {
    // A session that ends while a step awaits has already run the steps after sign-out:
    // the rest of these would outlive it, the heartbeat and the update check running on.
    const session = this.session.sessionNumber();
    const current = () => this.session.status() === 'signed-in' && this.session.sessionNumber() === session;
    const user = this.session.user();
    if (user) {
      await this.preferences
        .update({ minimizeToTray: user.minimizeToTray, hideCaptureNotifications: user.hideTrayNotifications })
        .catch(() => undefined);
    }
    if (!current()) {
      return;
    }
    if (this.session.mfaEnrolmentRequired()) {
      this.waitingForMfaSetup = true;
      return;
    }
    const steps = [
      () => this.orgConfig.load(),
      () => this.consent.load(),
      () => this.tracker.refreshPermissions(),
      () => this.tracker.loadCaptures(),
    ];
    for (const step of steps) {
      await step().catch(() => undefined);
      if (!current()) {
        return;
      }
    }
    this.heartbeat.start();
    this.autoUpdate.start();
  }

  private afterSignOut(): void {
    this.waitingForMfaSetup = false;
    this.heartbeat.stop();
    this.autoUpdate.stop();
    this.orgConfig.reset();
    this.consent.reset();
    this.tracker.reset();
    this.projects.reset();
    this.dialog.set(null);
    this.reminderDue.set(false);
    this.armReminder(0);
  }

  private followMfaRequirement(signedIn: boolean, required: boolean): void {
    if (!signedIn) {
      return;
    }
    if (required && this.tracker.running()) {
      this.tracker.stop('user').catch(() => undefined);
    }
    if (!required && this.waitingForMfaSetup) {
      this.waitingForMfaSetup = false;
      void this.afterSignIn();
    }
  }

  // ---- tray

  async onTrayAction(action: TrayAction): Promise<void> {
    switch (action) {
      case 'start':
        return this.trayStart();
      case 'stop':
        if (this.tracker.running()) {
          await this.tracker.stop('user').catch(() => undefined);
        }
        return;
      case 'change-task':
        if (await this.showWindow()) {
          this.openDialog(this.tracker.running() ? 'task' : 'start');
        }
        return;
      case 'settings':
        if ((await this.showWindow()) && this.gate() === null) {
          await this.router.navigateByUrl('/settings');
        }
        return;
      case 'check-updates':
        if ((await this.showWindow()) && this.gate() === null) {
          this.checkUpdatesOnOpen.set(true);
          await this.router.navigateByUrl('/about');
        }
        return;
      case 'sign-out':
        await this.session.signOut().catch(() => undefined);
        return;
    }
  }

  async trayStart(): Promise<void> {
    if (this.tracker.running()) {
      return;
    }
    const selection = this.preferences.prefs().lastSelection;
    const user = this.session.user();
    const organisation = this.session.organisation();
    if (
      this.gate() === null &&
      selection &&
      user &&
      organisation &&
      selection.userId === user.id &&
      selection.organisationId === organisation.id
    ) {
      try {
        const { projectId, projectName, taskId, customTaskName, taskLabel } = selection;
        await this.tracker.start({ projectId, projectName, taskId, customTaskName, taskLabel });
        return;
      } catch {
        // dropped without a message: the start dialog opens instead
      }
    }
    if (await this.showWindow()) {
      this.openDialog('start');
    }
  }

  private openDialog(dialog: MainDialog): void {
    if (this.gate() === null) {
      this.dialog.set(dialog);
    }
  }

  private async showWindow(): Promise<boolean> {
    try {
      await this.bridge.showWindow();
      return true;
    } catch {
      return false;
    }
  }

  // ---- task reminder

  armReminder(minutes: number): void {
    if (this.reminderTimer !== null) {
      clearTimeout(this.reminderTimer);
      this.reminderTimer = null;
    }
    if (minutes > 0) {
      this.reminderTimer = startTimer(() => this.reminderFired(), minutes * REMINDER_UNIT_MS);
    }
  }

  answeredReminder(): void {
    this.reminderDue.set(false);
    this.armReminder(this.tracker.running() ? this.reminderMinutes() : 0);
  }

  private reminderFired(): void {
    this.reminderTimer = null;
    if (!this.tracker.running()) {
      return;
    }
    this.reminderDue.set(true);
    this.dialog.set('task');
    this.bridge.showWindow().catch(() => undefined);
  }
}
