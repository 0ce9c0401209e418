import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';

import { PermissionKind, PermissionLimitation, PermissionState } from '../../services/bridge/core-types';
import { TrackerBridge } from '../../services/bridge/tracker-bridge';
import { PreferencesService } from '../../services/preferences.service';
import { SessionService } from '../../services/session/session.service';
import { TrackerService } from '../../services/tracking/tracker.service';
import { AutofocusDirective } from '../../shared/autofocus.directive';

const KINDS: Readonly<Record<PermissionKind, { name: string; reason: string }>> = {
  'screen-recording': { name: 'Screen Recording', reason: 'so Velmora can take screenshots while you track' },
  accessibility: { name: 'Accessibility', reason: 'so Velmora can count keyboard and mouse activity (never which keys)' },
  'input-monitoring': { name: 'Input Monitoring', reason: 'so Velmora can count key presses' },
};

const STATES: Readonly<Record<PermissionState, { label: string; badge: string }>> = {
  granted: { label: 'Allowed', badge: 'vl-badge vl-badge--success' },
  denied: { label: 'Not allowed', badge: 'vl-badge vl-badge--danger' },
  'not-determined': { label: 'Not allowed yet', badge: 'vl-badge vl-badge--warning' },
  unsupported: { label: 'Not needed', badge: 'vl-badge' },
};

const LIMITATIONS: Readonly<Record<PermissionLimitation, string>> = {
  'input-counts': "Keyboard and mouse activity can't be counted.",
  'active-window': "The active window's title and app can't be read.",
  'screenshot-portal': 'Your system asks you to choose which screen to share for screenshots.',
};

@Component({
  selector: 'vl-permissions-page',
  imports: [AutofocusDirective],
  template: `
    <main class="vl-screen">
      <div class="vl-screen__body">
        <h1 tabindex="-1" vlAutofocus>Permissions</h1>
        @if (items().length > 0) {
          <p>Your system needs to allow Velmora to record while you track.</p>
          <ul class="vl-list-plain pm__items">
            @for (item of items(); track item.kind) {
              <li class="vl-card pm__item">
                <div class="pm__text">
                  <p class="pm__name">{{ item.name }}</p>
                  <p class="vl-muted vl-small">{{ item.reason }}</p>
                </div>
                <span [class]="item.badge">{{ item.label }}</span>
                @if (item.state === 'not-determined') {
                  <button class="vl-btn vl-btn--sm" type="button" [attr.aria-label]="'Allow ' + item.name" (click)="request(item.kind)">
                    Allow…
                  </button>
                } @else if (item.state === 'denied') {
                  <!-- The name is read out in full; the short form is what shows. -->
                  <button class="vl-btn vl-btn--sm" type="button" (click)="openSettings(item.kind)">
                    Open<span class="vl-visually-hidden"> System</span> Settings<span class="vl-visually-hidden"> for {{ item.name }}</span>
                  </button>
                }
              </li>
            }
          </ul>
          @if (!ready()) {
            <div class="vl-alert vl-alert--warning" role="status">
              <p class="vl-alert__title">Tracking is blocked</p>
              <p>Velmora won't track until every permission above is allowed, so it never records only part of your work.</p>
            </div>
          }
          @if (report()?.restartRequired) {
            <div class="vl-alert vl-alert--info" role="status">
              <p class="vl-alert__title">Restart Velmora</p>
              <p>macOS applies Screen Recording after the app restarts. Quit Velmora and open it again.</p>
            </div>
          }
        }
        @if (report()?.displayServer === 'wayland') {
          <div class="vl-alert vl-alert--info">
            <p class="vl-alert__title">You're using Wayland</p>
            <p>Wayland limits what apps can see, so some features are off:</p>
            <ul class="pm__limits">
              @for (text of limitations(); track $index) {
                <li>{{ text }}</li>
              }
            </ul>
            <p>For full tracking, choose an X11 (Xorg) session on your computer's sign-in screen.</p>
          </div>
        }
      </div>
      <div class="vl-screen__footer">
        <button class="vl-btn vl-btn--ghost" type="button" (click)="signOut()">Sign out</button>
        <button class="vl-btn" type="button" [disabled]="busy()" (click)="recheck()">Check again</button>
        <button class="vl-btn vl-btn--primary" type="button" [disabled]="!ready() || busy()" (click)="continue()">Continue</button>
      </div>
    </main>
  `,
  styles: `
    .pm__items {
      display: flex;
      flex-direction: column;
      gap: var(--space-8);
    }
    .pm__item {
      display: flex;
      align-items: center;
      gap: var(--space-8);
    }
    .pm__text {
      flex: 1 1 auto;
      min-width: 0;
    }
    .pm__name {
      font-weight: 600;
    }
    .pm__limits {
      margin: 0;
      padding-left: var(--space-20);
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class PermissionsPage {
  private readonly tracker = inject(TrackerService);
  private readonly bridge = inject(TrackerBridge);
  private readonly prefs = inject(PreferencesService);
  private readonly session = inject(SessionService);
  protected readonly busy = signal(false);

  protected readonly report = this.tracker.permissions;
  protected readonly ready = computed(() => this.report()?.ready ?? false);
  protected readonly items = computed(() =>
    (this.report()?.items ?? []).map((item) => ({ kind: item.kind, state: item.state, ...KINDS[item.kind], ...STATES[item.state] })),
  );
  protected readonly limitations = computed(() => (this.report()?.limitations ?? []).map((limitation) => LIMITATIONS[limitation]));

  protected request(kind: PermissionKind): void {
    this.bridge.requestPermission(kind).then(
      (report) => this.tracker.showPermissions(report),
      () => undefined,
    );
  }

  protected openSettings(kind: PermissionKind): void {
    this.bridge.openPermissionSettings(kind).catch(() => undefined);
  }

  protected async recheck(): Promise<void> {
    this.busy.set(true);
    await this.tracker.refreshPermissions().catch(() => undefined);
    this.busy.set(false);
  }

  protected continue(): void {
    if (this.ready()) {
      this.prefs.update({ permissionsOnboarded: true }).catch(() => undefined);
    }
  }

  protected signOut(): void {
    this.session.signOut().catch(() => undefined);
  }
}
