import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  Injector,
  afterNextRender,
  inject,
  output,
  signal,
  viewChild,
} from '@angular/core';

export type AppMenuAction = 'settings' | 'check-updates' | 'about' | 'sign-out' | 'quit';

export const APP_MENU_ITEMS: readonly { action: AppMenuAction; label: string }[] = [
  { action: 'settings', label: 'Settings' },
  { action: 'check-updates', label: 'Check for updates' },
  { action: 'about', label: 'About Velmora' },
  { action: 'sign-out', label: 'Sign out' },
  { action: 'quit', label: 'Quit' },
];

@Component({
  selector: 'vl-app-menu',
  template: `
    <button
      #trigger
      class="vl-btn vl-btn--ghost vl-btn--icon"
      type="button"
      aria-label="Menu"
      aria-haspopup="menu"
      aria-controls="app-menu"
      [attr.aria-expanded]="open()"
      (click)="toggle($event)"
      (keydown.arrowdown)="openFromKey($event)"
    >
      <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" focusable="false">
        <path d="M3 4.5h12M3 9h12M3 13.5h12" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" />
      </svg>
    </button>
    <ul
      #list
      id="app-menu"
      class="vl-list-plain am__list"
      role="menu"
      aria-label="Menu"
      [class.am__list--keys]="byKeys()"
      [hidden]="!open()"
      (keydown)="onKey($event)"
    >
      @for (item of items; track item.action) {
        <li role="none">
          <button class="am__item" type="button" role="menuitem" tabindex="-1" (click)="choose(item.action)">{{ item.label }}</button>
        </li>
      }
    </ul>
  `,
  styles: `
    :host {
      position: relative;
      display: inline-flex;
      flex: none;
    }
    .am__list {
      position: absolute;
      top: calc(100% + 4px);
      right: 0;
      z-index: 50;
      min-width: 200px;
      padding: 4px;
      background: var(--vl-panel);
      border: 1px solid var(--vl-border);
      border-radius: var(--radius-sm);
      box-shadow: var(--shadow-menu);
    }
    .am__list[hidden] {
      display: none;
    }
    .am__item {
      display: block;
      width: 100%;
      padding: 8px 12px;
      border: 0;
      border-radius: var(--radius-xs);
      background: none;
      color: var(--vl-text);
      font: inherit;
      text-align: left;
      cursor: pointer;
    }
    .am__item:hover,
    .am__item:focus {
      background: var(--vl-panel-sunken);
    }
    /* WebKit does not count focus moved by script as visible, even after a key. */
    .am__list--keys .am__item:focus {
      outline: 2px solid var(--vl-focus);
      outline-offset: 2px;
    }
  `,
  host: { '(document:click)': 'onDocumentClick($event)' },
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class AppMenuComponent {
  readonly action = output<AppMenuAction>();

  protected readonly items = APP_MENU_ITEMS;
  protected readonly open = signal(false);
  /** Whether the entries are being reached from the keyboard. */
  protected readonly byKeys = signal(false);

  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private readonly injector = inject(Injector);
  private readonly trigger = viewChild.required<ElementRef<HTMLButtonElement>>('trigger');
  private readonly list = viewChild.required<ElementRef<HTMLElement>>('list');

  protected toggle(event: MouseEvent): void {
    // A click made with Enter or Space has no pointer detail.
    this.byKeys.set(event.detail === 0);
    if (this.open()) {
      this.close(true);
    } else {
      this.show();
    }
  }

  protected openFromKey(event: Event): void {
    event.preventDefault();
    this.byKeys.set(true);
    this.show();
  }

  protected onKey(event: KeyboardEvent): void {
    const entries = this.entries();
    const at = entries.indexOf(event.target as HTMLButtonElement);
    if (!this.open() || at < 0) {
      return;
    }
    const last = entries.length - 1;
    let next: number;
    switch (event.key) {
      case 'Escape':
      case 'Tab':
        event.preventDefault();
        this.close(true);
        return;
      case 'ArrowDown':
        next = at === last ? 0 : at + 1;
        break;
      case 'ArrowUp':
        next = at === 0 ? last : at - 1;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = last;
        break;
      default:
        return;
    }
    event.preventDefault();
    this.byKeys.set(true);
    entries[next].focus();
  }

  protected choose(action: AppMenuAction): void {
    this.open.set(false);
    this.action.emit(action);
  }

  protected onDocumentClick(event: MouseEvent): void {
    if (this.open() && !this.host.contains(event.target as Node)) {
      this.open.set(false);
    }
  }

  private show(): void {
    this.open.set(true);
    afterNextRender(() => this.entries()[0]?.focus(), { injector: this.injector });
  }

  private close(refocus: boolean): void {
    this.open.set(false);
    if (refocus) {
      this.trigger().nativeElement.focus();
    }
  }

  private entries(): HTMLButtonElement[] {
    return [...this.list().nativeElement.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
  }
}
