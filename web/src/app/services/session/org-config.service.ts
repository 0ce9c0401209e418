import { Injectable, computed, inject, signal } from '@angular/core';

import { ApiClient } from '../api/api-client';
import { AppContextService } from '../api/app-context.service';
import { TrackerSettings } from '../bridge/core-types';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { compareVersions } from '../compare-versions';

export interface DesktopConfig extends TrackerSettings {
  taskReminderMinutes: number | null;
  selfDeleteWindowDays: number;
}

/** Only the tracker settings go to the core. */
export function toTrackerSettings(config: DesktopConfig): TrackerSettings {
  return {
    captureIntervalMinMinutes: config.captureIntervalMinMinutes,
    captureIntervalMaxMinutes: config.captureIntervalMaxMinutes,
    minActivityThreshold: config.minActivityThreshold,
    captureAllMonitors: config.captureAllMonitors,
    blurScreenshots: config.blurScreenshots,
    minSupportedVersion: config.minSupportedVersion,
    configVersion: config.configVersion,
  };
}

/** The organisation's tracker configuration, and whether this version is still supported. */
@Injectable({ providedIn: 'root' })
export class OrgConfigService {
  private readonly api = inject(ApiClient);
  private readonly bridge = inject(TrackerBridge);
  private readonly context = inject(AppContextService);

  private readonly configValue = signal<DesktopConfig | null>(null);
  private readonly minVersionValue = signal<string | null>(null);
  /** Moves on at every reset, so an answer for a session that has ended is dropped. */
  private generation = 0;

  readonly config = this.configValue.asReadonly();
  readonly minSupportedVersion = this.minVersionValue.asReadonly();
  readonly updateRequired = computed(() => {
    const minimum = this.minVersionValue();
    const version = this.context.version();
    return !!minimum && !!version && compareVersions(version, minimum) < 0;
  });

  async load(): Promise<DesktopConfig> {
    const generation = this.generation;
    const config = await this.api.get<DesktopConfig>(this.api.org('/desktop/config'));
    if (generation !== this.generation) {
      return config;
    }
    this.configValue.set(config);
    this.minVersionValue.set(config.minSupportedVersion ?? null);
    await this.bridge.updateTrackerSettings(toTrackerSettings(config)).catch(() => undefined);
    return config;
  }

  async ensure(): Promise<DesktopConfig> {
    return this.configValue() ?? this.load();
  }

  setMinSupportedVersion(version: string | null): void {
    this.minVersionValue.set(version);
  }

  reset(): void {
    this.generation++;
    this.configValue.set(null);
    this.minVersionValue.set(null);
  }
}
