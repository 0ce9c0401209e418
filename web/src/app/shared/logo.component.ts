import { ChangeDetectionStrategy, Component, input } from '@angular/core';

// Follows the system's colour preference only, like the tokens.
@Component({
  selector: 'vl-logo',
  template: `
    <picture>
      <source media="(prefers-color-scheme: dark)" srcset="brand/velmora-logo-white.svg" />
      <img src="brand/velmora-logo.svg" alt="Velmora" [style.height.px]="height()" />
    </picture>
  `,
  styles: `
    :host {
      display: inline-flex;
    }
    img {
      display: block;
      width: auto;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class LogoComponent {
  readonly height = input(28);
}
