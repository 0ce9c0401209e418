import { DOCUMENT } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  afterNextRender,
  inject,
  input,
  output,
  viewChild,
} from '@angular/core';

import { tabbableIn } from './focusable';

/**
 * The shell of every dialog: a scrim, a panel that keeps the focus inside itself, Escape from
 * anywhere in the page, and the focus handed back to whatever had it before.
 */
@Component({
  selector: 'vl-modal',
  template: `
    <div class="vl-modal__scrim" aria-hidden="true" (click)="dismiss.emit()"></div>
    <span class="vl-modal__anchor" tabindex="0" aria-hidden="true" (focus)="wrap('last')"></span>
    <div
      #panel
      class="vl-modal__panel"
      [class.vl-modal__panel--wide]="wide()"
      role="dialog"
      aria-modal="true"
      tabindex="-1"
      [attr.aria-labelledby]="labelledBy()"
    >
      <ng-content />
    </div>
    <span class="vl-modal__anchor" tabindex="0" aria-hidden="true" (focus)="wrap('first')"></span>
  `,
  styles: `
    :host {
      position: fixed;
      inset: 0;
      z-index: 100;
      display: flex;
      align-items: center;
      justify-content: center;
      padding: 12px;
    }
    .vl-modal__scrim {
      position: absolute;
      inset: 0;
      background: var(--vl-scrim);
    }
    .vl-modal__anchor {
      position: absolute;
      width: 1px;
      height: 1px;
      overflow: hidden;
      clip-path: inset(50%);
    }
    .vl-modal__panel {
      position: relative;
      display: flex;
      flex-direction: column;
      gap: 12px;
      width: 100%;
      max-height: 100%;
      overflow-y: auto;
      padding: 16px;
      background: var(--vl-panel);
      color: var(--vl-text);
      border-radius: var(--radius-sm);
      box-shadow: var(--shadow-menu);
    }
    .vl-modal__panel--wide {
      padding: 12px;
    }
  `,
  host: { '(document:keydown.escape)': 'dismiss.emit()' },
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class ModalComponent {
  readonly labelledBy = input.required<string>();
  readonly wide = input(false);
  readonly dismiss = output<void>();

  private readonly panel = viewChild.required<ElementRef<HTMLElement>>('panel');

  constructor() {
    const document = inject(DOCUMENT);
    const opener = document.activeElement as HTMLElement | null;
    const parent = opener?.parentElement ?? null;
    const place = parent ? [...parent.children].indexOf(opener!) : -1;
    afterNextRender(() => this.wrap('first'));
    inject(DestroyRef).onDestroy(() => {
      if (opener?.isConnected) {
        opener.focus();
        return;
      }
      // The opener went while the dialog was open ("Start" became "Stop"): what now stands in
      // its place takes the focus, else the screen's heading, rather than the page.
      const reachable = parent?.isConnected ? tabbableIn(parent) : [];
      const standIn = reachable.find((el) => el === parent!.children[place]) ?? reachable[0];
      (standIn ?? document.querySelector<HTMLElement>('h1[tabindex="-1"]'))?.focus();
    });
  }

  protected wrap(edge: 'first' | 'last'): void {
    const panel = this.panel().nativeElement;
    const reachable = tabbableIn(panel);
    ((edge === 'first' ? reachable[0] : reachable.at(-1)) ?? panel).focus();
  }
}
