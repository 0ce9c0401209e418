import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';

import { PreferencesService } from '../../services/preferences.service';
import { SessionService } from '../../services/session/session.service';
import { SIGN_IN_FAILURE_HEADING, endedReasonText, signInFailureText } from '../../services/session/sign-in-texts';
import { LogoComponent } from '../../shared/logo.component';

// A plain form over the session service until the designed screen lands.
@Component({
  selector: 'vl-sign-in-page',
  imports: [LogoComponent],
  template: `
    <main class="vl-screen">
      <vl-logo [height]="28" />
      @if (ended(); as text) {
        <p role="status">{{ text }}</p>
      }
      @if (failure(); as text) {
        <div role="alert">
          <strong>{{ heading }}</strong>
          <p>{{ text }}</p>
        </div>
      }
      @switch (session.status()) {
        @case ('mfa') {
          <form (submit)="$event.preventDefault(); mfa(code.value)">
            <label>Code <input #code name="code" autocomplete="one-time-code" /></label>
            <button class="vl-btn vl-btn--primary" type="submit" [disabled]="busy()">Verify</button>
            <button class="vl-btn" type="button" (click)="session.cancel()">Cancel</button>
          </form>
        }
        @case ('choose-organisation') {
          <ul>
            @for (choice of session.organisationChoices(); track choice.id) {
              <li><button class="vl-btn" type="button" [disabled]="busy()" (click)="choose(choice.id)">{{ choice.name }}</button></li>
            }
          </ul>
          <button class="vl-btn" type="button" (click)="session.cancel()">Cancel</button>
        }
        @default {
          @if (session.resumable(); as kept) {
            <button class="vl-btn" type="button" [disabled]="busy()" (click)="resume()">
              Continue as {{ kept.email }} ({{ kept.organisationName }})
            </button>
          }
          <form (submit)="$event.preventDefault(); login(email.value, password.value, remember.checked)">
            <label>Email <input #email name="email" type="email" autocomplete="username" [value]="prefs.prefs().lastEmail ?? ''" /></label>
            <label>Password <input #password name="password" type="password" autocomplete="current-password" /></label>
            <label class="vl-check"><input #remember type="checkbox" [checked]="prefs.prefs().rememberMe" /> Remember me</label>
            <button class="vl-btn vl-btn--primary" type="submit" [disabled]="busy()">Sign in</button>
          </form>
        }
      }
    </main>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class SignInPage {
  protected readonly session = inject(SessionService);
  protected readonly prefs = inject(PreferencesService);
  protected readonly heading = SIGN_IN_FAILURE_HEADING;
  protected readonly busy = signal(false);
  protected readonly failure = signal<string | null>(null);
  protected readonly ended = () => endedReasonText(this.session.endedReason());

  constructor() {
    const startup = this.session.startupError();
    if (startup) {
      this.failure.set(signInFailureText(startup));
    }
  }

  protected login(email: string, password: string, remember: boolean) {
    return this.run(() => this.session.login(email, password, remember));
  }

  protected mfa(code: string) {
    return this.run(() => this.session.submitMfa({ code: code.replace(/\s+/g, '') }));
  }

  protected choose(id: string) {
    return this.run(() => this.session.chooseOrganisation(id));
  }

  protected resume() {
    return this.run(() => this.session.resume());
  }

  private async run(action: () => Promise<void>): Promise<void> {
    this.busy.set(true);
    this.failure.set(null);
    try {
      await action();
    } catch (error) {
      this.failure.set(signInFailureText(error));
    } finally {
      this.busy.set(false);
    }
  }
}
