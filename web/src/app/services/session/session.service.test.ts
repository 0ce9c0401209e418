import { TestBed } from '@angular/core/testing';

import { FakeCore, fakeCore } from '../../../testing/fake-core';
import { FakeTransport, apiError } from '../../../testing/fake-transport';
import { ApiClient } from '../api/api-client';
import { ApiTransport } from '../api/api-transport';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { SignedInResponse } from './auth-api';
import { SessionService } from './session.service';

const LOGIN = 'POST /auth/desktop/login';
const MFA = 'POST /auth/desktop/login/mfa';
const REFRESH = 'POST /auth/desktop/refresh';
const LOGOUT = 'POST /auth/desktop/logout';

let issued = 0;
function signedIn(expiresIn = 3600, extra: Partial<SignedInResponse> = {}): SignedInResponse {
  issued++;
  return {
    accessToken: `at-${issued}`,
    expiresIn,
    refreshToken: `rt-${issued}`,
    refreshExpiresAt: '2027-01-01T00:00:00Z',
    user: {
      id: 'u1',
      email: 'ada@velmora.test',
      name: 'Ada',
      avatarUrl: null,
      systemRole: 'USER',
      minimizeToTray: true,
      hideTrayNotifications: false,
    },
    organisation: { id: 'o1', name: 'Acme' },
    deviceId: 'd1',
    mfaEnrolmentRequired: false,
    ...extra,
  };
}

function setUp(core: FakeCore = fakeCore(), web = new FakeTransport()) {
  TestBed.configureTestingModule({
    providers: [
      { provide: TrackerBridge, useValue: core.bridge },
      { provide: ApiTransport, useValue: web },
    ],
  });
  return { core, web, session: TestBed.inject(SessionService), api: TestBed.inject(ApiClient) };
}

async function signedInSession(expiresIn = 3600) {
  const t = setUp();
  t.web.on(LOGIN, () => ({ status: 'signed_in', ...signedIn(expiresIn) }));
  await t.session.login('ada@velmora.test', 'pw', true);
  t.core.log.length = 0;
  t.web.calls.length = 0;
  return t;
}

beforeEach(() => {
  issued = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe('SessionService sign-in', () => {
  it('sends the email trimmed and in lower case, keeps it only when remembering, and hands the token to the core', async () => {
    for (const remember of [true, false]) {
      TestBed.resetTestingModule();
      issued = 0;
      const { core, web, session } = setUp();
      web.on(LOGIN, () => ({ status: 'signed_in', ...signedIn() }));
      const hooks: string[] = [];
      session.onSignIn(() => hooks.push('first'));
      session.onSignIn(() => hooks.push('second'));

      await session.login('  Ada@Velmora.TEST ', 'pw', remember);

      expect(web.calls[0].body).toMatchObject({
        email: 'ada@velmora.test',
        device: { installId: 'install-0001', platform: 'LINUX', appVersion: '2.0.4', hostname: 'workstation' },
      });
      expect((web.calls[0].body as { device: { osVersion: string } }).device.osVersion).toHaveLength(80);
      expect(core.prefs.lastEmail).toBe(remember ? 'ada@velmora.test' : null);
      expect(core.session).toMatchObject({ refreshToken: 'rt-1', email: 'ada@velmora.test', organisationName: 'Acme' });
      expect(core.log).toContain(`saveSession:rt-1:${remember}`);
      expect(core.auth).toMatchObject({ accessToken: 'at-1', apiBaseUrl: 'https://api.test/api/v1', userId: 'u1', organisationId: 'o1', deviceId: 'd1' });
      expect([session.status(), session.resumable(), hooks]).toEqual([
        'signed-in',
        { email: 'ada@velmora.test', organisationName: 'Acme' },
        ['first', 'second'],
      ]);
    }
  });

  it('goes through the two-step code and the choice of organisation', async () => {
    const { web, session } = setUp();
    web
      .on(LOGIN, () => ({ status: 'mfa_required', challengeId: 'c1' }))
      .on(MFA, (call) => {
        if ((call.body as { code?: string }).code !== '123456') {
          throw apiError(401, 'MFA_CODE_INVALID');
        }
        return { status: 'organisation_required', selectionToken: 's1', organisations: [{ id: 'o1', name: 'Acme' }] };
      })
      .on('POST /auth/desktop/login/organisation', () => ({ status: 'signed_in', ...signedIn() }));

    await session.login('ada@velmora.test', 'pw', true);
    expect(session.status()).toBe('mfa');
    await expect(session.submitMfa({ code: '000000' })).rejects.toMatchObject({ code: 'MFA_CODE_INVALID' });
    expect(session.status()).toBe('mfa');
    await session.submitMfa({ code: '123456' });
    expect([session.status(), session.organisationChoices()]).toEqual(['choose-organisation', [{ id: 'o1', name: 'Acme' }]]);
    await session.chooseOrganisation('o1');
    expect([session.status(), session.organisationChoices()]).toEqual(['signed-in', []]);
    expect(web.calls.map((c) => c.body)).toContainEqual({ selectionToken: 's1', organisationId: 'o1' });
  });

  it('an expired challenge or selection returns to signed-out; without one nothing is sent', async () => {
    const { web, session } = setUp();
    await expect(session.submitMfa({ code: '1' })).rejects.toMatchObject({ status: 401, code: 'MFA_CHALLENGE_INVALID', message: 'No MFA challenge' });
    await expect(session.chooseOrganisation('o1')).rejects.toMatchObject({ code: 'DESKTOP_SELECTION_INVALID', message: 'No selection' });
    expect(web.calls).toEqual([]);

    web.on(LOGIN, () => ({ status: 'mfa_required', challengeId: 'c1' })).on(MFA, () => {
      throw apiError(401, 'MFA_CHALLENGE_INVALID');
    });
    await session.login('ada@velmora.test', 'pw', true);
    await expect(session.submitMfa({ recoveryCode: 'r' })).rejects.toMatchObject({ code: 'MFA_CHALLENGE_INVALID' });
    expect(session.status()).toBe('signed-out');
  });
});

describe('SessionService tokens', () => {
  const schedules: [number, number][] = [
    [3600, 3540_000], // an hour: one minute before expiry
    [30, 5_000], // 30 s: never sooner than 5 s
    [10 ** 9, 2 ** 31 - 1], // beyond what a browser timer holds: clamped
  ];
  for (const [expiresIn, due] of schedules) {
    it(`refreshes a token of ${expiresIn} s after ${due} ms`, async () => {
      vi.useFakeTimers();
      const { web } = await signedInSession(expiresIn);
      web.on(REFRESH, () => signedIn(expiresIn));
      await vi.advanceTimersByTimeAsync(due - 1);
      expect(web.paths()).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(web.paths()).toEqual([REFRESH]);
    });
  }

  it('three calls that need a refresh at once share one refresh and are each repeated once', async () => {
    const { web, api, core } = await signedInSession();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    web.on(REFRESH, async () => (await gate, signedIn()));
    web.on('GET /organisations/o1/me/projects', (call) => {
      if (call.token === 'at-1') {
        throw apiError(401, 'AUTH_TOKEN_EXPIRED');
      }
      return [call.token];
    });
    const calls = [1, 2, 3].map(() => api.get(api.org('me/projects')));
    await new Promise((r) => setTimeout(r, 0));
    release();
    expect(await Promise.all(calls)).toEqual([['at-2'], ['at-2'], ['at-2']]);
    expect(web.paths().filter((p) => p === REFRESH)).toHaveLength(1);
    expect(web.paths().filter((p) => p.startsWith('GET'))).toHaveLength(6);
    expect(core.log).toContain('setAuth:at-2');
  });

  it('a call refused again after the refresh reaches the caller without another refresh', async () => {
    const { web, api } = await signedInSession();
    web.on(REFRESH, () => signedIn());
    web.on('GET /organisations/o1/desktop/config', () => {
      throw apiError(401, 'AUTH_TOKEN_EXPIRED');
    });
    await expect(api.get(api.org('/desktop/config'))).rejects.toMatchObject({ code: 'AUTH_TOKEN_EXPIRED' });
    expect(web.paths()).toEqual(['GET /organisations/o1/desktop/config', REFRESH, 'GET /organisations/o1/desktop/config']);
  });

  it('a 401 outside the token codes and other failures pass on without a refresh', async () => {
    const { web, api, session } = await signedInSession();
    for (const error of [apiError(401, 'UNKNOWN'), apiError(500, 'INTERNAL'), apiError(0, 'NETWORK_ERROR')]) {
      web.on('GET /organisations/o1/me/consent', () => {
        throw error;
      });
      await expect(api.get(api.org('/me/consent'))).rejects.toBe(error);
    }
    expect(web.paths()).not.toContain(REFRESH);
    expect(session.status()).toBe('signed-in');
  });

  it('a session-ending code tears the session down before the caller sees it', async () => {
    const { web, api, session, core } = await signedInSession();
    web.on('GET /organisations/o1/me/projects', () => {
      expect(core.log).toEqual([]);
      throw apiError(401, 'DEVICE_REVOKED');
    });
    await expect(api.get(api.org('/me/projects'))).rejects.toMatchObject({ code: 'DEVICE_REVOKED' });
    expect(core.log).toEqual(['stopTracking:sign-out', 'clearAuth', 'clearSession']);
    expect([session.status(), session.endedReason(), session.token(), session.user()]).toEqual(['signed-out', 'DEVICE_REVOKED', null, null]);
    expect(() => api.org('/me/projects')).toThrow(expect.objectContaining({ code: 'AUTH_TOKEN_MISSING', message: 'Not signed in' }));
  });

  it('a 403 MFA_ENROLMENT_REQUIRED marks the session for the gate', async () => {
    const { web, api, session } = await signedInSession();
    web.on('GET /organisations/o1/me/projects', () => {
      throw apiError(403, 'MFA_ENROLMENT_REQUIRED');
    });
    await expect(api.get(api.org('/me/projects'))).rejects.toMatchObject({ code: 'MFA_ENROLMENT_REQUIRED' });
    expect([session.status(), session.mfaEnrolmentRequired()]).toEqual(['signed-in', true]);
  });

  it('a refresh refused as reused signs out; one that cannot reach the service stays signed in', async () => {
    const { web, session, core } = await signedInSession();
    web.on(REFRESH, () => {
      throw apiError(0, 'NETWORK_ERROR');
    });
    await expect(session.refresh()).rejects.toMatchObject({ code: 'NETWORK_ERROR' });
    expect(session.status()).toBe('signed-in');
    web.on(REFRESH, () => {
      throw apiError(401, 'AUTH_REFRESH_REUSED');
    });
    await expect(session.refresh()).rejects.toMatchObject({ code: 'AUTH_REFRESH_REUSED' });
    expect([session.status(), session.endedReason(), core.session, core.auth]).toEqual(['signed-out', 'AUTH_REFRESH_REUSED', null, null]);
    expect(core.log).toContain('stopTracking:sign-out');
  });

  it('a refresh answered after the user signed out is dropped', async () => {
    const { web, session, core } = await signedInSession();
    let answer!: (value: SignedInResponse) => void;
    web.on(REFRESH, () => new Promise<SignedInResponse>((r) => (answer = r)));
    web.on(LOGOUT, () => null);
    const refreshing = session.refresh();
    await new Promise((r) => setTimeout(r, 0));
    await session.signOut();
    answer(signedIn());
    await expect(refreshing).rejects.toMatchObject({ code: 'AUTH_TOKEN_MISSING' });
    expect([session.status(), session.token(), session.user(), core.session, core.auth]).toEqual(['signed-out', null, null, null, null]);
  });

  it('answers the core: a fresh token again for "missing", a refresh for "expiring"', async () => {
    const { web, core } = await signedInSession(600);
    web.on(REFRESH, () => signedIn());
    core.bridge.emit('auth-token-needed', { reason: 'missing' });
    await new Promise((r) => setTimeout(r, 0));
    expect([core.log, web.calls]).toEqual([['setAuth:at-1'], []]);
    core.bridge.emit('auth-token-needed', { reason: 'expiring' });
    await new Promise((r) => setTimeout(r, 0));
    expect(web.paths()).toEqual([REFRESH]);
    expect(core.auth?.accessToken).toBe('at-2');
  });
});

describe('SessionService start and sign-out', () => {
  const kept = {
    refreshToken: 'rt-kept',
    refreshExpiresAt: '2027-01-01T00:00:00Z',
    email: 'ada@velmora.test',
    userId: 'u1',
    organisationId: 'o1',
    organisationName: 'Acme',
    deviceId: 'd1',
  };

  it('with automatic sign-in off, stays signed out and offers the kept session', async () => {
    const core = fakeCore();
    core.session = { ...kept };
    core.prefs.loginAutomatically = false;
    const { session, web } = setUp(core);
    await session.restore();
    expect([session.status(), session.resumable(), web.calls]).toEqual(['signed-out', { email: 'ada@velmora.test', organisationName: 'Acme' }, []]);
  });

  it('with the service out of reach, stays signed out, keeps the session and notes the error', async () => {
    const core = fakeCore();
    core.session = { ...kept };
    const { session, web } = setUp(core);
    web.on(REFRESH, () => {
      throw apiError(0, 'NETWORK_ERROR');
    });
    await session.restore();
    expect([session.status(), session.startupError()?.code, core.session?.refreshToken]).toEqual(['signed-out', 'NETWORK_ERROR', 'rt-kept']);
  });

  it('resumes the kept session automatically', async () => {
    const core = fakeCore();
    core.session = { ...kept };
    const { session, web } = setUp(core);
    web.on(REFRESH, (call) => (expect(call.body).toEqual({ refreshToken: 'rt-kept' }), signedIn()));
    await session.restore();
    expect([session.status(), core.auth?.accessToken]).toEqual(['signed-in', 'at-1']);
  });

  it('signs out in order, then posts the kept refresh token', async () => {
    const { session, web, core } = await signedInSession();
    session.onSignOut(() => core.log.push('hook'));
    web.on(LOGOUT, (call) => {
      core.log.push('logout:' + (call.body as { refreshToken: string }).refreshToken);
      throw apiError(0, 'NETWORK_ERROR');
    });
    await session.signOut();
    expect(core.log).toEqual(['loadSession', 'stopTracking:sign-out', 'clearAuth', 'hook', 'clearSession', 'logout:rt-1']);
    expect([session.status(), session.endedReason(), session.resumable()]).toEqual(['signed-out', null, null]);
  });

  it('reaches signed-out even when the core fails every teardown step', async () => {
    const core = fakeCore({
      stopTracking: () => Promise.reject(new Error('x')),
      clearAuth: () => Promise.reject(new Error('x')),
      clearSession: () => Promise.reject(new Error('x')),
    });
    const t = setUp(core);
    t.web.on(LOGIN, () => ({ status: 'signed_in', ...signedIn() })).on(LOGOUT, () => null);
    await t.session.login('ada@velmora.test', 'pw', true);
    t.session.onSignOut(() => {
      throw new Error('hook');
    });
    await t.session.signOut();
    expect(t.session.status()).toBe('signed-out');
  });
});
