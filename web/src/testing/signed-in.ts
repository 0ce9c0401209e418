import { TestBed } from '@angular/core/testing';

import { ApiTransport } from '../app/services/api/api-transport';
import { TrackerBridge } from '../app/services/bridge/tracker-bridge';
import { SignedInResponse } from '../app/services/session/auth-api';
import { SessionService } from '../app/services/session/session.service';
import { FakeCore, fakeCore } from './fake-core';
import { FakeTransport } from './fake-transport';

export function signedInAnswer(userId = 'u1', organisationId = 'o1', extra: Partial<SignedInResponse> = {}): SignedInResponse {
  return {
    accessToken: `at-${userId}`,
    expiresIn: 3600,
    refreshToken: `rt-${userId}`,
    refreshExpiresAt: '2027-01-01T00:00:00Z',
    user: {
      id: userId,
      email: `${userId}@velmora.test`,
      name: userId,
      avatarUrl: null,
      systemRole: 'USER',
      minimizeToTray: false,
      hideTrayNotifications: true,
    },
    organisation: { id: organisationId, name: organisationId },
    deviceId: 'd1',
    mfaEnrolmentRequired: false,
    ...extra,
  };
}

/** A page with the fake core and web service; `signIn` runs a real password sign-in against them. */
export function world(core: FakeCore = fakeCore(), web = new FakeTransport()) {
  TestBed.configureTestingModule({
    providers: [
      { provide: TrackerBridge, useValue: core.bridge },
      { provide: ApiTransport, useValue: web },
    ],
  });
  const session = TestBed.inject(SessionService);
  return {
    core,
    web,
    session,
    async signIn(userId = 'u1', organisationId = 'o1', extra: Partial<SignedInResponse> = {}) {
      web.on('POST /auth/desktop/login', () => ({ status: 'signed_in', ...signedInAnswer(userId, organisationId, extra) }));
      web.on('POST /auth/desktop/logout', () => null);
      await session.login(`${userId}@velmora.test`, 'pw', true);
    },
  };
}

/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
