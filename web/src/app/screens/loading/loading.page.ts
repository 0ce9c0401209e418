import { ChangeDetectionStrategy, Component } from '@angular/core';

import { LogoComponent } from '../../shared/logo.component';

@Component({
  selector: 'vl-loading-page',
  imports: [LogoComponent],
  template: `
    <main class="ld__main">
      <vl-logo [height]="32" />
      <p role="status" class="vl-muted">Starting Velmora…</p>
    </main>
  `,
  styles: `
    .ld__main {
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      gap: var(--space-16);
      height: 100%;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class LoadingPage {}
