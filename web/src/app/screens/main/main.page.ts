import { DOCUMENT } from '@angular/common';
import { ChangeDetectionStrategy, Component, DestroyRef, computed, effect, inject, signal, untracked } from '@angular/core';
import { Router } from '@angular/router';

import { AppContextService } from '../../services/api/app-context.service';
import { TrackerBridge } from '../../services/bridge/tracker-bridge';
import { AppFlowService } from '../../services/flow/app-flow.service';
import { OrgConfigService } from '../../services/session/org-config.service';
import { SessionService } from '../../services/session/session.service';
import { Project, ProjectsStore } from '../../services/tracking/projects.store';
import { START_BLOCK_TEXTS, StartBlockedError, TrackerService } from '../../services/tracking/tracker.service';
import { AppMenuAction, AppMenuComponent } from '../../shared/app-menu/app-menu.component';
import { AutofocusDirective } from '../../shared/autofocus.directive';
import { AvatarComponent } from '../../shared/avatar/avatar.component';
import { timeOfDay } from '../../shared/time-of-day';
import { visibleTicker } from '../../shared/visible-ticker';
import { CaptureListComponent } from './captures/capture-list.component';
import { CaptureViewerComponent } from './captures/capture-viewer.component';
import { StartChoice, StartDialogComponent } from './dialogs/start-dialog.component';
import { SOMETHING_WENT_WRONG } from './dialogs/task-choice';
import { TaskPromptComponent } from './dialogs/task-prompt.component';
import { TRACKER_STATUS, countdownText, queueLine, refusedText } from './main-texts';

@Component({
  selector: 'vl-main-page',
  imports: [
    AppMenuComponent,
    AutofocusDirective,
    AvatarComponent,
    CaptureListComponent,
    CaptureViewerComponent,
    StartDialogComponent,
    TaskPromptComponent,
  ],
  templateUrl: './main.page.html',
  styleUrl: './main.page.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class MainPage {
  protected readonly tracker = inject(TrackerService);
  protected readonly session = inject(SessionService);
  protected readonly flow = inject(AppFlowService);
  protected readonly context = inject(AppContextService);
  protected readonly orgConfig = inject(OrgConfigService);
  private readonly projects = inject(ProjectsStore);
  private readonly bridge = inject(TrackerBridge);
  private readonly router = inject(Router);

  protected readonly now = signal(Date.now());
  protected readonly startError = signal<string | null>(null);
  protected readonly busy = signal(false);
  protected readonly promptProject = signal<Project | null>(null);
  protected readonly promptTaskId = signal<string | null>(null);
  protected readonly viewerIndex = signal<number | null>(null);

  protected readonly status = computed(() => TRACKER_STATUS[this.tracker.state()]);
  protected readonly countdown = computed(() => {
    const next = this.tracker.snapshot().nextCaptureAt;
    return this.tracker.running() && next !== null ? countdownText(next, this.now()) : null;
  });
  protected readonly startedAt = computed(() => {
    const started = this.tracker.snapshot().startedAt;
    return started === null ? null : timeOfDay(started);
  });
  protected readonly queueLine = computed(() => queueLine(this.tracker.queue()));
  protected readonly refused = computed(() => {
    const n = this.tracker.refusedCaptures();
    return n > 0 ? refusedText(n) : null;
  });
  protected readonly startDisabled = computed(() => this.busy() || this.tracker.startBlock() !== null);
  protected readonly taskPromptProject = computed<Project | null>(() => {
    const chosen = this.promptProject();
    if (chosen) {
      return chosen;
    }
    const target = this.tracker.target();
    if (!target) {
      return null;
    }
    return this.projects.find(target.projectId) ?? { id: target.projectId, name: target.projectName, openTasks: [] };
  });
  protected readonly startProjectId = computed(() => this.promptProject()?.id ?? this.tracker.target()?.projectId ?? null);

  constructor() {
    // The countdown moves only while the window shows it.
    inject(DestroyRef).onDestroy(visibleTicker(inject(DOCUMENT), 1000, () => this.now.set(Date.now())));
    // A prompt opened by the tray or the reminder shows the listed project once it is known.
    effect(() => {
      if (this.flow.dialog() === 'task' && this.promptProject() === null) {
        untracked(() => void this.projects.ensure());
      }
    });
  }

  protected start(): void {
    this.startError.set(null);
    const blocked = this.tracker.startBlock();
    if (blocked) {
      this.startError.set(START_BLOCK_TEXTS[blocked]);
      return;
    }
    this.flow.dialog.set('start');
  }

  protected async resume(): Promise<void> {
    const target = this.tracker.target();
    if (!target) {
      return;
    }
    this.startError.set(null);
    this.busy.set(true);
    try {
      await this.tracker.start(target);
    } catch (error) {
      this.startError.set(error instanceof StartBlockedError ? START_BLOCK_TEXTS[error.reason] : SOMETHING_WENT_WRONG);
    } finally {
      this.busy.set(false);
    }
  }

  protected async stop(): Promise<void> {
    this.busy.set(true);
    await this.tracker.stop('user').catch(() => undefined);
    this.busy.set(false);
  }

  protected async changeTask(): Promise<void> {
    const target = this.tracker.target();
    if (!target) {
      this.start();
      return;
    }
    const list = await this.projects.ensure();
    const project = list?.find((p) => p.id === target.projectId);
    if (!project) {
      this.flow.dialog.set('start');
      return;
    }
    this.promptProject.set(project);
    this.promptTaskId.set(target.taskId);
    this.flow.dialog.set('task');
  }

  protected chosen(choice: StartChoice): void {
    this.promptProject.set(choice.project);
    this.promptTaskId.set(choice.taskId);
    this.flow.dialog.set('task');
  }

  protected otherProject(): void {
    this.promptTaskId.set(null);
    this.flow.dialog.set('start');
  }

  protected closeDialogs(): void {
    this.flow.dialog.set(null);
    this.flow.reminderDue.set(false);
    this.promptProject.set(null);
    this.promptTaskId.set(null);
  }

  protected checkForUpdates(): void {
    this.flow.checkUpdatesOnOpen.set(true);
    void this.router.navigateByUrl('/about');
  }

  protected onMenu(action: AppMenuAction): void {
    switch (action) {
      case 'settings':
        void this.router.navigateByUrl('/settings');
        return;
      case 'check-updates':
        this.checkForUpdates();
        return;
      case 'about':
        void this.router.navigateByUrl('/about');
        return;
      case 'sign-out':
        this.session.signOut().catch(() => undefined);
        return;
      case 'quit':
        this.bridge.quit().catch(() => undefined);
        return;
    }
  }
}
