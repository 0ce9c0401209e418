import { ChangeDetectionStrategy, Component, OnInit, computed, effect, inject, input, output, signal, untracked } from '@angular/core';

import { CaptureRecord } from '../../../services/bridge/core-types';
import { TrackerService } from '../../../services/tracking/tracker.service';
import { ModalComponent } from '../../../shared/modal/modal.component';
import { timeOfDay } from '../../../shared/time-of-day';

@Component({
  selector: 'vl-capture-viewer',
  imports: [ModalComponent],
  template: `
    <vl-modal labelledBy="cv-title" [wide]="true" (dismiss)="closed.emit()">
      <div class="cv">
        <div class="cv__head">
          <h2 id="cv-title" class="cv__title">{{ title() }}</h2>
          <button class="vl-btn vl-btn--ghost vl-btn--sm" type="button" (click)="closed.emit()">Close</button>
        </div>
        <div class="cv__image">
          @if (image(); as src) {
            <img [src]="src" [alt]="alt()" />
          } @else if (failed()) {
            <p class="vl-muted" role="status">This image is no longer on this computer.</p>
          } @else if (shown()) {
            <p class="vl-muted" role="status">Loading…</p>
          }
        </div>
        <div class="cv__nav">
          <button class="vl-btn vl-btn--sm" type="button" [disabled]="index() <= 0" (click)="move(-1)">Newer</button>
          <span class="vl-muted vl-small">{{ index() + 1 }} of {{ captures().length }}</span>
          <button class="vl-btn vl-btn--sm" type="button" [disabled]="index() >= captures().length - 1" (click)="move(1)">
            Older
          </button>
        </div>
      </div>
    </vl-modal>
  `,
  styles: `
    .cv {
      display: flex;
      flex-direction: column;
      gap: 8px;
    }
    .cv__head {
      display: flex;
      align-items: center;
      gap: 8px;
    }
    .cv__title {
      flex: 1;
      min-width: 0;
      overflow: hidden;
      font-size: var(--vl-font-size-md);
      font-weight: 500;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .cv__image {
      display: flex;
      align-items: center;
      justify-content: center;
      min-height: 200px;
      border-radius: var(--radius-xs);
      background: var(--vl-panel-sunken);
    }
    .cv__image img {
      display: block;
      max-width: 100%;
      max-height: 460px;
    }
    .cv__nav {
      display: flex;
      align-items: center;
      justify-content: space-between;
    }
  `,
  host: {
    '(document:keydown.arrowleft)': 'move(-1)',
    '(document:keydown.arrowright)': 'move(1)',
  },
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class CaptureViewerComponent implements OnInit {
  private readonly tracker = inject(TrackerService);

  readonly captures = input.required<readonly CaptureRecord[]>();
  readonly start = input(0);
  readonly closed = output<void>();

  // The position stays put while the list changes under it; a new capture on top moves what it shows.
  protected readonly index = signal(0);
  protected readonly shown = computed(() => this.captures()[this.index()] ?? null);
  private readonly shownId = computed(() => this.shown()?.id ?? null);
  protected readonly image = signal<string | null>(null);
  protected readonly failed = signal(false);
  protected readonly alt = computed(() => 'Screenshot: ' + (this.shown()?.windowTitle || 'capture'));
  protected readonly title = computed(() => {
    const capture = this.shown();
    return capture ? `${timeOfDay(capture.capturedAt)} · ${capture.windowTitle || capture.appName || 'Capture'}` : 'Capture';
  });

  constructor() {
    effect(() => {
      const id = this.shownId();
      untracked(() => this.read(id));
    });
  }

  ngOnInit(): void {
    this.index.set(this.start());
  }

  protected move(step: -1 | 1): void {
    const next = this.index() + step;
    if (next >= 0 && next < this.captures().length) {
      this.index.set(next);
    }
  }

  private read(id: string | null): void {
    this.image.set(null);
    this.failed.set(false);
    if (id === null) {
      return;
    }
    // An answer for a capture that is no longer shown is dropped.
    this.tracker.imageOf(id).then(
      (src) => this.shownId() === id && this.image.set(src),
      () => this.shownId() === id && this.failed.set(true),
    );
  }
}
