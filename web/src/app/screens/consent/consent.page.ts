import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';

import { toApiError } from '../../services/api/api-error';
import { AppContextService } from '../../services/api/app-context.service';
import { ConsentService } from '../../services/session/consent.service';
import { OrgConfigService } from '../../services/session/org-config.service';
import { SessionService } from '../../services/session/session.service';
import { AutofocusDirective } from '../../shared/autofocus.directive';
import { consentFailureText, deletionSentence, screenshotBullet } from './notice-texts';

@Component({
  selector: 'vl-consent-page',
  imports: [AutofocusDirective],
  template: `
    <main class="vl-screen">
      <div class="vl-screen__body">
        <h1 tabindex="-1" vlAutofocus>Before you start</h1>
        <p>
          While you track time for <strong>{{ session.organisation()?.name }}</strong>, Velmora records your work so you
          and your organisation can see where the hours went.
        </p>
        <section class="vl-card" aria-labelledby="cs-records">
          <h2 id="cs-records">What Velmora records while you track</h2>
          <ul class="cs__list">
            <li>{{ screenshots() }}</li>
            <li>How many keys you press and how many times you click the mouse in each interval, never which keys.</li>
            <li>The title of the active window and the app's name.</li>
            <li>Idle time, and the project and task you chose.</li>
          </ul>
        </section>
        <section class="vl-card" aria-labelledby="cs-never">
          <h2 id="cs-never">What it never records</h2>
          <ul class="cs__list">
            <li>Anything while tracking is stopped, or after you sign out or quit.</li>
            <li>What you type, your passwords or your clipboard.</li>
            <li>Your camera, microphone or files.</li>
          </ul>
        </section>
        <p class="vl-small">
          You and the people in your organisation who may view work diaries can see your captures.
          @if (deletion(); as sentence) {
            {{ sentence }}
          }
          Tracking is always visible in this window and in the tray.
        </p>
        <p class="vl-small">
          <button class="vl-link" type="button" (click)="openPrivacy()">Read the privacy policy</button>
          @if (version(); as v) {
            <span class="vl-muted"> · Notice version {{ v }}</span>
          }
        </p>
        @if (error(); as text) {
          <div class="vl-alert vl-alert--danger" role="alert">
            <p class="vl-alert__title">Not recorded yet</p>
            <p>{{ text }}</p>
          </div>
        }
      </div>
      <div class="vl-screen__footer">
        <button class="vl-btn" type="button" [disabled]="busy()" (click)="signOut()">Sign out</button>
        <button class="vl-btn vl-btn--primary" type="button" [disabled]="busy()" (click)="accept()">I agree, continue</button>
      </div>
    </main>
  `,
  styles: `
    .cs__list {
      display: flex;
      flex-direction: column;
      gap: var(--space-4);
      margin: var(--space-8) 0 0;
      padding-left: var(--space-20);
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class ConsentPage {
  protected readonly session = inject(SessionService);
  private readonly consent = inject(ConsentService);
  private readonly orgConfig = inject(OrgConfigService);
  private readonly context = inject(AppContextService);
  protected readonly busy = signal(false);
  protected readonly error = signal<string | null>(null);

  protected readonly version = computed(() => this.consent.current()?.version ?? null);
  protected readonly screenshots = computed(() => screenshotBullet(this.orgConfig.config()));
  protected readonly deletion = computed(() => deletionSentence(this.orgConfig.config()?.selfDeleteWindowDays ?? 0));

  constructor() {
    if (!this.consent.current()) {
      void this.consent.load();
    }
  }

  protected async accept(): Promise<void> {
    this.busy.set(true);
    this.error.set(null);
    try {
      await this.consent.accept();
    } catch (failure) {
      this.error.set(consentFailureText(toApiError(failure).code));
    } finally {
      this.busy.set(false);
    }
  }

  protected openPrivacy(): void {
    this.context.open(this.context.privacyUrl).catch(() => undefined);
  }

  protected async signOut(): Promise<void> {
    this.busy.set(true);
    await this.session.signOut().catch(() => undefined);
    this.busy.set(false);
  }
}
