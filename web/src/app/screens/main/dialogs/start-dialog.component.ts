import { DOCUMENT } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  Injector,
  OnInit,
  afterNextRender,
  computed,
  effect,
  inject,
  input,
  output,
  signal,
  viewChild,
} from '@angular/core';

import { Project, ProjectsStore } from '../../../services/tracking/projects.store';
import { AutofocusDirective } from '../../../shared/autofocus.directive';
import { ModalComponent } from '../../../shared/modal/modal.component';

export const NEW_TASK = '__new__';

export interface StartChoice {
  project: Project;
  taskId: string | null;
}

@Component({
  selector: 'vl-start-dialog',
  imports: [AutofocusDirective, ModalComponent],
  template: `
    <vl-modal labelledBy="sd-title" (dismiss)="cancelled.emit()">
      <h2 #heading id="sd-title" tabindex="-1" vlAutofocus>Start tracking</h2>
      @if (store.error(); as error) {
        <div class="vl-alert vl-alert--danger" role="alert">
          <p class="vl-alert__title">Couldn't load your projects</p>
          <p>{{ error.code === 'NETWORK_ERROR' ? "Can't reach Velmora. Check your connection." : 'Try again.' }}</p>
        </div>
      }
      <div class="vl-field">
        <label class="vl-label" for="sd-project">Project</label>
        <div class="sd__row">
          <select #projectSelect id="sd-project" class="vl-select" [disabled]="projects().length === 0" (change)="chooseProject($any($event.target).value)">
            @if (!projectId()) {
              <option value="" selected>Choose a project</option>
            }
            @for (p of projects(); track p.id) {
              <option [value]="p.id" [selected]="p.id === projectId()">{{ p.name }}</option>
            }
          </select>
          <button
            class="vl-btn vl-btn--icon"
            type="button"
            aria-label="Reload projects"
            title="Reload projects"
            [disabled]="store.loading()"
            (click)="reload()"
          >
            <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
              <path
                d="M13.5 8a5.5 5.5 0 1 1-1.6-3.9M13.5 2.5v2.8h-2.8"
                fill="none"
                stroke="currentColor"
                stroke-width="1.6"
                stroke-linecap="round"
                stroke-linejoin="round"
              />
            </svg>
          </button>
        </div>
        @if (store.loading()) {
          <p class="vl-hint" role="status">Loading projects…</p>
        } @else if (loaded() && projects().length === 0) {
          <p class="vl-field-error" role="alert">You have no project. Ask your admin to add you to one, then reload.</p>
        }
      </div>
      @if (project(); as p) {
        <div class="vl-field">
          @if (p.openTasks.length > 0) {
            <label class="vl-label" for="sd-task">Task</label>
            <select
              id="sd-task"
              class="vl-select"
              [attr.aria-invalid]="taskError() ? 'true' : null"
              [attr.aria-describedby]="taskError() ? 'sd-task-error' : null"
              (change)="chooseTask($any($event.target).value)"
            >
              <option value="" [selected]="!taskId()">Choose a task</option>
              @for (t of p.openTasks; track t.id) {
                <option [value]="t.id" [selected]="t.id === taskId()">{{ t.description }}</option>
              }
              <option [value]="newTask" [selected]="taskId() === newTask">Type a new task…</option>
            </select>
            @if (taskError()) {
              <p id="sd-task-error" class="vl-field-error" role="alert">Please select a task.</p>
            }
          } @else {
            <p class="vl-label">Task</p>
            <p class="vl-field-error" role="alert">You don't have any task(s) in this project.</p>
            <p class="vl-hint">You can type what you're working on in the next step, or ask your admin to assign you a task.</p>
          }
        </div>
      }
      <div class="sd__actions">
        <button class="vl-btn" type="button" (click)="cancelled.emit()">Cancel</button>
        <button class="vl-btn vl-btn--primary" type="button" [disabled]="!project()" (click)="next()">Next</button>
      </div>
    </vl-modal>
  `,
  styles: `
    .sd__row {
      display: flex;
      gap: 8px;
    }
    .sd__actions {
      display: flex;
      justify-content: flex-end;
      gap: 8px;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class StartDialogComponent implements OnInit {
  protected readonly store = inject(ProjectsStore);

  readonly initialProjectId = input<string | null>(null);
  readonly chosen = output<StartChoice>();
  readonly cancelled = output<void>();

  protected readonly newTask = NEW_TASK;
  protected readonly projectId = signal('');
  protected readonly taskId = signal('');
  protected readonly taskError = signal(false);

  protected readonly projects = computed(() => this.store.projects() ?? []);
  protected readonly loaded = computed(() => this.store.projects() !== null);
  protected readonly project = computed(() => this.projects().find((p) => p.id === this.projectId()) ?? null);

  private readonly heading = viewChild.required<ElementRef<HTMLElement>>('heading');
  private readonly projectSelect = viewChild.required<ElementRef<HTMLSelectElement>>('projectSelect');

  constructor() {
    const document = inject(DOCUMENT);
    const injector = inject(Injector);
    // The dialog opens on its heading while nothing can be chosen; the select takes the focus as
    // soon as it can be used, unless the user has moved it elsewhere.
    effect(() => {
      if (this.projects().length > 0) {
        afterNextRender(
          () => {
            const active = document.activeElement;
            if (active === this.heading().nativeElement || active === document.body) {
              this.projectSelect().nativeElement.focus();
            }
          },
          { injector },
        );
      }
    });
  }

  ngOnInit(): void {
    void this.store.load().then((list) => {
      // A choice made while the list reloaded stands.
      if (list?.some((p) => p.id === this.projectId())) {
        return;
      }
      this.taskId.set('');
      const wanted = this.initialProjectId();
      if (wanted && list?.some((p) => p.id === wanted)) {
        this.projectId.set(wanted);
      } else {
        this.projectId.set(list?.length === 1 ? list[0].id : '');
      }
    });
  }

  protected async reload(): Promise<void> {
    const list = await this.store.load();
    if (list?.some((p) => p.id === this.projectId())) {
      return;
    }
    this.projectId.set(list?.length === 1 ? list[0].id : '');
    this.taskId.set('');
  }

  protected chooseProject(id: string): void {
    this.projectId.set(id);
    this.taskId.set('');
    this.taskError.set(false);
  }

  protected chooseTask(id: string): void {
    this.taskId.set(id);
    this.taskError.set(false);
  }

  protected next(): void {
    const project = this.project();
    if (!project) {
      return;
    }
    const taskId = this.taskId();
    if (project.openTasks.length > 0 && !taskId) {
      this.taskError.set(true);
      return;
    }
    this.chosen.emit({ project, taskId: taskId && taskId !== NEW_TASK ? taskId : null });
  }
}
