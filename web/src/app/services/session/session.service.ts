import { Injectable, inject, signal } from '@angular/core';

import { ApiError, toApiError } from '../api/api-error';
import { AppContextService } from '../api/app-context.service';
import { CONTRACT_LIMITS } from '../api/limits';
import { isSessionEnding } from '../api/session-codes';
import { AuthTokenReason, StoredSession } from '../bridge/core-types';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { PreferencesService } from '../preferences.service';
import { startTimer } from '../timers';
import { AuthApi, DeviceInfo, MfaAnswer, SessionOrganisation, SessionUser, SignInAnswer, SignedInResponse } from './auth-api';

export type SessionStatus = 'starting' | 'signed-out' | 'mfa' | 'choose-organisation' | 'signed-in';

export interface Resumable {
  email: string;
  organisationName: string;
}

type Hook = () => unknown;

/** A token counts as fresh while more than this remains. */
export const TOKEN_FRESH_MS = 30_000;
/** The refresh runs this long before expiry ... */
export const REFRESH_AHEAD_MS = 60_000;
/** ... but never sooner than this from now. */
export const REFRESH_MIN_DELAY_MS = 5_000;

/** The user's sign-in: the three-step login, the access token and its renewal, the kept session, sign-out. */
@Injectable({ providedIn: 'root' })
export class SessionService {
  private readonly bridge = inject(TrackerBridge);
  private readonly auth = inject(AuthApi);
  private readonly context = inject(AppContextService);
  private readonly preferences = inject(PreferencesService);

  private readonly statusValue = signal<SessionStatus>('starting');
  private readonly userValue = signal<SessionUser | null>(null);
  private readonly organisationValue = signal<SessionOrganisation | null>(null);
  private readonly deviceIdValue = signal<string | null>(null);
  private readonly mfaEnrolmentValue = signal(false);
  private readonly choicesValue = signal<SessionOrganisation[]>([]);
  private readonly endedReasonValue = signal<string | null>(null);
  private readonly resumableValue = signal<Resumable | null>(null);
  private readonly startupErrorValue = signal<ApiError | null>(null);

  readonly status = this.statusValue.asReadonly();
  readonly user = this.userValue.asReadonly();
  readonly organisation = this.organisationValue.asReadonly();
  readonly deviceId = this.deviceIdValue.asReadonly();
  readonly mfaEnrolmentRequired = this.mfaEnrolmentValue.asReadonly();
  readonly organisationChoices = this.choicesValue.asReadonly();
  readonly endedReason = this.endedReasonValue.asReadonly();
  readonly resumable = this.resumableValue.asReadonly();
  readonly startupError = this.startupErrorValue.asReadonly();

  private accessToken: string | null = null;
  private expiresAt = 0;
  private persist = true;
  private challengeId: string | null = null;
  private selectionToken: string | null = null;
  private refreshing: Promise<string> | null = null;
  /** Counts teardowns, so that an answer that outlived its session is dropped. */
  private generation = 0;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly signInHooks: Hook[] = [];
  private readonly signOutHooks: Hook[] = [];

  constructor() {
    this.bridge.on('auth-token-needed', ({ reason }) => void this.onTokenNeeded(reason));
  }

  onSignIn(hook: Hook): void {
    this.signInHooks.push(hook);
  }

  onSignOut(hook: Hook): void {
    this.signOutHooks.push(hook);
  }

  /** The session now under way; a sign-out moves on to the next one. */
  sessionNumber(): number {
    return this.generation;
  }

  token(): string | null {
    return this.accessToken;
  }

  /** Set by the API client when the organisation starts to require two-step verification. */
  markMfaEnrolmentRequired(): void {
    this.mfaEnrolmentValue.set(true);
  }

  // ---- sign-in

  async restore(): Promise<void> {
    let prefs;
    try {
      prefs = await this.preferences.load();
    } catch {
      prefs = this.preferences.prefs();
    }
    const kept = await this.readKeptSession();
    if (!kept) {
      this.statusValue.set('signed-out');
      return;
    }
    this.resumableValue.set({ email: kept.email, organisationName: kept.organisationName });
    if (!(prefs.rememberMe && prefs.loginAutomatically)) {
      this.statusValue.set('signed-out');
      return;
    }
    try {
      await this.resume();
    } catch (error) {
      this.startupErrorValue.set(toApiError(error));
      if (this.statusValue() !== 'signed-in') {
        this.statusValue.set('signed-out');
      }
    }
  }

  async login(email: string, password: string, remember: boolean): Promise<void> {
    const normalised = email.trim().toLowerCase();
    this.persist = remember;
    this.endedReasonValue.set(null);
    this.startupErrorValue.set(null);
    await this.preferences.update({ rememberMe: remember, lastEmail: remember ? normalised : null });
    const device = await this.deviceInfo();
    await this.handleAnswer(await this.auth.login(normalised, password, device));
  }

  async submitMfa(answer: MfaAnswer): Promise<void> {
    const challengeId = this.challengeId;
    if (!challengeId) {
      throw new ApiError({ status: 401, code: 'MFA_CHALLENGE_INVALID', message: 'No MFA challenge' });
    }
    try {
      await this.handleAnswer(await this.auth.loginMfa(challengeId, answer));
    } catch (error) {
      if (toApiError(error).code === 'MFA_CHALLENGE_INVALID') {
        this.cancel();
      }
      throw error;
    }
  }

  async chooseOrganisation(organisationId: string): Promise<void> {
    const selectionToken = this.selectionToken;
    if (!selectionToken) {
      throw new ApiError({ status: 401, code: 'DESKTOP_SELECTION_INVALID', message: 'No selection' });
    }
    try {
      await this.handleAnswer(await this.auth.chooseOrganisation(selectionToken, organisationId));
    } catch (error) {
      if (toApiError(error).code === 'DESKTOP_SELECTION_INVALID') {
        this.cancel();
      }
      throw error;
    }
  }

  cancel(): void {
    this.challengeId = null;
    this.selectionToken = null;
    this.choicesValue.set([]);
    this.statusValue.set('signed-out');
  }

  async resume(): Promise<void> {
    const kept = await this.readKeptSession();
    if (!kept) {
      this.resumableValue.set(null);
      this.statusValue.set('signed-out');
      throw noKeptSession();
    }
    this.persist = this.preferences.prefs().rememberMe;
    try {
      await this.establish(await this.auth.refresh(kept.refreshToken));
    } catch (error) {
      const apiError = toApiError(error);
      if (isSessionEnding(apiError.code)) {
        await this.teardown(apiError.code);
      } else if (apiError.status === 401) {
        await this.teardown('AUTH_REFRESH_INVALID');
      }
      throw error;
    }
  }

  private async handleAnswer(answer: SignInAnswer): Promise<void> {
    switch (answer.status) {
      case 'signed_in':
        this.challengeId = null;
        this.selectionToken = null;
        await this.establish(answer as SignedInResponse);
        return;
      case 'mfa_required':
        this.challengeId = (answer as { challengeId: string }).challengeId;
        this.statusValue.set('mfa');
        return;
      case 'organisation_required': {
        const choice = answer as { selectionToken: string; organisations: SessionOrganisation[] };
        this.challengeId = null;
        this.selectionToken = choice.selectionToken;
        this.choicesValue.set(choice.organisations ?? []);
        this.statusValue.set('choose-organisation');
        return;
      }
    }
  }

  private async establish(answer: SignedInResponse): Promise<void> {
    await this.apply(answer);
    this.choicesValue.set([]);
    this.endedReasonValue.set(null);
    this.startupErrorValue.set(null);
    this.resumableValue.set({ email: answer.user.email, organisationName: answer.organisation.name });
    this.statusValue.set('signed-in');
    for (const hook of this.signInHooks) {
      try {
        await hook();
      } catch {
        // one hook's failure must not keep the others from running
      }
    }
  }

  private async apply(answer: SignedInResponse): Promise<void> {
    this.accessToken = answer.accessToken;
    this.expiresAt = Date.now() + answer.expiresIn * 1000;
    this.userValue.set(answer.user);
    this.organisationValue.set(answer.organisation);
    this.deviceIdValue.set(answer.deviceId);
    this.mfaEnrolmentValue.set(answer.mfaEnrolmentRequired === true);
    await this.bridge.saveSession(
      {
        refreshToken: answer.refreshToken,
        refreshExpiresAt: answer.refreshExpiresAt,
        email: answer.user.email,
        userId: answer.user.id,
        organisationId: answer.organisation.id,
        organisationName: answer.organisation.name,
        deviceId: answer.deviceId,
      },
      this.persist,
    );
    await this.handTokenToCore();
    this.scheduleRefresh();
  }

  private async handTokenToCore(): Promise<void> {
    const user = this.userValue();
    const organisation = this.organisationValue();
    const deviceId = this.deviceIdValue();
    if (!this.accessToken || !user || !organisation || !deviceId) {
      return;
    }
    await this.bridge.setAuth({
      accessToken: this.accessToken,
      expiresAt: this.expiresAt,
      apiBaseUrl: this.context.coreApiBaseUrl(),
      userId: user.id,
      organisationId: organisation.id,
      deviceId,
    });
  }

  private scheduleRefresh(): void {
    this.cancelRefreshTimer();
    const delay = Math.max(REFRESH_MIN_DELAY_MS, this.expiresAt - Date.now() - REFRESH_AHEAD_MS);
    this.refreshTimer = startTimer(() => {
      this.refreshTimer = null;
      this.refresh().catch(() => undefined);
    }, delay);
  }

  private cancelRefreshTimer(): void {
    if (this.refreshTimer !== null) {
      clearTimeout(this.refreshTimer);
      this.refreshTimer = null;
    }
  }

  private async deviceInfo(): Promise<DeviceInfo> {
    const info = this.context.info() ?? (await this.context.load());
    return {
      installId: info.installId,
      platform: info.platform,
      osVersion: info.osVersion.slice(0, CONTRACT_LIMITS.osVersionMax),
      appVersion: info.version.slice(0, CONTRACT_LIMITS.appVersionMax),
      hostname: info.hostname.slice(0, CONTRACT_LIMITS.hostnameMax),
    };
  }

  // ---- tokens

  /** Every caller during a refresh shares the one in flight. */
  refresh(): Promise<string> {
    this.refreshing ??= this.runRefresh().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  private async runRefresh(): Promise<string> {
    const kept = await this.readKeptSession();
    if (!kept) {
      await this.teardown('AUTH_REFRESH_INVALID');
      throw noKeptSession();
    }
    const generation = this.generation;
    let answer: SignedInResponse;
    try {
      answer = await this.auth.refresh(kept.refreshToken);
    } catch (error) {
      const apiError = toApiError(error);
      if (isSessionEnding(apiError.code) && generation === this.generation) {
        await this.teardown(apiError.code);
      }
      throw apiError;
    }
    // Signed out meanwhile: applying it would hand the token back to the core and keep the session again.
    if (generation !== this.generation) {
      throw new ApiError({ status: 401, code: 'AUTH_TOKEN_MISSING', message: 'Not signed in' });
    }
    await this.apply(answer);
    return answer.accessToken;
  }

  async validToken(): Promise<string> {
    if (this.accessToken && this.expiresAt - Date.now() > TOKEN_FRESH_MS) {
      return this.accessToken;
    }
    return this.refresh();
  }

  private async onTokenNeeded(reason: AuthTokenReason): Promise<void> {
    if (this.statusValue() !== 'signed-in') {
      return;
    }
    try {
      if (reason === 'missing' && this.accessToken && this.expiresAt - Date.now() > TOKEN_FRESH_MS) {
        await this.handTokenToCore();
      } else {
        await this.refresh();
      }
    } catch {
      // the core asks again, and the next call that needs a token refreshes
    }
  }

  // ---- remember-me and sign-out

  async setRemember(remember: boolean): Promise<void> {
    this.persist = remember;
    const kept = await this.readKeptSession();
    if (kept && this.statusValue() === 'signed-in') {
      await this.bridge.saveSession(kept, remember);
    }
  }

  async signOut(): Promise<void> {
    const kept = await this.readKeptSession();
    await this.teardown(null);
    if (kept) {
      await this.auth.logout(kept.refreshToken).catch(() => undefined);
    }
  }

  endSession(code: string): Promise<void> {
    return this.teardown(code);
  }

  private async teardown(reason: string | null): Promise<void> {
    this.generation++;
    this.cancelRefreshTimer();
    await this.bridge.stopTracking('sign-out').catch(() => undefined);
    await this.bridge.clearAuth().catch(() => undefined);
    for (const hook of this.signOutHooks) {
      try {
        await hook();
      } catch {
        // the page must reach "signed-out" whatever a hook does
      }
    }
    await this.bridge.clearSession().catch(() => undefined);
    this.accessToken = null;
    this.expiresAt = 0;
    this.challengeId = null;
    this.selectionToken = null;
    this.userValue.set(null);
    this.organisationValue.set(null);
    this.deviceIdValue.set(null);
    this.resumableValue.set(null);
    this.mfaEnrolmentValue.set(false);
    this.choicesValue.set([]);
    this.endedReasonValue.set(reason);
    this.statusValue.set('signed-out');
  }

  private async readKeptSession(): Promise<StoredSession | null> {
    try {
      return await this.bridge.loadSession();
    } catch {
      return null;
    }
  }
}

function noKeptSession(): ApiError {
  return new ApiError({ status: 401, code: 'AUTH_REFRESH_INVALID', message: 'No kept session' });
}
