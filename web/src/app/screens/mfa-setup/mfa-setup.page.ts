import { ChangeDetectionStrategy, Component, inject } from '@angular/core';

import { SessionService } from '../../services/session/session.service';

@Component({
  selector: 'vl-mfa-setup-page',
  template: `
    <main class="vl-screen">
      <h1>Set up two-factor authentication</h1>
      <button class="vl-btn" type="button" (click)="session.signOut()">Sign out</button>
    </main>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class MfaSetupPage {
  protected readonly session = inject(SessionService);
}
