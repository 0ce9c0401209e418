import { ChangeDetectionStrategy, Component, DestroyRef, computed, inject, signal } from '@angular/core';
import { RouterLink } from '@angular/router';

import { AppContextService } from '../../services/api/app-context.service';
import { DesktopEnvironment } from '../../services/api/desktop-environment';
import { UpdateCheckResult, UpdateProgress } from '../../services/bridge/core-types';
import { TrackerBridge } from '../../services/bridge/tracker-bridge';
import { AppFlowService } from '../../services/flow/app-flow.service';
import { OrgConfigService } from '../../services/session/org-config.service';
import { AutofocusDirective } from '../../shared/autofocus.directive';
import { LogoComponent } from '../../shared/logo.component';
import { installFailureText, progressText } from './update-texts';

@Component({
  selector: 'vl-about-page',
  imports: [AutofocusDirective, LogoComponent, RouterLink],
  template: `
    <main class="vl-screen">
      <header class="vl-screen__header">
        <a class="vl-btn vl-btn--ghost vl-btn--sm" routerLink="/main" aria-label="Back to the main window">← Back</a>
        <h1 tabindex="-1" vlAutofocus>About</h1>
      </header>
      <div class="vl-screen__body">
        <div class="ab__brand">
          <vl-logo [height]="30" />
          <p>Version {{ context.version() }}</p>
          @if (context.info(); as info) {
            <p class="vl-muted vl-small">{{ info.osVersion }} · {{ info.arch }} · {{ info.channel }}</p>
          }
          @if (!environment.production) {
            <span class="vl-badge vl-badge--info">{{ environment.name }}</span>
          }
        </div>
        @if (orgConfig.updateRequired()) {
          <div class="vl-alert vl-alert--danger" role="alert">
            <p class="vl-alert__title">Update required</p>
            <p>Tracking is blocked until you update to version {{ orgConfig.minSupportedVersion() }} or later.</p>
          </div>
        }
        <section class="vl-card ab__updates" aria-labelledby="ab-updates">
          <h2 id="ab-updates">Updates</h2>
          <div role="status" aria-live="polite">
            @if (checking()) {
              <p class="vl-muted">Checking for updates…</p>
            } @else if (error(); as text) {
              <p class="vl-field-error">{{ text }}</p>
            } @else if (result()?.available) {
              <p>Version <strong>{{ result()?.version }}</strong> is available.</p>
              @if (result()?.notes; as notes) {
                <p class="vl-small ab__notes">{{ notes }}</p>
              }
            } @else if (result()) {
              <p>Velmora is up to date.</p>
            }
            @if (progressLine(); as line) {
              <p class="vl-small">{{ line }}</p>
            }
          </div>
          <div class="ab__actions">
            <button class="vl-btn" type="button" [disabled]="checking() || installing()" (click)="check()">Check for updates</button>
            @if (result()?.available) {
              <button class="vl-btn vl-btn--primary" type="button" [disabled]="installing()" (click)="install()">
                {{ installing() ? 'Installing…' : 'Install and restart' }}
              </button>
            }
          </div>
        </section>
        <nav class="ab__links" aria-label="More">
          <button class="vl-link" type="button" (click)="open(context.helpUrl)">Help</button>
          <button class="vl-link" type="button" (click)="open(context.privacyUrl)">Privacy</button>
          <button class="vl-link" type="button" (click)="open(context.termsUrl)">Terms</button>
        </nav>
        <p class="vl-muted vl-xs ab__legal">© Velmora. All rights reserved.</p>
      </div>
    </main>
  `,
  styles: `
    .ab__brand {
      display: flex;
      flex-direction: column;
      align-items: center;
      gap: var(--space-4);
    }
    .ab__updates {
      display: flex;
      flex-direction: column;
      gap: var(--space-8);
    }
    .ab__notes {
      white-space: pre-line;
    }
    .ab__actions {
      display: flex;
      gap: var(--space-8);
    }
    .ab__links {
      display: flex;
      justify-content: center;
      gap: var(--space-16);
    }
    .ab__legal {
      text-align: center;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class AboutPage {
  protected readonly context = inject(AppContextService);
  protected readonly environment = inject(DesktopEnvironment);
  protected readonly orgConfig = inject(OrgConfigService);
  private readonly bridge = inject(TrackerBridge);

  protected readonly checking = signal(false);
  protected readonly installing = signal(false);
  protected readonly result = signal<UpdateCheckResult | null>(null);
  protected readonly error = signal<string | null>(null);
  protected readonly progress = signal<UpdateProgress | null>(null);
  protected readonly progressLine = computed(() => progressText(this.progress()));

  constructor() {
    const unsubscribe = this.bridge.on('update-progress', (progress) => this.progress.set(progress));
    inject(DestroyRef).onDestroy(unsubscribe);
    const flow = inject(AppFlowService);
    if (flow.checkUpdatesOnOpen()) {
      flow.checkUpdatesOnOpen.set(false);
      void this.check();
    }
  }

  protected async check(): Promise<void> {
    this.checking.set(true);
    this.error.set(null);
    try {
      this.result.set(await this.bridge.checkForUpdate());
    } catch {
      this.result.set(null);
      this.error.set("Couldn't check for updates. Check your connection and try again.");
    } finally {
      this.checking.set(false);
    }
  }

  protected async install(): Promise<void> {
    this.installing.set(true);
    this.error.set(null);
    try {
      await this.bridge.installUpdate();
    } catch (failure) {
      this.error.set(installFailureText(failure, this.environment.siteUrl));
    } finally {
      this.installing.set(false);
      this.progress.set(null);
    }
  }

  protected open(url: string): void {
    this.context.open(url).catch(() => undefined);
  }
}
