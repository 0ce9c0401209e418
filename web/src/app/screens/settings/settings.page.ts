import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { RouterLink } from '@angular/router';

import { DEFAULT_PREFERENCES, DesktopPreferences, PreferencesPatch } from '../../services/bridge/core-types';
import { AppFlowService } from '../../services/flow/app-flow.service';
import { PreferencesService, USER_PREFERENCE_KEYS } from '../../services/preferences.service';
import { OrgConfigService } from '../../services/session/org-config.service';
import { SessionService } from '../../services/session/session.service';
import { UsersApi } from '../../services/tracking/projects.store';
import { AutofocusDirective } from '../../shared/autofocus.directive';
import { reminderOptions } from '../../shared/reminder-options';

type SwitchKey = 'rememberMe' | 'loginAutomatically' | 'startOnLogin' | 'minimizeToTray' | 'hideCaptureNotifications';

const GROUPS: readonly { name: string; switches: readonly { key: SwitchKey; label: string; hint: string }[] }[] = [
  {
    name: 'Signing in',
    switches: [
      { key: 'rememberMe', label: 'Remember me', hint: 'Keep me signed in on this computer (in the system keychain).' },
      { key: 'loginAutomatically', label: 'Login automatically', hint: 'Sign in without asking when Velmora starts.' },
      { key: 'startOnLogin', label: 'Start on login', hint: 'Open Velmora when you log in to your computer.' },
    ],
  },
  {
    name: 'Window and notifications',
    switches: [
      { key: 'minimizeToTray', label: 'Minimise to tray', hint: 'Closing the window keeps Velmora running in the tray.' },
      { key: 'hideCaptureNotifications', label: 'Hide capture notifications', hint: 'No preview after each screenshot.' },
    ],
  },
];

/** The local save failed: nothing changed anywhere. */
export const NOT_SAVED_TEXT = "Couldn't save your settings. Nothing was saved; try again.";
/** The preferences were stored and the kept session, on this computer too, was not saved again. */
export const KEYCHAIN_NOT_SAVED_TEXT = "Couldn't save this in the system keychain on this computer. Try again.";
/** The preferences were stored and the account was not reached. */
export const ACCOUNT_NOT_SAVED_TEXT = "Couldn't save to your account. It's saved on this computer; try again when you're online.";

@Component({
  selector: 'vl-settings-page',
  imports: [AutofocusDirective, RouterLink],
  template: `
    <main class="vl-screen">
      <header class="vl-screen__header">
        <a class="vl-btn vl-btn--ghost vl-btn--sm" routerLink="/main" aria-label="Back to the main window">← Back</a>
        <h1 tabindex="-1" vlAutofocus>Settings</h1>
      </header>
      <div class="vl-screen__body">
        @for (group of groups; track group.name) {
          <fieldset class="vl-card st__group">
            <legend class="vl-label st__legend">{{ group.name }}</legend>
            @for (item of group.switches; track item.key) {
              <label class="vl-check">
                <input
                  type="checkbox"
                  [checked]="checked(item.key)"
                  [disabled]="item.key === 'loginAutomatically' && !prefs().rememberMe"
                  (change)="set(item.key, $event)"
                />
                <span>{{ item.label }}<br /><span class="vl-hint">{{ item.hint }}</span></span>
              </label>
            }
          </fieldset>
        }
        <div class="vl-card vl-field">
          <label class="vl-label" for="st-reminder">Ask what I'm working on</label>
          <select id="st-reminder" class="vl-select" (change)="setReminder($event)">
            @for (option of options; track option.minutes) {
              <option [value]="option.minutes" [selected]="option.minutes === reminder()">{{ option.label }}</option>
            }
          </select>
          @if (prefs().taskReminderMinutes === null) {
            <p class="vl-hint">Your organisation's default.</p>
          }
        </div>
      </div>
      <div class="vl-screen__footer">
        <!-- Next to the button rather than under the body's fold, so the outcome of a change is seen. -->
        <div class="st__status" role="status" aria-live="polite">
          @if (error(); as text) {
            <p class="vl-field-error">{{ text }}</p>
          } @else if (saved()) {
            <p class="vl-muted vl-small">Saved.</p>
          }
        </div>
        <button class="vl-btn" type="button" [disabled]="busy()" (click)="restoreDefaults()">Restore defaults</button>
      </div>
    </main>
  `,
  styles: `
    .st__group {
      display: flex;
      flex-direction: column;
      gap: var(--vl-space-12);
      margin: 0;
    }
    .st__legend {
      padding: 0 var(--space-4);
    }
    .st__status {
      flex: 1 1 auto;
      min-width: 0;
      min-height: 1.5em;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class SettingsPage {
  private readonly preferences = inject(PreferencesService);
  private readonly session = inject(SessionService);
  private readonly users = inject(UsersApi);
  private readonly orgConfig = inject(OrgConfigService);
  private readonly flow = inject(AppFlowService);
  protected readonly groups = GROUPS;
  protected readonly options = reminderOptions;

  protected readonly busy = signal(false);
  protected readonly saved = signal(false);
  protected readonly error = signal<string | null>(null);
  protected readonly prefs = this.preferences.prefs;
  protected readonly reminder = this.flow.reminderMinutes;

  protected checked(key: SwitchKey): boolean {
    const prefs = this.prefs();
    return key === 'loginAutomatically' ? prefs.rememberMe && prefs.loginAutomatically : prefs[key];
  }

  protected set(key: SwitchKey, event: Event): Promise<void> {
    const box = event.target as HTMLInputElement;
    const checked = box.checked;
    const patch: PreferencesPatch = { [key]: checked };
    if (key === 'rememberMe' && !checked) {
      patch.loginAutomatically = false;
    }
    return this.apply(patch, () => (box.checked = this.checked(key)));
  }

  protected setReminder(event: Event): Promise<void> {
    const select = event.target as HTMLSelectElement;
    const minutes = Number(select.value) as DesktopPreferences['taskReminderMinutes'];
    const followsOrganisation = minutes === this.orgConfig.config()?.taskReminderMinutes;
    return this.apply({ taskReminderMinutes: followsOrganisation ? null : minutes }, () => {
      // A period outside the list marks no entry, and the select then shows its first.
      select.selectedIndex = Math.max(0, this.options.findIndex((option) => option.minutes === this.reminder()));
    });
  }

  protected restoreDefaults(): Promise<void> {
    const patch: Record<string, unknown> = {};
    for (const key of USER_PREFERENCE_KEYS) {
      patch[key] = DEFAULT_PREFERENCES[key];
    }
    return this.apply(patch as PreferencesPatch);
  }

  /**
   * `showStored` puts the control the user changed back to the stored value when the core
   * refuses the change: its binding did not change, so the view would not redraw it.
   */
  private async apply(patch: PreferencesPatch, showStored?: () => void): Promise<void> {
    this.busy.set(true);
    this.saved.set(false);
    this.error.set(null);
    const before = this.preferences.prefs();
    try {
      await this.preferences.update(patch);
    } catch {
      showStored?.();
      this.error.set(NOT_SAVED_TEXT);
      this.busy.set(false);
      return;
    }
    try {
      if (typeof patch.rememberMe === 'boolean' && patch.rememberMe !== before.rememberMe) {
        await this.session.setRemember(patch.rememberMe);
      }
    } catch {
      this.error.set(KEYCHAIN_NOT_SAVED_TEXT);
      this.busy.set(false);
      return;
    }
    try {
      await this.users.updateMe({
        minimizeToTray: changed(patch.minimizeToTray, before.minimizeToTray),
        hideCaptureNotifications: changed(patch.hideCaptureNotifications, before.hideCaptureNotifications),
      });
      this.saved.set(true);
    } catch {
      this.error.set(ACCOUNT_NOT_SAVED_TEXT);
    } finally {
      this.busy.set(false);
    }
  }
}

function changed(value: boolean | null | undefined, before: boolean): boolean | undefined {
  return typeof value === 'boolean' && value !== before ? value : undefined;
}
