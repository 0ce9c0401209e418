import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';

import { toApiError } from '../../services/api/api-error';
import { AppContextService } from '../../services/api/app-context.service';
import { DesktopEnvironment } from '../../services/api/desktop-environment';
import { PreferencesService } from '../../services/preferences.service';
import { SessionService } from '../../services/session/session.service';
import { SIGN_IN_FAILURE_HEADING, endedReasonText, signInFailureText } from '../../services/session/sign-in-texts';
import { AutofocusDirective } from '../../shared/autofocus.directive';
import { FieldValueDirective } from '../../shared/field-value.directive';
import { LogoComponent } from '../../shared/logo.component';
import { codeFieldError, emailFieldError, mfaAnswer, passwordFieldError } from './sign-in-fields';

@Component({
  selector: 'vl-sign-in-page',
  imports: [AutofocusDirective, FieldValueDirective, LogoComponent],
  templateUrl: './sign-in.page.html',
  styleUrl: './sign-in.page.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class SignInPage {
  protected readonly session = inject(SessionService);
  private readonly context = inject(AppContextService);
  private readonly environment = inject(DesktopEnvironment);
  protected readonly failureHeading = SIGN_IN_FAILURE_HEADING;

  // Read once: the form starts from the preferences of the moment the screen is shown.
  private readonly initial = inject(PreferencesService).prefs();
  protected readonly email = signal(this.initial.lastEmail ?? '');
  protected readonly password = signal('');
  protected readonly remember = signal(this.initial.rememberMe);
  protected readonly showPassword = signal(false);
  protected readonly submitted = signal(false);
  protected readonly busy = signal(false);
  protected readonly error = signal<string | null>(null);
  protected readonly code = signal('');
  protected readonly useRecovery = signal(false);

  protected readonly emailError = computed(() => (this.submitted() ? emailFieldError(this.email()) : null));
  protected readonly passwordError = computed(() => (this.submitted() ? passwordFieldError(this.password()) : null));
  protected readonly codeError = computed(() => (this.submitted() ? codeFieldError(this.code(), this.useRecovery()) : null));
  protected readonly endedMessage = computed(() => endedReasonText(this.session.endedReason()));
  protected readonly startupMessage = computed(() => {
    const failure = this.session.startupError();
    return failure ? signInFailureText(failure) : null;
  });
  protected readonly versionLine = computed(
    () => 'Version ' + this.context.version() + (this.environment.production ? '' : ' · ' + this.environment.name),
  );

  protected async signIn(): Promise<void> {
    this.submitted.set(true);
    this.error.set(null);
    if (this.emailError() || this.passwordError()) {
      return;
    }
    this.busy.set(true);
    try {
      await this.session.login(this.email(), this.password(), this.remember());
      this.submitted.set(false);
    } catch (failure) {
      const apiError = toApiError(failure);
      this.error.set(signInFailureText(apiError));
      if (apiError.code === 'INVALID_CREDENTIALS') {
        this.password.set('');
      }
      this.submitted.set(false);
    } finally {
      this.busy.set(false);
    }
  }

  protected async continueKept(): Promise<void> {
    this.error.set(null);
    this.busy.set(true);
    try {
      await this.session.resume();
    } catch (failure) {
      this.error.set(signInFailureText(failure));
    } finally {
      this.busy.set(false);
    }
  }

  protected async verify(): Promise<void> {
    this.submitted.set(true);
    this.error.set(null);
    if (this.codeError()) {
      return;
    }
    this.busy.set(true);
    try {
      await this.session.submitMfa(mfaAnswer(this.code(), this.useRecovery()));
    } catch (failure) {
      this.error.set(signInFailureText(failure));
    } finally {
      // The code is spent either way.
      this.code.set('');
      this.submitted.set(false);
      this.busy.set(false);
    }
  }

  protected async choose(organisationId: string): Promise<void> {
    this.error.set(null);
    this.busy.set(true);
    try {
      await this.session.chooseOrganisation(organisationId);
    } catch (failure) {
      this.error.set(signInFailureText(failure));
    } finally {
      this.busy.set(false);
    }
  }

  protected back(): void {
    this.error.set(null);
    this.code.set('');
    this.password.set('');
    this.submitted.set(false);
    this.session.cancel();
  }

  protected toggleRecovery(): void {
    this.useRecovery.update((recovery) => !recovery);
    this.code.set('');
    this.submitted.set(false);
  }

  protected forgotPassword(): void {
    this.context.open(this.context.forgotPasswordUrl).catch(() => undefined);
  }

  protected valueOf(event: Event): string {
    return (event.target as HTMLInputElement).value;
  }

  protected checkedOf(event: Event): boolean {
    return (event.target as HTMLInputElement).checked;
  }
}
