import { Injectable, computed, inject, signal } from '@angular/core';

import { ApiClient } from '../api/api-client';
import { ApiError, NETWORK_ERROR_MESSAGE, toApiError } from '../api/api-error';
import { TrackingConsent } from '../bridge/core-types';
import { PreferencesService } from '../preferences.service';
import { SessionService } from './session.service';

export interface ConsentStatus {
  version: string;
  accepted: boolean;
  acceptedAt: string | null;
}

export type ConsentLoadState = 'idle' | 'loading' | 'ready' | 'error';

export function consentKey(userId: string, organisationId: string): string {
  return `${userId}:${organisationId}`;
}

export function isConsentRecord(value: unknown): value is TrackingConsent {
  if (typeof value !== 'object' || value === null) {
    return false;
  }
  const record = value as Record<string, unknown>;
  return typeof record['version'] === 'string' && typeof record['acceptedAt'] === 'string';
}

/** Whether the signed-in user accepted the organisation's tracking notice, with a local copy for offline starts. */
@Injectable({ providedIn: 'root' })
export class ConsentService {
  private readonly api = inject(ApiClient);
  private readonly session = inject(SessionService);
  private readonly preferences = inject(PreferencesService);

  private readonly answer = signal<{ key: string; status: ConsentStatus } | null>(null);
  private readonly loadStateValue = signal<ConsentLoadState>('idle');
  /** The key whose status could not be read: reading it again does not hide the notice behind the loading screen. */
  private readonly failedKey = signal<string | null>(null);
  private inflight: { key: string; done: Promise<void> } | null = null;

  readonly loadState = this.loadStateValue.asReadonly();
  readonly key = computed(() => {
    const user = this.session.user();
    const organisation = this.session.organisation();
    return user && organisation ? consentKey(user.id, organisation.id) : null;
  });
  readonly current = computed(() => {
    const answer = this.answer();
    return answer && answer.key === this.key() ? answer.status : null;
  });
  readonly cached = computed<TrackingConsent | null>(() => {
    const key = this.key();
    const stored = key === null ? undefined : this.preferences.prefs().consents[key];
    return isConsentRecord(stored) ? { version: stored.version, acceptedAt: stored.acceptedAt } : null;
  });
  /** The web service's answer, when there is one, wins over the local copy. */
  readonly record = computed<TrackingConsent | null>(() => {
    const current = this.current();
    if (current) {
      return current.accepted && current.acceptedAt ? { version: current.version, acceptedAt: current.acceptedAt } : null;
    }
    return this.cached();
  });
  readonly given = computed(() => this.record() !== null);
  readonly pending = computed(
    () => this.loadStateValue() === 'loading' && !this.current() && !this.cached() && this.failedKey() !== this.key(),
  );

  /** A load already under way for the same user and organisation is shared, not repeated. */
  load(): Promise<void> {
    const key = this.key();
    if (key === null) {
      return Promise.resolve();
    }
    if (this.inflight?.key === key) {
      return this.inflight.done;
    }
    const done = this.fetch(key).finally(() => {
      if (this.inflight?.done === done) {
        this.inflight = null;
      }
    });
    this.inflight = { key, done };
    return done;
  }

  private async fetch(key: string): Promise<void> {
    this.loadStateValue.set('loading');
    try {
      const status = await this.api.get<ConsentStatus>(this.api.org('/me/consent'));
      if (this.key() !== key) {
        return;
      }
      this.keep(key, status);
    } catch {
      if (this.key() === key) {
        this.failedKey.set(key);
        this.loadStateValue.set('error');
      }
    }
  }

  async accept(): Promise<void> {
    const key = this.key();
    if (key === null) {
      return;
    }
    if (!this.current()) {
      await this.load();
    }
    const version = this.current()?.version;
    if (!version) {
      throw new ApiError({ status: 0, code: 'NETWORK_ERROR', message: NETWORK_ERROR_MESSAGE });
    }
    try {
      const status = await this.api.post<ConsentStatus>(this.api.org('/me/consent'), { version });
      if (this.key() === key) {
        this.keep(key, status);
      }
    } catch (error) {
      if (toApiError(error).code === 'CONSENT_VERSION_OUTDATED') {
        await this.load();
      }
      throw error;
    }
  }

  reset(): void {
    this.inflight = null;
    this.answer.set(null);
    this.failedKey.set(null);
    this.loadStateValue.set('idle');
  }

  private keep(key: string, status: ConsentStatus): void {
    this.answer.set({ key, status });
    this.loadStateValue.set('ready');
    this.syncStoredCopy(key, status).catch(() => undefined);
  }

  private async syncStoredCopy(key: string, status: ConsentStatus): Promise<void> {
    const consents: Record<string, unknown> = { ...this.preferences.prefs().consents };
    if (status.accepted && status.acceptedAt) {
      const stored = consents[key];
      if (isConsentRecord(stored) && stored.version === status.version && stored.acceptedAt === status.acceptedAt) {
        return;
      }
      consents[key] = { version: status.version, acceptedAt: status.acceptedAt };
    } else {
      if (!(key in consents)) {
        return;
      }
      delete consents[key];
    }
    await this.preferences.update({ consents: consents as Record<string, TrackingConsent> });
  }
}
