import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, verify } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { Agent as HttpAgent, request as httpRequest } from 'node:http';
import { get as httpsGet } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { DEV_MFA_CODE, DEV_PASSWORD } from './seed.mjs';
import { olderThan, startDevServer } from './server.mjs';
import { webpInfo } from './webp.mjs';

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

  test('a wait answers the first matching request, logged before or after it is asked', async () => {
    const wait = (query) => fetch(dev.origin + '/__dev/requests/wait?' + query).then(async (res) => [res.status, await res.json()]);
    const heartbeat = (appVersion) => call('POST', '/desktop/heartbeat', { body: { installId: 'install-0001', appVersion } });
    await heartbeat('2.0.4');
    const [status, before] = await wait('path=/heartbeat&body=appVersion=2.0.4&timeoutMs=60000');
    assert.deepEqual([status, before.body.appVersion], [200, '2.0.4']);

    const later = wait('path=/desktop/heartbeat&body=appVersion=2.0.5&timeoutMs=60000');
    await heartbeat('2.0.6');
    await heartbeat('2.0.5');
    const [laterStatus, entry] = await later;
    assert.deepEqual([laterStatus, entry.path, entry.body.appVersion], [200, '/desktop/heartbeat', '2.0.5']);
  });

  test('a wait with nothing matching times out, and cannot test a secret', async () => {
    await call('POST', '/auth/desktop/login', { body: { email: 'ada@velmora.test', password: DEV_PASSWORD, device } });
    const cases = [
      [`path=/auth/desktop/login&body=password=${DEV_PASSWORD}&timeoutMs=20`, 408],
      ['path=/desktop/heartbeat&timeoutMs=20', 408],
      ['path=/auth/desktop/login&body=password&timeoutMs=20', 400],
      ['path=/auth/desktop/login&timeoutMs=soon', 400],
    ];
    for (const [query, status] of cases) {
      assert.equal((await fetch(dev.origin + '/__dev/requests/wait?' + query)).status, status, query);
    }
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

describe('WebP headers', () => {
  // 10 x 6 pictures made by cwebp, lossy and lossless.
  const lossy = 'UklGRjwAAABXRUJQVlA4IDAAAADQAQCdASoKAAYAAkA4JaACdLoB+AADsAD+8JtD/yC0rlvAH/8SF+JC/Ehf+LmAAAA=';
  const lossless = 'UklGRhwAAABXRUJQVlA4TA8AAAAvCUABAAcQ/Y/+ByKi/wEA';
  const riff = (fourcc, chunk) => {
    const head = Buffer.alloc(20);
    head.write('RIFF', 0, 'latin1');
    head.writeUInt32LE(12 + chunk.length, 4);
    head.write('WEBP' + fourcc, 8, 'latin1');
    head.writeUInt32LE(chunk.length, 16);
    return Buffer.concat([head, chunk]);
  };
  const extended = Buffer.alloc(10);
  extended.writeUIntLE(4999, 4, 3);
  extended.writeUIntLE(299, 7, 3);

  test('reads the size of each kind and refuses what is not WebP', () => {
    const cases = [
      ['cwebp lossy', Buffer.from(lossy, 'base64'), { format: 'lossy', width: 10, height: 6 }],
      ['cwebp lossless', Buffer.from(lossless, 'base64'), { format: 'lossless', width: 10, height: 6 }],
      ['extended', riff('VP8X', extended), { format: 'extended', width: 5000, height: 300 }],
      ['built lossy', webp(178, 100, 400), { format: 'lossy', width: 178, height: 100 }],
      ['a PNG', Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108020000', 'hex'), /not a RIFF WEBP/],
      ['cut short', Buffer.from(lossy, 'base64').subarray(0, 50), /RIFF size/],
      ['a chunk past the end', riff('VP8 ', Buffer.alloc(12)).subarray(0, 28), /RIFF size/],
      ['no start code', riff('VP8 ', Buffer.alloc(12)), /VP8 key frame/],
      ['an unknown chunk', riff('ALPH', Buffer.alloc(12)), /unknown first chunk/],
    ];
    for (const [name, bytes, expected] of cases) {
      if (expected instanceof RegExp) {
        assert.throws(() => webpInfo(bytes), expected, name);
      } else {
        assert.deepEqual(webpInfo(bytes), expected, name);
      }
    }
  });
});

/** A lossy WebP file of `size` bytes whose header says width x height (the picture is not decodable). */
function webp(width, height, size) {
  const file = Buffer.alloc(size);
  file.write('RIFFxxxxWEBPVP8 ', 0, 'latin1');
  file.writeUInt32LE(size - 8, 4);
  file.writeUInt32LE(size - 20, 16);
  Buffer.from([0x50, 0x02, 0x00, 0x9d, 0x01, 0x2a]).copy(file, 20);
  file.writeUInt16LE(width, 26);
  file.writeUInt16LE(height, 28);
  return file;
}

// A screen of 1920 x 1080 as the desktop sends it.
const images = () => ({ original: webp(1920, 1080, 3000), thumb: webp(178, 100, 300), tooltip: webp(533, 300, 900) });

function activityBody(id, files, change = {}) {
  return {
    id,
    capturedAt: new Date(Date.now() - 60_000).toISOString(),
    intervalMinutes: 10,
    keyboardCount: 120,
    mouseCount: 40,
    idleSeconds: null,
    activeWindowTitle: 'Notes',
    activeAppName: null,
    projectId: 'prj-site',
    taskId: 'tsk-qa',
    customTaskName: null,
    monitorCount: 1,
    variants: ['original', 'thumb', 'tooltip'].map((variant) => ({ variant, contentType: 'image/webp', sizeBytes: files[variant].length })),
    ...change,
  };
}

/** A PUT with exactly the headers given (no others but Host), as the desktop's uploader sends it. */
function put(url, headers, body) {
  return new Promise((done, failed) => {
    const req = httpRequest(url, { method: 'PUT', headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        done({ status: res.statusCode, headers: res.headers, json: text ? JSON.parse(text) : null });
      });
    });
    req.on('error', failed);
    req.end(body);
  });
}

const putImage = (upload, bytes, extra = {}) => put(upload.url, { ...upload.headers, ...extra }, bytes);

describe('captures', () => {
  const orgPath = '/organisations/org-acme/activities';

  async function create(token, id, files, change) {
    return call('POST', orgPath, { token, body: activityBody(id, files, change) });
  }

  test('health answers ok without a token or envelope', async () => {
    const res = await call('GET', '/health');
    assert.deepEqual([res.status, res.json], [200, { status: 'ok' }]);
  });

  test('health answers on one kept connection that stays open longer than a probe period', async () => {
    const agent = new HttpAgent({ keepAlive: true, maxSockets: 1 });
    const get = () =>
      new Promise((done, failed) => {
        const req = httpRequest(dev.apiBaseUrl + '/health', { agent }, (res) => {
          res.resume();
          res.on('end', () => done({ reused: req.reusedSocket, keepAlive: res.headers['keep-alive'] }));
        });
        req.on('error', failed).end();
      });
    try {
      const first = await get();
      const second = await get();
      assert.deepEqual([first.reused, second.reused], [false, true]);
      const seconds = Number(/timeout=(\d+)/.exec(first.keepAlive ?? '')?.[1]);
      assert.ok(seconds > 60, `Keep-Alive: ${first.keepAlive}`);
    } finally {
      agent.destroy();
    }
  });

  test('a capture is created, its three images put and the upload confirmed', async () => {
    const { accessToken: token } = await signIn();
    const files = images();
    const created = await create(token, 'cap-1', files);
    assert.equal(created.status, 200);
    assert.equal(created.json.data.created, true);
    const uploads = created.json.data.uploads;
    assert.deepEqual(uploads.map((u) => [u.variant, u.method]), [['original', 'PUT'], ['thumb', 'PUT'], ['tooltip', 'PUT']]);
    for (const u of uploads) {
      assert.ok(u.url.startsWith(dev.origin + '/storage/org-acme/cap-1/'), u.url);
      assert.deepEqual(u.headers, { 'Content-Type': 'image/webp', 'Content-Length': String(files[u.variant].length) });
      assert.ok(Date.parse(u.expiresAt) > Date.now());
    }
    const early = await call('POST', `${orgPath}/cap-1/uploaded`, { token });
    assert.deepEqual([early.status, early.json.error.code], [409, 'ACTIVITY_UPLOAD_INCOMPLETE']);
    assert.deepEqual(early.json.error.details.map((d) => d.variant), ['original', 'thumb', 'tooltip']);
    for (const u of uploads) {
      const stored = await putImage(u, files[u.variant]);
      assert.equal(stored.status, 200, JSON.stringify(stored.json));
    }
    const confirmed = await call('POST', `${orgPath}/cap-1/uploaded`, { token });
    assert.equal(confirmed.status, 200);
    assert.equal(confirmed.json.data.status, 'uploaded');

    const [activity] = await (await fetch(dev.origin + '/__dev/activities?status=uploaded')).json();
    assert.equal(activity.id, 'cap-1');
    assert.deepEqual([activity.userId, activity.organisationId, activity.taskId, activity.keyboardCount], ['usr-ada', 'org-acme', 'tsk-qa', 120]);
    assert.deepEqual(
      Object.fromEntries(Object.entries(activity.images).map(([v, i]) => [v, [i.bytes, i.width, i.height, i.format]])),
      { original: [3000, 1920, 1080, 'lossy'], thumb: [300, 178, 100, 'lossy'], tooltip: [900, 533, 300, 'lossy'] },
    );
    const thumb = Buffer.from(await (await fetch(dev.origin + '/__dev/activities/cap-1/thumb')).arrayBuffer());
    assert.ok(thumb.equals(files.thumb));

    // The storage address is a secret of its own, and no token went to storage.
    const log = JSON.stringify(dev.requests);
    for (const u of uploads) assert.ok(!log.includes(new URL(u.url).searchParams.get('signature')));
    const puts = dev.requests.filter((r) => r.method === 'PUT');
    assert.deepEqual(puts.map((r) => [r.path, r.token, r.body.bytes, r.query.signature]), [
      ['/storage/org-acme/cap-1/original', null, 3000, '[redacted]'],
      ['/storage/org-acme/cap-1/thumb', null, 300, '[redacted]'],
      ['/storage/org-acme/cap-1/tooltip', null, 900, '[redacted]'],
    ]);
    // Confirmed: the addresses are spent.
    assert.equal((await putImage(uploads[0], files.original)).status, 403);
  });

  test('the same capture sent again is the same activity; another one with its id is refused', async () => {
    const ada = await signIn();
    const files = images();
    const body = activityBody('cap-2', files);
    const first = await call('POST', orgPath, { token: ada.accessToken, body });
    const again = await call('POST', orgPath, { token: ada.accessToken, body });
    assert.deepEqual([again.json.data.created, again.json.data.uploads.length], [false, 3]);
    for (const u of again.json.data.uploads) assert.equal((await putImage(u, files[u.variant])).status, 200);
    assert.equal((await call('POST', `${orgPath}/cap-2/uploaded`, { token: ada.accessToken })).status, 200);
    // Uploaded: nothing more to put, and the old addresses no longer take images.
    const done = await call('POST', orgPath, { token: ada.accessToken, body });
    assert.deepEqual(done.json.data, { created: false, uploads: [] });
    assert.equal((await putImage(first.json.data.uploads[1], files.thumb)).status, 403);

    const changed = await call('POST', orgPath, { token: ada.accessToken, body: { ...body, keyboardCount: 1 } });
    assert.deepEqual([changed.status, changed.json.error.code], [409, 'ACTIVITY_ID_CONFLICT']);
    const alan = await call('POST', '/auth/desktop/login', { body: { email: 'alan@velmora.test', password: DEV_PASSWORD, device } });
    const pick = await call('POST', '/auth/desktop/login/organisation', {
      body: { selectionToken: alan.json.data.selectionToken, organisationId: 'org-acme' },
    });
    const other = await call('POST', orgPath, { token: pick.json.data.accessToken, body });
    assert.equal(other.json.error.code, 'ACTIVITY_ID_CONFLICT');
    const notMine = await call('POST', `${orgPath}/cap-2/uploaded`, { token: pick.json.data.accessToken });
    assert.deepEqual([notMine.status, notMine.json.error.code], [404, 'ACTIVITY_NOT_FOUND']);
  });

  test('refuses a create it can never take, with the code the desktop acts on', async () => {
    const { accessToken: token } = await signIn();
    const files = images();
    const sizes = (thumbBytes) => activityBody('x', files).variants.map((v) => (v.variant === 'thumb' ? { ...v, sizeBytes: thumbBytes } : v));
    const cases = [
      ['unknown project', { projectId: 'prj-nope' }, 404, 'PROJECT_NOT_FOUND'],
      ['inactive project', { projectId: 'prj-archive' }, 422, 'PROJECT_INACTIVE'],
      ['another organisation\'s project', { projectId: 'prj-gx' }, 404, 'PROJECT_NOT_FOUND'],
      ['a capture 10 minutes ahead', { capturedAt: new Date(Date.now() + 600_000).toISOString() }, 422, 'ACTIVITY_CAPTURED_AT_INVALID'],
      ['a time without milliseconds', { capturedAt: '2026-01-05T10:00:00Z' }, 400, 'VALIDATION_FAILED', 'capturedAt'],
      ['a date that does not exist', { capturedAt: '2026-02-30T10:00:00.000Z' }, 400, 'VALIDATION_FAILED', 'capturedAt'],
      ['a missing nullable key', { activeAppName: undefined }, 400, 'VALIDATION_FAILED', 'activeAppName'],
      ['a thumb above 512 KiB', { variants: sizes(524_289) }, 400, 'VALIDATION_FAILED', 'variants'],
      ['variants out of order', { variants: activityBody('x', files).variants.reverse() }, 400, 'VALIDATION_FAILED', 'variants'],
      ['no monitor', { monitorCount: 0 }, 400, 'VALIDATION_FAILED', 'monitorCount'],
      ['a bad id', { id: 'a/b' }, 400, 'VALIDATION_FAILED', 'id'],
    ];
    for (const [name, change, status, code, field] of cases) {
      const res = await create(token, 'cap-3', files, change);
      assert.deepEqual([res.status, res.json.error.code], [status, code], name);
      if (field) assert.deepEqual(res.json.error.details.map((d) => d.field), [field], name);
    }
    const foreign = await call('POST', '/organisations/org-globex/activities', { token, body: activityBody('cap-3', files) });
    assert.equal(foreign.status, 403);
    assert.equal(dev.activities().length, 0);
  });

  test('storage takes only the declared WebP image of the expected size at its signed address', async () => {
    const { accessToken: token } = await signIn();
    const files = images();
    const uploads = Object.fromEntries((await create(token, 'cap-4', files)).json.data.uploads.map((u) => [u.variant, u]));
    const forged = { ...uploads.thumb, url: uploads.thumb.url.replace(/signature=[^&]+/, 'signature=forged') };
    const cases = [
      ['a forged signature', forged, files.thumb, {}, 403, 'UPLOAD_SIGNATURE_INVALID'],
      ["another image's address", uploads.tooltip, files.thumb, { 'Content-Length': String(files.thumb.length) }, 400, 'UPLOAD_SIZE_MISMATCH'],
      ['a bearer token', uploads.thumb, files.thumb, { Authorization: 'Bearer ' + token }, 400, 'UPLOAD_AUTHORIZATION_UNEXPECTED'],
      ['another content type', uploads.thumb, files.thumb, { 'Content-Type': 'image/jpeg' }, 400, 'UPLOAD_CONTENT_TYPE_MISMATCH'],
      ['not WebP', uploads.thumb, Buffer.alloc(300, 7), {}, 400, 'UPLOAD_NOT_WEBP'],
      ['a thumb 300 pixels high', uploads.thumb, webp(533, 300, 300), {}, 400, 'UPLOAD_IMAGE_SIZE_INVALID'],
      ['an original taller than a screen', uploads.original, webp(1080, 1921, 3000), {}, 400, 'UPLOAD_IMAGE_SIZE_INVALID'],
      ['above the limit', uploads.thumb, Buffer.alloc(524_289), { 'Content-Length': '524289' }, 413, 'PAYLOAD_TOO_LARGE'],
      ['no length', uploads.thumb, files.thumb, { 'Content-Length': undefined, 'Transfer-Encoding': 'chunked' }, 411, 'LENGTH_REQUIRED'],
    ];
    for (const [name, upload, bytes, extra, status, code] of cases) {
      const headers = Object.fromEntries(Object.entries({ ...upload.headers, ...extra }).filter(([, v]) => v !== undefined));
      const res = await put(upload.url, headers, bytes);
      assert.deepEqual([res.status, res.json?.error.code], [status, code], name);
    }
    assert.deepEqual(dev.activities()[0].images, {});
    const post = await fetch(uploads.thumb.url, { method: 'POST', body: files.thumb });
    assert.equal(post.status, 405);
  });

  test('a confirmation checks that the three images belong together', async () => {
    const { accessToken: token } = await signIn();
    const files = { ...images(), tooltip: webp(300, 300, 900) };
    const { uploads } = (await create(token, 'cap-5', files)).json.data;
    for (const u of uploads) assert.equal((await putImage(u, files[u.variant])).status, 200);
    const res = await call('POST', `${orgPath}/cap-5/uploaded`, { token });
    assert.deepEqual([res.status, res.json.error.code], [422, 'ACTIVITY_IMAGES_INVALID']);
    assert.deepEqual(res.json.error.details.map((d) => d.variant), ['tooltip']);
    const unknown = await call('POST', `${orgPath}/cap-none/uploaded`, { token });
    assert.deepEqual([unknown.status, unknown.json.error.code], [404, 'ACTIVITY_NOT_FOUND']);
  });

  test('an upload address expires', async () => {
    let clock = Date.parse('2026-01-05T10:00:00.000Z');
    const timed = await startDevServer({ now: () => clock });
    try {
      const login = await fetch(timed.apiBaseUrl + '/auth/desktop/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: 'ada@velmora.test', password: DEV_PASSWORD, device }),
      });
      const { accessToken } = (await login.json()).data;
      const files = images();
      const created = await fetch(timed.apiBaseUrl + orgPath, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + accessToken },
        body: JSON.stringify(activityBody('cap-6', files, { capturedAt: new Date(clock).toISOString() })),
      });
      const [original] = (await created.json()).data.uploads;
      clock += 15 * 60_000;
      const res = await putImage(original, files.original);
      assert.deepEqual([res.status, res.json.error.code], [403, 'UPLOAD_URL_EXPIRED']);
    } finally {
      await timed.close();
    }
  });

  test('scripted faults reach storage, health and the feed too', async () => {
    const { accessToken: token } = await signIn();
    const files = images();
    const [original] = (await create(token, 'cap-7', files)).json.data.uploads;
    dev.script({ method: 'PUT', path: /^\/storage\//, status: 503, code: 'SLOW_DOWN', headers: { 'Retry-After': '5' } });
    dev.script({ path: '/health', status: 503, times: 2 });
    dev.script({ path: /^\/desktop\/update\//, drop: true });
    const refused = await putImage(original, files.original);
    assert.deepEqual([refused.status, refused.headers['retry-after']], [503, '5']);
    assert.equal((await putImage(original, files.original)).status, 200);
    assert.deepEqual([(await call('GET', '/health')).status, (await call('GET', '/health')).status, (await call('GET', '/health')).status], [503, 503, 200]);
    await assert.rejects(fetch(dev.apiBaseUrl + '/desktop/update/linux/x86_64/2.0.4'));
    const cleared = await fetch(dev.origin + '/__dev/script', { method: 'DELETE' });
    assert.equal(cleared.status, 200);
  });
});

describe('diagnostics reports', () => {
  const path = '/organisations/org-acme/desktop/errors';
  const report = (change = {}) => ({
    appVersion: '2.0.4',
    context: { os: 'linux' },
    level: 'error',
    message: 'could not open the queue',
    occurredAt: '2026-01-05T10:00:00.000Z',
    ...change,
  });

  test('are kept with who sent them', async () => {
    const { accessToken: token } = await signIn();
    const res = await call('POST', path, { token, body: { reports: [report(), report({ level: 'warning', context: undefined })] } });
    assert.deepEqual([res.status, res.json.data], [200, { accepted: 2 }]);
    const kept = await (await fetch(dev.origin + '/__dev/reports')).json();
    assert.deepEqual(kept.map((r) => [r.level, r.userId, r.organisationId, r.context?.os]), [
      ['error', 'usr-ada', 'org-acme', 'linux'],
      ['warning', 'usr-ada', 'org-acme', undefined],
    ]);
  });

  test('refuses what the desktop never sends', async () => {
    const { accessToken: token } = await signIn();
    const cases = [
      ['no reports', { reports: [] }, 'reports'],
      ['more than twenty', { reports: Array.from({ length: 21 }, () => report()) }, 'reports'],
      ['an unknown level', { reports: [report(), report({ level: 'info' })] }, 'reports[1]'],
      ['a context that is a list', { reports: [report({ context: ['os'] })] }, 'reports[0]'],
      ['no time', { reports: [report({ occurredAt: undefined })] }, 'reports[0]'],
    ];
    for (const [name, body, field] of cases) {
      const res = await call('POST', path, { token, body });
      assert.deepEqual([res.status, res.json.error.code, res.json.error.details[0].field], [400, 'VALIDATION_FAILED', field], name);
    }
    assert.equal((await call('POST', path, { body: { reports: [report()] } })).status, 401);
    assert.deepEqual(dev.reports(), []);
  });
});

describe('HTTPS listener', { skip: !hasOpenssl() && 'the openssl command is missing' }, () => {
  test('answers on TLS with a certificate of its own CA and hands out https addresses', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'velmora-tls-'));
    const secure = await startDevServer({ https: { dir } });
    try {
      assert.match(secure.httpsOrigin, /^https:\/\/127\.0\.0\.1:\d+$/);
      assert.deepEqual(readdirSync(dir).sort(), ['ca.pem', 'server.key', 'server.pem']);
      const get = (url, ca) =>
        new Promise((done, failed) => {
          httpsGet(url, { ca }, (res) => {
            res.resume();
            done(res.statusCode);
          }).on('error', failed);
        });
      assert.equal(await get(secure.httpsApiBaseUrl + '/health', readFileSync(secure.caFile)), 200);
      await assert.rejects(get(secure.httpsApiBaseUrl + '/health', undefined), /self[- ]signed|unable to verify/i);
      secure.offerUpdate({ version: '2.1.0' });
      const feed = await new Promise((done, failed) => {
        httpsGet(secure.httpsApiBaseUrl + '/desktop/update/linux/x86_64/2.0.4', { ca: readFileSync(secure.caFile) }, async (res) => {
          const chunks = [];
          for await (const c of res) chunks.push(c);
          done(JSON.parse(Buffer.concat(chunks).toString()));
        }).on('error', failed);
      });
      assert.ok(feed.url.startsWith(secure.httpsOrigin + '/'), feed.url);
    } finally {
      await secure.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

function hasOpenssl() {
  try {
    execFileSync('openssl', ['version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
