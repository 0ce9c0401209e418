import { ChangeDetectionStrategy, Component, OnInit, computed, effect, inject, input, output, signal, untracked } from '@angular/core';

import { CAPTURE_LIMITS } from '../../../services/api/limits';
import { TaskReminderMinutes, TrackingTarget } from '../../../services/bridge/core-types';
import { AppFlowService } from '../../../services/flow/app-flow.service';
import { PreferencesService } from '../../../services/preferences.service';
import { OpenTask, Project, ProjectsStore } from '../../../services/tracking/projects.store';
import { TrackerService } from '../../../services/tracking/tracker.service';
import { AutofocusDirective } from '../../../shared/autofocus.directive';
import { FieldValueDirective } from '../../../shared/field-value.directive';
import { ModalComponent } from '../../../shared/modal/modal.component';
import { reminderOptions } from '../../../shared/reminder-options';
import { filterTasks, isPicked, limitEdit, startFailureText } from './task-choice';

const TEXT_MAX = CAPTURE_LIMITS.customTaskNameMax;

@Component({
  selector: 'vl-task-prompt',
  imports: [ModalComponent, AutofocusDirective, FieldValueDirective],
  template: `
    <vl-modal labelledBy="tp-title" (dismiss)="cancelled.emit()">
      <h2 id="tp-title">What are you working on?</h2>
      <p class="vl-muted vl-small">
        Project: <strong>{{ project().name }}</strong>
        <button class="vl-link tp__change" type="button" (click)="changeProject.emit()">Change project</button>
      </p>
      @if (error(); as text) {
        <div class="vl-alert vl-alert--danger" role="alert">
          <p class="vl-alert__title">Couldn't start tracking</p>
          <p>{{ text }}</p>
        </div>
      }
      <form class="tp__form" novalidate (submit)="$event.preventDefault(); submit()">
        <div class="vl-field">
          <label class="vl-label" for="tp-text">Task</label>
          <input
            id="tp-text"
            class="vl-input"
            type="text"
            autocomplete="off"
            placeholder="Type a task or pick one below"
            aria-required="true"
            vlAutofocus
            [vlValue]="text()"
            [attr.aria-invalid]="textError() ? 'true' : null"
            [attr.aria-describedby]="textError() ? 'tp-text-error' : null"
            (input)="type($any($event.target))"
          />
          @if (textError()) {
            <p id="tp-text-error" class="vl-field-error">Please select a task.</p>
          }
        </div>
        @if (project().openTasks.length > 0) {
          <div class="vl-field" role="group" aria-labelledby="tp-open-tasks">
            <p id="tp-open-tasks" class="vl-label">My open tasks</p>
            <ul class="vl-list-plain tp__tasks">
              @for (task of filtered(); track task.id) {
                <li>
                  <button
                    class="tp__task"
                    type="button"
                    [class.tp__task--on]="picked(task)"
                    [attr.aria-pressed]="picked(task)"
                    (click)="pick(task)"
                  >
                    {{ task.description }}
                  </button>
                </li>
              } @empty {
                <li class="vl-muted vl-small">No open task matches. Velmora will add this one as a new task.</li>
              }
            </ul>
          </div>
        }
        <div class="vl-field">
          <label class="vl-label" for="tp-reminder">Ask me again</label>
          <select id="tp-reminder" class="vl-select" (change)="reminder.set(+$any($event.target).value)">
            @for (option of options; track option.minutes) {
              <option [value]="option.minutes" [selected]="option.minutes === reminder()">{{ option.label }}</option>
            }
          </select>
        </div>
        <div class="tp__actions">
          <button class="vl-btn" type="button" (click)="keepOrCancel()">
            {{ fromReminder() && current() ? 'Keep this task' : 'Cancel' }}
          </button>
          <button class="vl-btn vl-btn--primary" type="submit" [disabled]="busy()">
            {{ busy() ? 'Starting…' : current() ? 'Switch task' : 'Start tracking' }}
          </button>
        </div>
      </form>
    </vl-modal>
  `,
  styles: `
    .tp__change {
      margin-left: 8px;
    }
    .tp__form {
      display: flex;
      flex-direction: column;
      gap: 12px;
    }
    .tp__tasks {
      display: flex;
      flex-direction: column;
      gap: 4px;
      max-height: 150px;
      overflow-y: auto;
    }
    .tp__task {
      width: 100%;
      padding: 6px 10px;
      border: 1px solid var(--vl-border);
      border-radius: var(--radius-xs);
      background: var(--vl-panel);
      color: var(--vl-text);
      font: inherit;
      text-align: left;
      overflow-wrap: anywhere;
      cursor: pointer;
    }
    .tp__task:hover {
      background: var(--vl-panel-sunken);
    }
    .tp__task--on,
    .tp__task--on:hover {
      border-color: var(--brand);
      background: var(--brand-soft);
    }
    .tp__actions {
      display: flex;
      justify-content: flex-end;
      gap: 8px;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class TaskPromptComponent implements OnInit {
  private readonly flow = inject(AppFlowService);
  private readonly preferences = inject(PreferencesService);
  private readonly projects = inject(ProjectsStore);
  private readonly tracker = inject(TrackerService);

  readonly project = input.required<Project>();
  readonly initialTaskId = input<string | null>(null);
  readonly current = input<TrackingTarget | null>(null);
  readonly fromReminder = input(false);
  readonly done = output<void>();
  readonly cancelled = output<void>();
  readonly changeProject = output<void>();

  protected readonly options = reminderOptions;
  protected readonly text = signal('');
  protected readonly reminder = signal(60);
  protected readonly submitted = signal(false);
  protected readonly busy = signal(false);
  protected readonly error = signal<string | null>(null);

  protected readonly textError = computed(() => this.submitted() && this.text().trim() === '');
  protected readonly filtered = computed(() => filterTasks(this.project().openTasks, this.text()));
  /** The user has typed or picked a task: the text is theirs from then on. */
  private edited = false;

  constructor() {
    // Opened by the tray or the reminder, the prompt may start on a placeholder project without
    // tasks; the task to start from is known once the listed project arrives.
    effect(() => {
      const project = this.project();
      untracked(() => {
        if (!this.edited) {
          this.text.set(this.startingText(project));
        }
      });
    });
  }

  ngOnInit(): void {
    this.reminder.set(this.flow.reminderMinutes());
  }

  private startingText(project: Project): string {
    const current = this.current();
    const onThisProject = current !== null && current.projectId === project.id;
    const task =
      project.openTasks.find((t) => t.id === this.initialTaskId()) ??
      (onThisProject ? project.openTasks.find((t) => t.id === current.taskId) : undefined);
    return task?.description ?? (onThisProject ? (current.customTaskName ?? '') : '');
  }

  protected picked(task: OpenTask): boolean {
    return isPicked(task, this.text());
  }

  protected pick(task: OpenTask): void {
    this.edited = true;
    this.text.set(task.description);
  }

  /** Beyond the limit the extra characters are refused where they were typed, as a length limit would. */
  protected type(field: HTMLInputElement): void {
    this.edited = true;
    const limited = limitEdit(this.text(), field.value, TEXT_MAX);
    if (limited) {
      field.value = limited.text;
      field.setSelectionRange(limited.caret, limited.caret);
    }
    this.text.set(limited?.text ?? field.value);
  }

  protected async keepOrCancel(): Promise<void> {
    if (this.fromReminder() && this.current()) {
      await this.saveReminder();
      this.flow.answeredReminder();
      this.done.emit();
    } else {
      this.cancelled.emit();
    }
  }

  protected async submit(): Promise<void> {
    // Enter in the field still submits while the button is disabled.
    if (this.busy()) {
      return;
    }
    this.submitted.set(true);
    this.error.set(null);
    const text = this.text().trim();
    if (text === '') {
      return;
    }
    this.busy.set(true);
    try {
      const target = await this.projects.resolveTarget(this.project(), text);
      await this.saveReminder();
      await this.tracker.start(target);
      this.flow.answeredReminder();
      this.done.emit();
    } catch (error) {
      this.error.set(startFailureText(error));
    } finally {
      this.busy.set(false);
    }
  }

  /** Sent only when the choice differs from the interval in force; a failure is not shown. */
  private async saveReminder(): Promise<void> {
    const minutes = this.reminder();
    if (minutes !== this.flow.reminderMinutes()) {
      await this.preferences.update({ taskReminderMinutes: minutes as TaskReminderMinutes }).catch(() => undefined);
    }
  }
}
