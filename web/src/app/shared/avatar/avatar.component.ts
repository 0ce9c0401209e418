import { ChangeDetectionStrategy, Component, computed, input, signal } from '@angular/core';

/** Up to two upper-case letters: of the first and the last word; "?" for a blank name. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) {
    return '?';
  }
  const first = Array.from(words[0])[0];
  const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : '';
  return (first + last).toUpperCase();
}

@Component({
  selector: 'vl-avatar',
  template: `
    @if (url() && !failed()) {
      <img [src]="url()" alt="" (error)="failed.set(true)" />
    } @else {
      <span aria-hidden="true">{{ initials() }}</span>
    }
  `,
  styles: `
    :host {
      display: inline-flex;
      flex: none;
      align-items: center;
      justify-content: center;
      width: 36px;
      height: 36px;
      overflow: hidden;
      border-radius: var(--radius-round);
      background: var(--brand-soft);
      color: var(--brand-strong);
      font-size: var(--vl-font-size-sm);
      font-weight: 600;
    }
    img {
      width: 100%;
      height: 100%;
      object-fit: cover;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class AvatarComponent {
  readonly name = input('');
  readonly url = input<string | null>(null);
  /** Once an image failed, the initials stay even when the address changes. */
  protected readonly failed = signal(false);
  protected readonly initials = computed(() => initialsOf(this.name()));
}
