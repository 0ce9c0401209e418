import { Injectable, Injector, effect, inject, untracked } from '@angular/core';

import { TrackerBridge } from '../bridge/tracker-bridge';
import { TrackerService } from './tracker.service';

export const FIRST_UPDATE_CHECK_MS = 60_000;
export const UPDATE_CHECK_PERIOD_MS = 14_400_000;

/** Looks for updates on a schedule and installs one only while nothing is tracked. */
@Injectable({ providedIn: 'root' })
export class AutoUpdateService {
  private readonly bridge = inject(TrackerBridge);
  private readonly tracker = inject(TrackerService);
  private readonly injector = inject(Injector);

  pending = false;
  installing = false;
  private watching = false;
  private firstCheck: ReturnType<typeof setTimeout> | null = null;
  private period: ReturnType<typeof setInterval> | null = null;

  start(): void {
    this.stop();
    this.watchTracking();
    // Both start now: checks fall 60 s, 4 h, 8 h ... after the start.
    this.firstCheck = setTimeout(() => {
      this.firstCheck = null;
      void this.check();
    }, FIRST_UPDATE_CHECK_MS);
    this.period = setInterval(() => void this.check(), UPDATE_CHECK_PERIOD_MS);
  }

  stop(): void {
    if (this.firstCheck !== null) {
      clearTimeout(this.firstCheck);
      this.firstCheck = null;
    }
    if (this.period !== null) {
      clearInterval(this.period);
      this.period = null;
    }
    this.pending = false;
  }

  async check(): Promise<void> {
    if (this.installing) {
      return;
    }
    try {
      this.pending = (await this.bridge.checkForUpdate()).available;
    } catch {
      return;
    }
    await this.installIfIdle();
  }

  watchTracking(): void {
    if (this.watching) {
      return;
    }
    this.watching = true;
    effect(
      () => {
        if (!this.tracker.running()) {
          untracked(() => void this.installIfIdle());
        }
      },
      { injector: this.injector },
    );
  }

  async installIfIdle(): Promise<void> {
    if (!this.pending || this.installing || this.tracker.running()) {
      return;
    }
    this.installing = true;
    try {
      await this.bridge.installUpdate();
    } catch {
      // the next check finds the update again
    } finally {
      this.pending = false;
      this.installing = false;
    }
  }
}
