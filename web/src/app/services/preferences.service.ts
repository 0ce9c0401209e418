import { Injectable, inject, signal } from '@angular/core';

import { DEFAULT_PREFERENCES, DesktopPreferences, PreferencesPatch } from './bridge/core-types';
import { TrackerBridge } from './bridge/tracker-bridge';

/** The preferences the user sets on the settings screen, which "Restore defaults" puts back. */
export const USER_PREFERENCE_KEYS = [
  'rememberMe',
  'loginAutomatically',
  'startOnLogin',
  'minimizeToTray',
  'hideCaptureNotifications',
  'taskReminderMinutes',
] as const satisfies readonly (keyof DesktopPreferences)[];

/** Mirrors the core's preferences so screens read them at once; every write goes through `update`. */
@Injectable({ providedIn: 'root' })
export class PreferencesService {
  private readonly bridge = inject(TrackerBridge);
  private readonly current = signal<DesktopPreferences>(DEFAULT_PREFERENCES);
  private firstLoad: Promise<DesktopPreferences> | null = null;

  readonly prefs = this.current.asReadonly();

  constructor() {
    // Changes made by the core, or by another caller, show at once.
    this.bridge.on('preferences', (prefs) => this.current.set(prefs));
  }

  /** Asks the core once; later calls share that first answer, success or failure. */
  load(): Promise<DesktopPreferences> {
    this.firstLoad ??= this.bridge.getPreferences().then((prefs) => {
      this.current.set(prefs);
      return prefs;
    });
    return this.firstLoad;
  }

  async update(patch: PreferencesPatch): Promise<DesktopPreferences> {
    const prefs = await this.bridge.updatePreferences(patch);
    this.current.set(prefs);
    return prefs;
  }
}
