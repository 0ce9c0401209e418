import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';

import { toApiError } from '../../services/api/api-error';
import { AppContextService } from '../../services/api/app-context.service';
import { SessionService } from '../../services/session/session.service';
import { AutofocusDirective } from '../../shared/autofocus.directive';

@Component({
  selector: 'vl-mfa-setup-page',
  imports: [AutofocusDirective],
  template: `
    <main class="vl-screen">
      <div class="vl-screen__body">
        <h1 tabindex="-1" vlAutofocus>Set up two-factor authentication first</h1>
        <p>
          As {{ roleText() }}, you need two-factor authentication before you can track time for
          <strong>{{ session.organisation()?.name }}</strong>. It takes a minute in the Velmora web app.
        </p>
        <ol class="ms__steps">
          <li>Open the Velmora web app and sign in.</li>
          <li>Follow the steps to set up two-factor authentication with your authenticator app.</li>
          <li>Come back here and choose “I've set it up”.</li>
        </ol>
        <p><button class="vl-link" type="button" (click)="openWeb()">Open the web app</button></p>
        @if (message(); as text) {
          <div class="vl-alert vl-alert--warning" role="alert">{{ text }}</div>
        }
      </div>
      <div class="vl-screen__footer">
        <button class="vl-btn" type="button" [disabled]="busy()" (click)="signOut()">Sign out</button>
        <button class="vl-btn vl-btn--primary" type="button" [disabled]="busy()" (click)="check()">I've set it up</button>
      </div>
    </main>
  `,
  styles: `
    .ms__steps {
      display: flex;
      flex-direction: column;
      gap: var(--space-4);
      margin: var(--space-8) 0 0;
      padding-left: var(--space-20);
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class MfaSetupPage {
  protected readonly session = inject(SessionService);
  private readonly context = inject(AppContextService);
  protected readonly busy = signal(false);
  protected readonly message = signal<string | null>(null);
  protected readonly roleText = computed(() =>
    this.session.user()?.systemRole === 'SYSTEM_ADMIN' ? 'a Velmora administrator' : 'an owner or admin',
  );

  protected openWeb(): void {
    this.context.open(this.context.webUrl + '/profile/security').catch(() => undefined);
  }

  protected async check(): Promise<void> {
    this.busy.set(true);
    this.message.set(null);
    try {
      await this.session.refresh();
      if (this.session.mfaEnrolmentRequired()) {
        this.message.set("Two-factor authentication isn't set up yet. Finish it in the web app, then try again.");
      }
    } catch (failure) {
      // A refresh that ended the session leaves the wording to the sign-in screen.
      if (this.session.status() === 'signed-in') {
        this.message.set(
          toApiError(failure).code === 'NETWORK_ERROR'
            ? "Velmora can't reach the server. Check your connection and try again."
            : "Velmora couldn't check. Try again.",
        );
      }
    } finally {
      this.busy.set(false);
    }
  }

  protected async signOut(): Promise<void> {
    this.busy.set(true);
    await this.session.signOut().catch(() => undefined);
    this.busy.set(false);
  }
}
