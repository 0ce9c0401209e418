import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';

import { CaptureRecord } from '../../../services/bridge/core-types';
import { timeOfDay } from '../../../shared/time-of-day';
import { CAPTURE_STATUS, barWidth, windowLine } from './capture-texts';

@Component({
  selector: 'vl-capture-list',
  template: `
    <ul class="vl-list-plain list">
      @for (capture of captures(); track capture.id; let i = $index) {
        <li class="vl-card cap__card">
          <button
            class="cap__thumb"
            type="button"
            [attr.aria-label]="'View the capture of ' + time(capture) + ' full size'"
            (click)="open.emit(i)"
          >
            <img [src]="capture.thumbnailDataUrl" alt="" />
          </button>
          <div class="cap__body">
            <div class="cap__top">
              <time class="cap__time" [attr.datetime]="iso(capture)">{{ time(capture) }}</time>
              <span class="vl-badge" [class]="status[capture.status].badge" [attr.title]="capture.lastError">{{
                status[capture.status].label
              }}</span>
            </div>
            <p class="vl-small cap__window" [attr.title]="capture.windowTitle">{{ windowLine(capture) }}</p>
            <div
              class="bar"
              role="img"
              [attr.aria-label]="'Keyboard ' + capture.keyboardCount + ', mouse ' + capture.mouseCount"
              [attr.title]="'Keyboard: ' + capture.keyboardCount + ' · Mouse: ' + capture.mouseCount"
            >
              <span class="bar__track"><span class="bar__fill bar__fill--keyboard" [style.width.%]="barWidth(capture.keyboardCount)"></span></span>
              <span class="bar__track"><span class="bar__fill bar__fill--mouse" [style.width.%]="barWidth(capture.mouseCount)"></span></span>
            </div>
          </div>
        </li>
      }
    </ul>
  `,
  styles: `
    .list {
      display: flex;
      flex-direction: column;
      gap: 8px;
    }
    .cap__card {
      display: flex;
      gap: 12px;
      padding: 8px;
    }
    .cap__thumb {
      flex: none;
      width: 96px;
      height: 60px;
      padding: 0;
      overflow: hidden;
      border: 1px solid var(--vl-border);
      border-radius: var(--radius-xs);
      background: var(--vl-panel-sunken);
      cursor: zoom-in;
    }
    .cap__thumb img {
      display: block;
      width: 100%;
      height: 100%;
      object-fit: cover;
    }
    .cap__body {
      display: flex;
      flex: 1;
      flex-direction: column;
      gap: 4px;
      min-width: 0;
    }
    .cap__top {
      display: flex;
      align-items: center;
      justify-content: space-between;
      gap: 8px;
    }
    .cap__time {
      font-weight: 600;
    }
    .cap__window {
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .bar {
      display: flex;
      flex-direction: column;
      gap: 3px;
    }
    .bar__track {
      display: block;
      height: 5px;
      overflow: hidden;
      border-radius: var(--radius-pill);
      background: var(--vl-bar-track);
    }
    .bar__fill {
      display: block;
      height: 100%;
      border-radius: var(--radius-pill);
    }
    .bar__fill--keyboard {
      background: var(--vl-bar-keyboard);
    }
    .bar__fill--mouse {
      background: var(--vl-bar-mouse);
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class CaptureListComponent {
  readonly captures = input.required<readonly CaptureRecord[]>();
  readonly open = output<number>();

  protected readonly status = CAPTURE_STATUS;
  protected readonly barWidth = barWidth;
  protected readonly windowLine = windowLine;
  protected readonly time = (c: CaptureRecord) => timeOfDay(c.capturedAt);
  protected readonly iso = (c: CaptureRecord) => new Date(c.capturedAt).toISOString();
}
