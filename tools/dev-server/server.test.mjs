import assert from 'node:assert/strict';
import { createHash, verify } from 'node:crypto';
import { after, before, beforeEach, describe, test } from 'node:test';

import { DEV_MFA_CODE, DEV_PASSWORD } from './seed.mjs';
import { olderThan, startDevServer } from './server.mjs';

let dev;
before(async () => {
  dev = await startDevServer();
});
after(() => dev.close());
beforeEach(() => dev.reset());

const device = { installId: 'install-0001', platform: 'LINUX', osVersion: 'Debian 12', appVersion: '2.0.4', hostname: 'pc' };

async function call(method, path, { body, token, origin } = {}) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = 'Bearer ' + token;
  if (origin) headers.Origin = origin;
  const res = await fetch(dev.apiBaseUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, headers: res.headers, json: text ? JSON.parse(text) : null };
}

async function signIn(email = 'ada@velmora.test') {
  const { json } = await call('POST', '/auth/desktop/login', { body: { email, password: DEV_PASSWORD, device } });
  assert.equal(json.data.status, 'signed_in');
  return json.data;
}

describe('desktop sign-in', () => {
  test('password, two-step code and organisation choice lead to a session', async () => {
    const first = await call('POST', '/auth/desktop/login', { body: { email: ' Grace@Velmora.test ', password: DEV_PASSWORD, device } });
    assert.equal(first.json.data.status, 'mfa_required');
    const wrong = await call('POST', '/auth/desktop/login/mfa', { body: { challengeId: first.json.data.challengeId, code: '000000' } });
    assert.deepEqual([wrong.status, wrong.json.error.code], [401, 'MFA_CODE_INVALID']);
    const second = await call('POST', '/auth/desktop/login/mfa', { body: { challengeId: first.json.data.challengeId, code: DEV_MFA_CODE } });
    assert.equal(second.json.data.status, 'organisation_required');
    assert.deepEqual(second.json.data.organisations.map((o) => o.id), ['org-acme', 'org-globex']);
    const third = await call('POST', '/auth/desktop/login/organisation', {
      body: { selectionToken: second.json.data.selectionToken, organisationId: 'org-globex' },
    });
    assert.equal(third.json.data.status, 'signed_in');
    assert.equal(third.json.data.organisation.name, 'Globex');
    assert.equal(third.json.data.user.email, 'grace@velmora.test');
    assert.equal('organisationIds' in third.json.data.user, false);
    const again = await call('POST', '/auth/desktop/login/organisation', {
      body: { selectionToken: second.json.data.selectionToken, organisationId: 'org-globex' },
    });
    assert.equal(again.json.error.code, 'DESKTOP_SELECTION_INVALID');
  });

  const refusals = [
    ['wrong password', { email: 'ada@velmora.test', password: 'nope', device }, 401, 'INVALID_CREDENTIALS'],
    ['no organisation', { email: 'nobody@velmora.test', password: DEV_PASSWORD, device }, 403, 'NO_ORGANISATION'],
    ['disabled account', { email: 'off@velmora.test', password: DEV_PASSWORD, device }, 403, 'ACCOUNT_DISABLED'],
    ['bad install id', { email: 'ada@velmora.test', password: DEV_PASSWORD, device: { installId: 'x' } }, 400, 'VALIDATION_FAILED'],
  ];
  for (const [name, body, status, code] of refusals) {
    test(`refuses a login: ${name}`, async () => {
      const { status: got, json, headers } = await call('POST', '/auth/desktop/login', { body });
      assert.deepEqual([got, json.error.code], [status, code]);
      assert.equal(json.error.requestId, headers.get('x-request-id'));
    });
  }

  test('a refresh rotates the token; the old one coming back ends the session', async () => {
    const session = await signIn();
    const renewed = await call('POST', '/auth/desktop/refresh', { body: { refreshToken: session.refreshToken } });
    assert.equal(renewed.status, 200);
    assert.notEqual(renewed.json.data.refreshToken, session.refreshToken);
    const reused = await call('POST', '/auth/desktop/refresh', { body: { refreshToken: session.refreshToken } });
    assert.deepEqual([reused.status, reused.json.error.code], [401, 'AUTH_REFRESH_REUSED']);
    const after = await call('POST', '/auth/desktop/refresh', { body: { refreshToken: renewed.json.data.refreshToken } });
    assert.equal(after.json.error.code, 'AUTH_REFRESH_REUSED');
  });
});

describe('calls on behalf of a user', () => {
  test('token checks: missing, unknown, expired, revoked', async () => {
    const { accessToken } = await signIn();
    const path = '/organisations/org-acme/desktop/config';
    assert.equal((await call('GET', path)).json.error.code, 'AUTH_TOKEN_MISSING');
    assert.equal((await call('GET', path, { token: 'nope' })).json.error.code, 'AUTH_TOKEN_INVALID');
    assert.equal((await call('GET', path, { token: accessToken })).json.data.configVersion, 'cfg-1');
    dev.expireAccessTokens();
    assert.equal((await call('GET', path, { token: accessToken })).json.error.code, 'AUTH_TOKEN_EXPIRED');
    dev.revokeSessions('DEVICE_REVOKED');
    assert.equal((await call('GET', path, { token: accessToken })).json.error.code, 'DEVICE_REVOKED');
  });

  test('consent: an outdated version is refused, the one in force is recorded', async () => {
    const { accessToken: token } = await signIn();
    const path = '/organisations/org-acme/me/consent';
    assert.deepEqual((await call('GET', path, { token })).json.data, { version: '2026-01', accepted: false, acceptedAt: null });
    const outdated = await call('POST', path, { token, body: { version: '2025-12' } });
    assert.deepEqual([outdated.status, outdated.json.error.code], [409, 'CONSENT_VERSION_OUTDATED']);
    const accepted = await call('POST', path, { token, body: { version: '2026-01' } });
    assert.equal(accepted.json.data.accepted, true);
    dev.updateOrganisation('org-acme', { consentVersion: '2026-02' });
    assert.equal((await call('GET', path, { token })).json.data.accepted, false);
  });

  test('heartbeat, projects, task resolution and the user record', async () => {
    const { accessToken: token } = await signIn();
    const beat = await call('POST', '/organisations/org-acme/desktop/heartbeat', { token, body: { appVersion: '0.9.0', tracking: false } });
    assert.deepEqual(beat.json.data, { minSupportedVersion: '1.0.0', updateRequired: true, configVersion: 'cfg-1' });
    const projects = (await call('GET', '/organisations/org-acme/me/projects', { token })).json.data;
    assert.deepEqual(projects.map((p) => p.id), ['prj-site', 'prj-app']);
    assert.deepEqual(projects[0].openTasks.map((t) => t.id), ['tsk-copy', 'tsk-qa']);
    const existing = await call('POST', '/organisations/org-acme/me/tasks/resolve', { token, body: { projectId: 'prj-site', text: ' qa PASS ' } });
    assert.equal(existing.json.data.task.id, 'tsk-qa');
    const inactive = await call('POST', '/organisations/org-acme/me/tasks/resolve', { token, body: { projectId: 'prj-archive', text: 'x' } });
    assert.equal(inactive.json.error.code, 'PROJECT_INACTIVE');
    const other = await call('GET', '/organisations/org-globex/me/projects', { token });
    assert.equal(other.status, 403);
    const patched = await call('PATCH', '/users/me', { token, body: { hideTrayNotifications: true } });
    assert.equal(patched.json.data.hideTrayNotifications, true);
    assert.equal((await call('PATCH', '/users/me', { token, body: { name: 'x' } })).json.error.code, 'VALIDATION_FAILED');
  });

  test('an organisation that requires two-step verification refuses its calls until it is set up', async () => {
    const session = await signIn('edsger@velmora.test');
    assert.equal(session.mfaEnrolmentRequired, true);
    const config = await call('GET', '/organisations/org-strict/desktop/config', { token: session.accessToken });
    assert.deepEqual([config.status, config.json.error.code], [403, 'MFA_ENROLMENT_REQUIRED']);
  });
});

describe('development aids', () => {
  test('answers CORS only for the allowed origins', async () => {
    const preflight = (origin) =>
      fetch(dev.apiBaseUrl + '/auth/desktop/login', {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
      });
    const allowed = await preflight('velmora://localhost');
    assert.equal(allowed.status, 204);
    assert.equal(allowed.headers.get('access-control-allow-origin'), 'velmora://localhost');
    assert.match(allowed.headers.get('access-control-allow-headers'), /Authorization/);
    const refused = await preflight('https://evil.example');
    assert.equal(refused.status, 403);
    assert.equal(refused.headers.get('access-control-allow-origin'), null);
    const answer = await call('POST', '/auth/desktop/logout', { body: { refreshToken: 'x' }, origin: 'velmora://localhost' });
    assert.equal(answer.headers.get('access-control-allow-origin'), 'velmora://localhost');
    assert.match(answer.headers.get('access-control-expose-headers'), /Retry-After/);
  });

  test('scripted answers take their turn, then the service answers normally', async () => {
    dev.script({ method: 'POST', path: '/auth/desktop/login', status: 429, code: 'RATE_LIMITED', headers: { 'Retry-After': '30' } });
    const limited = await call('POST', '/auth/desktop/login', { body: { email: 'ada@velmora.test', password: DEV_PASSWORD, device } });
    assert.deepEqual([limited.status, limited.json.error.code, limited.headers.get('retry-after')], [429, 'RATE_LIMITED', '30']);
    await signIn();
    dev.script({ path: '/auth/desktop/login', drop: true });
    await assert.rejects(call('POST', '/auth/desktop/login', { body: {} }));
  });

  test('the control paths answer over HTTP and take only JSON', async () => {
    const post = (path, body, type) =>
      fetch(dev.origin + path, { method: 'POST', headers: { 'Content-Type': type }, body: JSON.stringify(body) });
    assert.equal((await post('/__dev/revoke', {}, 'text/plain')).status, 415);
    const { accessToken } = await signIn();
    assert.equal((await post('/__dev/revoke', { code: 'AUTH_SESSION_REVOKED' }, 'application/json')).status, 200);
    const refused = await call('GET', '/organisations/org-acme/me/consent', { token: accessToken });
    assert.equal(refused.json.error.code, 'AUTH_SESSION_REVOKED');
    const log = await (await fetch(dev.origin + '/__dev/requests')).json();
    assert.deepEqual(log.map((r) => r.status), [200, 401]);
  });

  test('the request log leaves secrets out', async () => {
    const { accessToken } = await signIn();
    await call('GET', '/organisations/org-acme/me/consent', { token: accessToken });
    const [login, consent] = dev.requests;
    assert.deepEqual(login.body, { email: 'ada@velmora.test', password: '[redacted]', device });
    assert.deepEqual([login.status, consent.method, consent.path, consent.status], [200, 'GET', '/organisations/org-acme/me/consent', 200]);
    assert.match(consent.token, /^[0-9a-f]{12}$/);
    assert.ok(!JSON.stringify(dev.requests).includes(accessToken));
  });
});

test('olderThan reads release numbers and puts a pre-release first', () => {
  const cases = [
    ['2.0.4', '2.0.10', true],
    ['v2.0', '2.0.0', false],
    ['2.1.0-beta.2', '2.1.0', true],
    ['2.1.0', '2.1.0-beta.2', false],
    ['3', '2.9.9', false],
  ];
  for (const [version, minimum, older] of cases) {
    assert.equal(olderThan(version, minimum), older, `${version} < ${minimum}`);
  }
});

describe('update feed', () => {
  const feedPath = '/desktop/update/linux/x86_64/2.0.4';

  function verifySignatureFile(key, data, file) {
    const [, sigLine, commentLine, globalLine] = file.trimEnd().split('\n');
    const sig = Buffer.from(sigLine, 'base64');
    assert.equal(sig.subarray(0, 2).toString(), 'ED');
    const keyLine = Buffer.from(key.publicKeyFile.split('\n')[1], 'base64');
    assert.deepEqual(sig.subarray(2, 10), keyLine.subarray(2, 10));
    const hash = createHash('blake2b512').update(data).digest();
    assert.ok(verify(null, hash, key.publicKey, sig.subarray(10)));
    const comment = commentLine.replace(/^trusted comment: /, '');
    assert.ok(verify(null, Buffer.concat([sig.subarray(10), Buffer.from(comment)]), key.publicKey, Buffer.from(globalLine, 'base64')));
    return comment;
  }

  test('answers no update until one is offered', async () => {
    const res = await fetch(dev.apiBaseUrl + feedPath);
    assert.equal(res.status, 204);
    assert.equal(Buffer.from(dev.updateKey.pubkeySetting, 'base64').toString().split('\n').length, 3);
  });

  test('an offered package is downloadable and signed for its version', async () => {
    dev.offerUpdate({ version: '2.1.0', notes: 'Faster uploads' });
    const feed = await (await fetch(dev.apiBaseUrl + feedPath)).json();
    assert.equal(feed.version, '2.1.0');
    assert.equal(feed.notes, 'Faster uploads');
    assert.equal(typeof feed.pub_date, 'string');
    const pkg = Buffer.from(await (await fetch(feed.url)).arrayBuffer());
    assert.equal(pkg.toString(), 'velmora development package 2.1.0\n');
    const comment = verifySignatureFile(dev.updateKey, pkg, Buffer.from(feed.signature, 'base64').toString());
    assert.ok(comment.split('\t').includes('version:2.1.0'));
    dev.reset();
    assert.equal((await fetch(dev.apiBaseUrl + feedPath)).status, 204);
    assert.equal((await fetch(feed.url)).status, 404);
  });
});
