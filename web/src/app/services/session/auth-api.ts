import { Injectable, inject } from '@angular/core';

import { ApiTransport } from '../api/api-transport';

export interface SessionUser {
  id: string;
  email: string;
  name: string;
  avatarUrl: string | null;
  systemRole: string;
  minimizeToTray: boolean;
  hideTrayNotifications: boolean;
}

export interface SessionOrganisation {
  id: string;
  name: string;
}

export interface DeviceInfo {
  installId: string;
  platform: string;
  osVersion: string;
  appVersion: string;
  hostname: string;
}

export interface SignedInResponse {
  accessToken: string;
  /** Seconds. */
  expiresIn: number;
  refreshToken: string;
  /** Stored as given. */
  refreshExpiresAt: string;
  user: SessionUser;
  organisation: SessionOrganisation;
  deviceId: string;
  mfaEnrolmentRequired: boolean;
}

export type SignInAnswer =
  | ({ status: 'signed_in' } & SignedInResponse)
  | { status: 'mfa_required'; challengeId: string }
  | { status: 'organisation_required'; selectionToken: string; organisations: SessionOrganisation[] }
  | { status: string };

export type MfaAnswer = { code: string } | { recoveryCode: string };

/** The desktop sign-in calls; none of them carries an access token. */
@Injectable({ providedIn: 'root' })
export class AuthApi {
  private readonly transport = inject(ApiTransport);

  login(email: string, password: string, device: DeviceInfo): Promise<SignInAnswer> {
    return this.transport.request('POST', '/auth/desktop/login', { body: { email, password, device } });
  }

  loginMfa(challengeId: string, answer: MfaAnswer): Promise<SignInAnswer> {
    return this.transport.request('POST', '/auth/desktop/login/mfa', { body: { challengeId, ...answer } });
  }

  chooseOrganisation(selectionToken: string, organisationId: string): Promise<SignInAnswer> {
    return this.transport.request('POST', '/auth/desktop/login/organisation', { body: { selectionToken, organisationId } });
  }

  refresh(refreshToken: string): Promise<SignedInResponse> {
    return this.transport.request('POST', '/auth/desktop/refresh', { body: { refreshToken } });
  }

  logout(refreshToken: string): Promise<unknown> {
    return this.transport.request('POST', '/auth/desktop/logout', { body: { refreshToken } });
  }
}
