import { Injectable, inject } from '@angular/core';

import { ApiClient } from '../api/api-client';
import { AppContextService } from '../api/app-context.service';
import { OrgConfigService } from '../session/org-config.service';
import { TrackerService } from './tracker.service';

export const HEARTBEAT_PERIOD_MS = 300_000;

export interface HeartbeatAnswer {
  minSupportedVersion: string;
  updateRequired: boolean;
  configVersion: string;
}

/** Tells the web service the agent is alive; learns of required updates and configuration changes. */
@Injectable({ providedIn: 'root' })
export class HeartbeatService {
  private readonly api = inject(ApiClient);
  private readonly context = inject(AppContextService);
  private readonly orgConfig = inject(OrgConfigService);
  private readonly tracker = inject(TrackerService);
  private timer: ReturnType<typeof setInterval> | null = null;

  start(): void {
    this.stop();
    this.beat().catch(() => undefined);
    this.timer = setInterval(() => this.beat().catch(() => undefined), HEARTBEAT_PERIOD_MS);
  }

  stop(): void {
    if (this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }

  async beat(): Promise<void> {
    const info = this.context.info();
    const body: Record<string, unknown> = { appVersion: info?.version ?? '' };
    if (info) {
      body['platform'] = info.platform;
      body['osVersion'] = info.osVersion;
    }
    body['tracking'] = this.tracker.running();
    const answer = await this.api.post<HeartbeatAnswer>(this.api.org('/desktop/heartbeat'), body);
    this.orgConfig.setMinSupportedVersion(answer.minSupportedVersion ?? null);
    if (answer.updateRequired) {
      if (this.tracker.running()) {
        await this.tracker.stop('update-required');
      }
      return;
    }
    const held = this.orgConfig.config();
    if (!held || held.configVersion !== answer.configVersion) {
      await this.orgConfig.load();
    }
  }
}
