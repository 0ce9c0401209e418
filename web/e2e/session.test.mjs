// Sign-in, consent and the session's life against the development web service.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DEV_MFA_CODE, DEV_PASSWORD } from '../../tools/dev-server/seed.mjs';
import { startWithDevService } from './harness.mjs';

const { h, dev } = await startWithDevService();

const paths = () => dev.requests.map((r) => `${r.method} ${r.path} ${r.status}`);
const hash = (page) => page.evaluate(() => location.hash);

async function until(condition, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    assert.ok(Date.now() < deadline, 'the condition did not come true in time');
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function waitForHash(page, wanted) {
  await page.waitForFunction((h) => location.hash === h, wanted);
}

async function signInWithPassword(page, email) {
  await page.getByLabel('Email', { exact: true }).fill(email);
  await page.getByLabel('Password', { exact: true }).fill(DEV_PASSWORD);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

describe('sign-in against the web service', () => {
  test('password, two-step code and organisation; consent recorded; settings handed to the core', async () => {
    const { page, done } = await h.open('/');
    await waitForHash(page, '#/sign-in');
    assert.equal(await page.title(), 'Sign in');

    await signInWithPassword(page, '  Grace@Velmora.TEST ');
    await page.getByLabel('Authentication code').fill('123 456');
    await page.getByRole('button', { name: 'Verify' }).click();
    await page.getByRole('button', { name: 'Globex' }).click();

    await waitForHash(page, '#/consent');
    await page.getByText('· Notice version 2026-03').waitFor();
    await page.getByRole('button', { name: 'I agree, continue' }).click();
    await waitForHash(page, '#/main');
    await page.locator('.mp__org', { hasText: 'Globex' }).waitFor();

    assert.deepEqual(paths().filter((p) => !p.includes('heartbeat')).slice(0, 6), [
      'POST /auth/desktop/login 200',
      'POST /auth/desktop/login/mfa 200',
      'POST /auth/desktop/login/organisation 200',
      'GET /organisations/org-globex/desktop/config 200',
      'GET /organisations/org-globex/me/consent 200',
      'POST /organisations/org-globex/me/consent 200',
    ]);
    assert.ok(paths().includes('POST /organisations/org-globex/desktop/heartbeat 200'));
    const login = dev.requests[0];
    assert.equal(login.body.email, 'grace@velmora.test');
    assert.equal(login.body.device.platform, 'WINDOWS');
    assert.equal(dev.requests[1].body.code, '[redacted]');
    assert.equal(dev.consentOf('usr-grace', 'org-globex').version, '2026-03');

    const core = await page.evaluate(() => ({
      auth: globalThis.velmoraMock.currentAuth(),
      settings: globalThis.velmoraMock.settings,
      prefs: JSON.parse(sessionStorage.getItem('vl-mock-preferences')),
    }));
    assert.equal(core.auth.apiBaseUrl, 'https://app.velmora.example/api/v1');
    assert.deepEqual([core.auth.userId, core.auth.organisationId], ['usr-grace', 'org-globex']);
    assert.deepEqual(core.settings, {
      captureIntervalMinMinutes: 5,
      captureIntervalMaxMinutes: 10,
      minActivityThreshold: 10,
      captureAllMonitors: false,
      blurScreenshots: false,
      minSupportedVersion: '1.0.0',
      configVersion: 'g-1',
    });
    assert.equal(core.prefs.consents['usr-grace:org-globex'].version, '2026-03');
    assert.equal(core.prefs.lastEmail, 'grace@velmora.test');
    await done();
  });

  test('the failures of a sign-in are worded for the user', async () => {
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    const alert = page.getByRole('alert');

    await page.getByLabel('Email', { exact: true }).fill('ada@velmora.test');
    await page.getByLabel('Password', { exact: true }).fill('wrong');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await alert.getByText('Email or password is incorrect.').waitFor();

    dev.script({ path: '/auth/desktop/login', status: 429, code: 'RATE_LIMITED', headers: { 'Retry-After': '30' } });
    await signInWithPassword(page, 'ada@velmora.test');
    await alert.getByText('Too many attempts. Try again in 30 seconds.').waitFor();

    dev.script({ path: '/auth/desktop/login', drop: true });
    await signInWithPassword(page, 'ada@velmora.test');
    await alert.getByText("Can't reach Velmora. Check your internet connection.").waitFor();

    dev.script({ path: '/auth/desktop/login', delayMs: 300 });
    await signInWithPassword(page, 'ada@velmora.test');
    assert.equal(await page.getByRole('button', { name: 'Signing in…' }).isDisabled(), true);
    await waitForHash(page, '#/consent');
    assert.equal(await hash(page), '#/consent');
    await done();
  });
});

describe('the session after sign-in', () => {
  test('renews its token, resumes after a reload, and a revoked device tears it down', async () => {
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    await signInWithPassword(page, 'ada@velmora.test');
    await page.getByRole('button', { name: 'I agree, continue' }).click();
    await waitForHash(page, '#/main');
    const firstToken = await page.evaluate(() => globalThis.velmoraMock.currentAuth().accessToken);

    // The core asks for a fresh token: one refresh, and the core gets the new one.
    await page.evaluate(() => globalThis.velmoraMock.requestToken('expiring'));
    await page.waitForFunction((old) => globalThis.velmoraMock.currentAuth()?.accessToken !== old, firstToken);
    assert.equal(paths().filter((p) => p.startsWith('POST /auth/desktop/refresh')).length, 1);

    // A reload signs in again from the kept session, without a password.
    const before = dev.requests.length;
    await page.reload();
    await waitForHash(page, '#/main');
    assert.deepEqual(
      dev.requests.slice(before).filter((r) => r.path.startsWith('/auth/')).map((r) => `${r.path} ${r.status}`),
      ['/auth/desktop/refresh 200'],
    );

    // The admin revokes the device: the next refresh ends the session.
    dev.revokeSessions('DEVICE_REVOKED');
    await page.evaluate(() => globalThis.velmoraMock.requestToken('rejected'));
    await waitForHash(page, '#/sign-in');
    await page.getByText('This computer was signed out by an admin, or your access to the organisation was turned off.').waitFor();
    assert.equal(await page.evaluate(() => globalThis.velmoraMock.currentAuth()), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('vl-mock-keychain')), null);
    await done();
  });

  test('an expired access token is renewed once and the call repeated', async () => {
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    await signInWithPassword(page, 'ada@velmora.test');
    await waitForHash(page, '#/consent');
    // The first heartbeat goes out after sign-in; expire the token only once it is answered.
    await until(() => dev.requests.some((r) => r.path.endsWith('/heartbeat') && r.status !== 0));
    dev.expireAccessTokens();
    await page.getByRole('button', { name: 'I agree, continue' }).click();
    await waitForHash(page, '#/main');
    const tail = paths().filter((p) => p.includes('/me/consent') || p.includes('/refresh'));
    assert.deepEqual(tail.slice(-3), [
      'POST /organisations/org-acme/me/consent 401',
      'POST /auth/desktop/refresh 200',
      'POST /organisations/org-acme/me/consent 200',
    ]);
    await done();
  });
});
