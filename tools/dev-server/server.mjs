// The organisation's web service as the desktop's web UI sees it, for development and
// end-to-end tests: plain node:http, state in memory, a request log, and scripted answers.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';

import { createActivities } from './activities.mjs';
import { Failure, fail } from './failure.mjs';
import { DEV_MFA_CODE, DEV_PASSWORD, DEV_RECOVERY_CODE, seed } from './seed.mjs';
import { makeDevCertificates } from './tls.mjs';
import { feedAnswer, makeUpdateKey } from './update.mjs';

/** The desktop webview's origin and the web UI's own development server. */
export const DEFAULT_ALLOWED_ORIGINS = ['velmora://localhost', 'http://localhost:4300'];

const API = '/api/v1';
const INSTALL_ID = /^[A-Za-z0-9_-]{8,64}$/;
const BODY_LIMIT = 256 * 1024;
const REDACTED = '[redacted]';
// `signature` is the storage addresses' query key: whoever holds it may put the image.
const SECRET_FIELDS = new Set(['password', 'refreshToken', 'code', 'recoveryCode', 'accessToken', 'signature']);
const STORAGE = /^\/storage\/([^/]+)\/([^/]+)\/([^/]+)$/;
const FEED = /^\/desktop\/update\/[^/]+\/[^/]+\/[^/]+$/;
const DOWNLOAD = /^\/desktop\/update-packages\/([^/]+)$/;
const IMAGE = /^\/__dev\/activities\/([^/]+)\/(original|thumb|tooltip)$/;
const REPORT_LEVELS = new Set(['error', 'warning']);
const REPORTS_KEPT = 1000;
const KEEP_ALIVE_MS = 75_000;

function token(prefix) {
  return prefix + randomBytes(24).toString('base64url');
}

/** A short stand-in for a secret, so the log can tell tokens apart without holding them. */
export function fingerprint(secret) {
  return createHash('sha256').update(secret).digest('hex').slice(0, 12);
}

function redact(value) {
  if (Array.isArray(value)) {
    return value.map(redact);
  }
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, SECRET_FIELDS.has(k) && typeof v === 'string' ? REDACTED : redact(v)]));
  }
  return value;
}

/** Release numbers only, then a pre-release below its release; enough for the minimum-version check. */
export function olderThan(version, minimum) {
  const read = (text) => {
    const [release, pre] = String(text).trim().replace(/^[vV]/, '').split('+')[0].split(/-(.*)/s);
    return { numbers: release.split('.').map((n) => parseInt(n, 10) || 0), pre: pre ?? null };
  };
  const a = read(version);
  const b = read(minimum);
  for (let i = 0; i < Math.max(a.numbers.length, b.numbers.length); i++) {
    const diff = (a.numbers[i] ?? 0) - (b.numbers[i] ?? 0);
    if (diff !== 0) {
      return diff < 0;
    }
  }
  return a.pre !== null && b.pre === null;
}

/**
 * Starts the service. Options: host, port (0 picks one), allowedOrigins (CORS),
 * accessTokenSeconds, challengeSeconds, now (a clock in ms, for tests).
 */
export async function startDevServer(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const allowedOrigins = new Set([...DEFAULT_ALLOWED_ORIGINS, ...(options.allowedOrigins ?? [])]);
  const now = options.now ?? (() => Date.now());
  const settings = {
    accessTokenSeconds: options.accessTokenSeconds ?? 900,
    challengeSeconds: options.challengeSeconds ?? 300,
  };

  let data;
  let sessions; // refresh family: { id, userId, organisationId, deviceId, refreshToken, used:Set, revoked }
  let accessTokens; // token -> { sessionId, expiresAt }
  let challenges; // challengeId -> { userId, expiresAt }
  let selections; // selectionToken -> { userId, expiresAt }
  let consents; // "user:org" -> { version, acceptedAt }
  let scripts;
  let reports; // diagnostics reports received, oldest first
  let listenerOrigin;
  const activities = createActivities({ now, keepImageBytes: options.keepImageBytes });
  const requests = [];
  // Called whenever a logged request gains its body: control clients waiting for one.
  const waiters = new Set();
  let sequence = 0;
  // Made at each start, never stored: the feed's packages are signed with it.
  const updateKey = makeUpdateKey();
  let update = null;

  function reset() {
    data = seed();
    sessions = new Map();
    accessTokens = new Map();
    challenges = new Map();
    selections = new Map();
    consents = new Map();
    scripts = [];
    reports = [];
    activities.reset();
    requests.length = 0;
    update = null;
  }
  reset();

  const findUser = (id) => data.users.find((u) => u.id === id);
  const findOrg = (id) => data.organisations.find((o) => o.id === id);
  const orgsOf = (user) => user.organisationIds.map(findOrg).filter(Boolean);

  // ---- sign-in

  function signedIn(user, organisation, device) {
    const session = {
      id: token('ses_'),
      userId: user.id,
      organisationId: organisation.id,
      deviceId: 'dev_' + fingerprint(device?.installId ?? token('')),
      refreshToken: token('rt_'),
      used: new Set(),
      revoked: null,
    };
    sessions.set(session.id, session);
    return issue(session);
  }

  function issue(session) {
    const accessToken = token('at_');
    accessTokens.set(accessToken, { sessionId: session.id, expiresAt: now() + settings.accessTokenSeconds * 1000 });
    const user = findUser(session.userId);
    const organisation = findOrg(session.organisationId);
    const { organisationIds, mfaEnabled, disabled, ...publicUser } = user;
    return {
      accessToken,
      expiresIn: settings.accessTokenSeconds,
      refreshToken: session.refreshToken,
      refreshExpiresAt: new Date(now() + 30 * 86_400_000).toISOString(),
      user: publicUser,
      organisation: { id: organisation.id, name: organisation.name },
      deviceId: session.deviceId,
      mfaEnrolmentRequired: organisation.mfaRequired && !mfaEnabled,
    };
  }

  function nextStep(user, device) {
    const organisations = orgsOf(user);
    if (organisations.length === 0) {
      fail(403, 'NO_ORGANISATION', 'The account is not a member of any organisation');
    }
    if (organisations.length > 1) {
      const selectionToken = token('sel_');
      selections.set(selectionToken, { userId: user.id, device, expiresAt: now() + settings.challengeSeconds * 1000 });
      return {
        status: 'organisation_required',
        selectionToken,
        organisations: organisations.map((o) => ({ id: o.id, name: o.name })),
      };
    }
    return { status: 'signed_in', ...signedIn(user, organisations[0], device) };
  }

  function login(body) {
    requireText(body, 'email');
    requireText(body, 'password');
    const device = body.device;
    if (!device || typeof device !== 'object' || typeof device.installId !== 'string' || !INSTALL_ID.test(device.installId)) {
      fail(400, 'VALIDATION_FAILED', 'Invalid request', [{ field: 'device.installId', message: 'invalid' }]);
    }
    const user = data.users.find((u) => u.email === body.email.trim().toLowerCase());
    if (!user || body.password !== DEV_PASSWORD) {
      fail(401, 'INVALID_CREDENTIALS', 'Email or password is incorrect');
    }
    if (user.disabled) {
      fail(403, 'ACCOUNT_DISABLED', 'The account is disabled');
    }
    if (user.mfaEnabled) {
      const challengeId = token('chl_');
      challenges.set(challengeId, { userId: user.id, device, expiresAt: now() + settings.challengeSeconds * 1000 });
      return { status: 'mfa_required', challengeId };
    }
    return nextStep(user, device);
  }

  function loginMfa(body) {
    const challenge = typeof body.challengeId === 'string' ? challenges.get(body.challengeId) : undefined;
    if (!challenge || challenge.expiresAt <= now()) {
      challenges.delete(body.challengeId);
      fail(401, 'MFA_CHALLENGE_INVALID', 'The challenge is unknown or expired');
    }
    const good = body.code === DEV_MFA_CODE || body.recoveryCode === DEV_RECOVERY_CODE;
    if (!good) {
      fail(401, 'MFA_CODE_INVALID', 'The code is not valid');
    }
    challenges.delete(body.challengeId);
    return nextStep(findUser(challenge.userId), challenge.device);
  }

  function chooseOrganisation(body) {
    const selection = typeof body.selectionToken === 'string' ? selections.get(body.selectionToken) : undefined;
    if (!selection || selection.expiresAt <= now()) {
      selections.delete(body.selectionToken);
      fail(401, 'DESKTOP_SELECTION_INVALID', 'The selection is unknown or expired');
    }
    const user = findUser(selection.userId);
    const organisation = orgsOf(user).find((o) => o.id === body.organisationId);
    if (!organisation) {
      fail(404, 'ORGANISATION_NOT_FOUND', 'Organisation not found');
    }
    selections.delete(body.selectionToken);
    return { status: 'signed_in', ...signedIn(user, organisation, selection.device) };
  }

  function refresh(body) {
    requireText(body, 'refreshToken');
    for (const session of sessions.values()) {
      if (session.refreshToken === body.refreshToken) {
        if (session.revoked) {
          fail(401, session.revoked, 'The session has ended');
        }
        session.used.add(session.refreshToken);
        session.refreshToken = token('rt_');
        return issue(session);
      }
      if (session.used.has(body.refreshToken)) {
        // A rotated token came back: someone else may hold it, so the whole family ends.
        session.revoked = 'AUTH_REFRESH_REUSED';
        fail(401, 'AUTH_REFRESH_REUSED', 'The refresh token was already used');
      }
    }
    fail(401, 'AUTH_REFRESH_INVALID', 'The refresh token is not valid');
  }

  function logout(body) {
    requireText(body, 'refreshToken');
    for (const session of sessions.values()) {
      if (session.refreshToken === body.refreshToken && !session.revoked) {
        session.revoked = 'AUTH_SESSION_REVOKED';
      }
    }
    return null;
  }

  // ---- calls on behalf of a user

  function authenticate(req) {
    const header = req.headers.authorization ?? '';
    const match = /^Bearer (\S+)$/.exec(header);
    if (!match) {
      fail(401, 'AUTH_TOKEN_MISSING', 'An access token is required');
    }
    const access = accessTokens.get(match[1]);
    if (!access) {
      fail(401, 'AUTH_TOKEN_INVALID', 'The access token is not valid');
    }
    const session = sessions.get(access.sessionId);
    if (session.revoked) {
      fail(401, session.revoked === 'AUTH_REFRESH_REUSED' ? 'AUTH_SESSION_REVOKED' : session.revoked, 'The session has ended');
    }
    if (access.expiresAt <= now()) {
      fail(401, 'AUTH_TOKEN_EXPIRED', 'The access token has expired');
    }
    return { session, user: findUser(session.userId), organisation: findOrg(session.organisationId) };
  }

  function scoped(auth, organisationId) {
    if (organisationId !== auth.organisation.id) {
      fail(403, 'FORBIDDEN', 'Not a member of this organisation');
    }
    if (auth.organisation.mfaRequired && !auth.user.mfaEnabled) {
      fail(403, 'MFA_ENROLMENT_REQUIRED', 'The organisation requires two-step verification');
    }
    return auth.organisation;
  }

  function consentStatus(user, organisation) {
    const stored = consents.get(`${user.id}:${organisation.id}`);
    const accepted = stored?.version === organisation.consentVersion;
    return { version: organisation.consentVersion, accepted, acceptedAt: accepted ? stored.acceptedAt : null };
  }

  function projectsOf(organisation) {
    return data.projects
      .filter((p) => p.organisationId === organisation.id && p.active)
      .map((p) => ({ id: p.id, name: p.name, openTasks: p.tasks.filter((t) => t.open).map(({ id, description }) => ({ id, description })) }));
  }

  function resolveTask(organisation, body) {
    requireText(body, 'projectId');
    requireText(body, 'text');
    const project = data.projects.find((p) => p.id === body.projectId && p.organisationId === organisation.id);
    if (!project) {
      fail(404, 'PROJECT_NOT_FOUND', 'Project not found');
    }
    if (!project.active) {
      fail(409, 'PROJECT_INACTIVE', 'The project is not active');
    }
    const text = body.text.trim();
    const wanted = text.toLowerCase();
    let task = project.tasks.find((t) => t.open && t.description.trim().toLowerCase() === wanted);
    if (!task) {
      task = { id: 'tsk_' + fingerprint(project.id + ':' + text), description: text, open: true };
      project.tasks.push(task);
    }
    return { task: { id: task.id, description: task.description } };
  }

  function heartbeat(organisation, body) {
    if (typeof body.appVersion !== 'string' || typeof body.tracking !== 'boolean') {
      fail(400, 'VALIDATION_FAILED', 'Invalid request', [{ field: typeof body.appVersion !== 'string' ? 'appVersion' : 'tracking', message: 'invalid' }]);
    }
    const { minSupportedVersion, configVersion } = organisation.config;
    return { minSupportedVersion, updateRequired: body.appVersion !== '' && olderThan(body.appVersion, minSupportedVersion), configVersion };
  }

  function updateMe(user, body) {
    const allowed = ['minimizeToTray', 'hideTrayNotifications'];
    const keys = Object.keys(body);
    const bad = keys.find((k) => !allowed.includes(k) || typeof body[k] !== 'boolean');
    if (keys.length === 0 || bad) {
      fail(400, 'VALIDATION_FAILED', 'Invalid request', bad ? [{ field: bad, message: 'invalid' }] : []);
    }
    Object.assign(user, body);
    return { id: user.id, minimizeToTray: user.minimizeToTray, hideTrayNotifications: user.hideTrayNotifications };
  }

  // ---- diagnostics reports

  function receiveReports(auth, organisation, body) {
    const list = body.reports;
    const good = (r) =>
      r &&
      typeof r === 'object' &&
      typeof r.appVersion === 'string' &&
      REPORT_LEVELS.has(r.level) &&
      typeof r.message === 'string' &&
      typeof r.occurredAt === 'string' &&
      !Number.isNaN(Date.parse(r.occurredAt)) &&
      (r.context === undefined || (r.context && typeof r.context === 'object' && !Array.isArray(r.context)));
    if (!Array.isArray(list) || list.length === 0 || list.length > 20) {
      fail(400, 'VALIDATION_FAILED', 'Invalid request', [{ field: 'reports', message: 'one to twenty reports' }]);
    }
    const bad = list.findIndex((r) => !good(r));
    if (bad >= 0) {
      fail(400, 'VALIDATION_FAILED', 'Invalid request', [{ field: `reports[${bad}]`, message: 'invalid' }]);
    }
    const receivedAt = new Date(now()).toISOString();
    reports.push(...list.map((r) => ({ ...r, userId: auth.user.id, organisationId: organisation.id, receivedAt })));
    reports.splice(0, Math.max(0, reports.length - REPORTS_KEPT));
    return { accepted: list.length };
  }

  // ---- routing

  const routes = [
    ['POST', /^\/auth\/desktop\/login$/, (c) => login(c.body)],
    ['POST', /^\/auth\/desktop\/login\/mfa$/, (c) => loginMfa(c.body)],
    ['POST', /^\/auth\/desktop\/login\/organisation$/, (c) => chooseOrganisation(c.body)],
    ['POST', /^\/auth\/desktop\/refresh$/, (c) => refresh(c.body)],
    ['POST', /^\/auth\/desktop\/logout$/, (c) => logout(c.body)],
    ['GET', /^\/organisations\/([^/]+)\/me\/consent$/, (c, auth, org) => consentStatus(auth.user, org)],
    [
      'POST',
      /^\/organisations\/([^/]+)\/me\/consent$/,
      (c, auth, org) => {
        requireText(c.body, 'version');
        if (c.body.version !== org.consentVersion) {
          fail(409, 'CONSENT_VERSION_OUTDATED', 'The tracking notice has changed', [{ currentVersion: org.consentVersion }]);
        }
        consents.set(`${auth.user.id}:${org.id}`, { version: org.consentVersion, acceptedAt: new Date(now()).toISOString() });
        return consentStatus(auth.user, org);
      },
    ],
    ['GET', /^\/organisations\/([^/]+)\/desktop\/config$/, (c, auth, org) => ({ ...org.config })],
    ['GET', /^\/organisations\/([^/]+)\/me\/projects$/, (c, auth, org) => projectsOf(org)],
    ['POST', /^\/organisations\/([^/]+)\/me\/tasks\/resolve$/, (c, auth, org) => resolveTask(org, c.body)],
    ['POST', /^\/organisations\/([^/]+)\/desktop\/heartbeat$/, (c, auth, org) => heartbeat(org, c.body)],
    ['PATCH', /^\/users\/me$/, (c, auth) => updateMe(auth.user, c.body)],
    [
      'POST',
      /^\/organisations\/([^/]+)\/activities$/,
      (c, auth, org) =>
        activities.create(auth, c.body, {
          origin: c.origin,
          project: data.projects.find((p) => p.id === c.body.projectId && p.organisationId === org.id),
        }),
    ],
    ['POST', /^\/organisations\/([^/]+)\/activities\/([^/]+)\/uploaded$/, (c, auth) => activities.confirm(auth, decodeURIComponent(c.match[2]))],
    ['POST', /^\/organisations\/([^/]+)\/desktop\/errors$/, (c, auth, org) => receiveReports(auth, org, c.body)],
  ];

  function route(method, path, req, body, origin) {
    let pathKnown = false;
    for (const [m, pattern, handle] of routes) {
      const match = pattern.exec(path);
      if (!match) {
        continue;
      }
      pathKnown = true;
      if (m !== method) {
        continue;
      }
      if (path.startsWith('/auth/')) {
        return handle({ body });
      }
      const auth = authenticate(req);
      const org = match[1] === undefined ? null : scoped(auth, decodeURIComponent(match[1]));
      return handle({ body, match, origin }, auth, org);
    }
    return pathKnown ? fail(405, 'METHOD_NOT_ALLOWED', 'Method not allowed') : fail(404, 'NOT_FOUND', 'Not found');
  }

  // ---- scripted answers

  /**
   * Adds a scripted answer for the next `times` requests (default 1) that match `method`
   * (any when absent) and `path` (below /api/v1, exact, or a RegExp). It may wait `delayMs`,
   * then answer `status` with an error `code`, answer `data`, drop the connection
   * (`drop: true`), or, with none of those, let the request through.
   */
  function script(rule) {
    scripts.push({ times: 1, ...rule });
  }

  function takeScript(method, path) {
    const at = scripts.findIndex(
      (s) => (!s.method || s.method === method) && (s.path instanceof RegExp ? s.path.test(path) : s.path === path),
    );
    if (at < 0) {
      return null;
    }
    const rule = scripts[at];
    if (--rule.times <= 0) {
      scripts.splice(at, 1);
    }
    return rule;
  }

  // ---- HTTP

  function corsHeaders(origin) {
    if (!origin || !allowedOrigins.has(origin)) {
      return {};
    }
    return {
      'Access-Control-Allow-Origin': origin,
      'Access-Control-Expose-Headers': 'X-Request-Id, Retry-After',
      Vary: 'Origin',
    };
  }

  function send(res, status, payload, headers) {
    const text = payload === undefined ? '' : JSON.stringify(payload);
    res.writeHead(status, { ...headers, ...(text ? { 'Content-Type': 'application/json' } : {}) }).end(text);
  }

  async function readBody(req) {
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        fail(413, 'PAYLOAD_TOO_LARGE', 'The request body is too large');
      }
      chunks.push(chunk);
    }
    const text = Buffer.concat(chunks).toString('utf8');
    if (text === '') {
      return {};
    }
    try {
      const body = JSON.parse(text);
      return body && typeof body === 'object' && !Array.isArray(body) ? body : fail(400, 'VALIDATION_FAILED', 'The body must be a JSON object');
    } catch (error) {
      if (error instanceof Failure) {
        throw error;
      }
      fail(400, 'VALIDATION_FAILED', 'The body is not valid JSON');
    }
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://dev');
    const origin = req.headers.origin;
    const cors = corsHeaders(origin);

    if (url.pathname.startsWith('/__dev/')) {
      return control(req, res, url);
    }
    if (req.method === 'OPTIONS') {
      const allowed = Object.keys(cors).length > 0;
      res
        .writeHead(allowed ? 204 : 403, {
          ...cors,
          ...(allowed
            ? {
                'Access-Control-Allow-Methods': 'GET, POST, PATCH, OPTIONS',
                'Access-Control-Allow-Headers': 'Authorization, Content-Type',
                'Access-Control-Max-Age': '600',
              }
            : {}),
        })
        .end();
      return;
    }

    const requestId = 'req_' + String(++sequence).padStart(6, '0');
    const headers = { ...cors, 'X-Request-Id': requestId };
    const path = url.pathname.startsWith(API + '/') ? url.pathname.slice(API.length) : null;
    const entry = {
      seq: sequence,
      at: now(),
      method: req.method,
      path: path ?? url.pathname,
      query: redact(Object.fromEntries(url.searchParams)),
      origin: origin ?? null,
      token: null,
      body: null,
      status: 0,
      code: null,
    };
    const bearer = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '');
    entry.token = bearer ? fingerprint(bearer[1]) : null;
    requests.push(entry);
    const answerFailure = (error) => {
      const failure = error instanceof Failure ? error : new Failure(500, 'INTERNAL', 'Internal error');
      if (!(error instanceof Failure)) {
        console.error(error);
      }
      entry.status = failure.status;
      entry.code = failure.code;
      send(res, failure.status, { error: { code: failure.code, message: failure.message, details: failure.details, requestId } }, headers);
    };

    // Image bodies are not JSON: the storage reads its own, and logs only their size.
    const storage = path === null ? STORAGE.exec(url.pathname) : null;
    let body = {};
    if (!storage) {
      try {
        body = await readBody(req);
        entry.body = redact(body);
      } catch (error) {
        answerFailure(error);
        return logged();
      }
    }
    logged();

    const rule = takeScript(req.method, entry.path);
    if (rule?.delayMs) {
      await new Promise((done) => setTimeout(done, rule.delayMs));
    }
    if (rule?.drop) {
      entry.status = 0;
      req.socket.destroy();
      return;
    }
    if (rule?.status) {
      req.resume();
      entry.status = rule.status;
      entry.code = rule.code ?? null;
      const payload = rule.code
        ? { error: { code: rule.code, message: rule.message ?? rule.code, details: rule.details ?? [], requestId } }
        : rule.data === undefined
          ? undefined
          : { data: rule.data };
      return send(res, rule.status, payload, { ...headers, ...(rule.headers ?? {}) });
    }

    const here = listenerOrigin(req);
    try {
      if (storage) {
        if (req.method !== 'PUT') {
          fail(405, 'METHOD_NOT_ALLOWED', 'Method not allowed');
        }
        entry.body = { bytes: Number(req.headers['content-length'] ?? 0) };
        const { etag } = await activities.put(req, storage.slice(1).map(decodeURIComponent), url.searchParams.get('signature'));
        entry.status = 200;
        return res.writeHead(200, { ...headers, ETag: etag }).end();
      }
      if (path === null) {
        fail(404, 'NOT_FOUND', 'Not found');
      }
      // The health probe, the feed and its download answer without the envelope.
      if (path === '/health') {
        if (req.method !== 'GET') fail(405, 'METHOD_NOT_ALLOWED', 'Method not allowed');
        entry.status = 200;
        return send(res, 200, { status: 'ok' }, headers);
      }
      if (FEED.test(path) && req.method === 'GET') {
        entry.status = update ? 200 : 204;
        if (!update) return res.writeHead(204, headers).end();
        const url = `${here}${API}/desktop/update-packages/${encodeURIComponent(update.version)}`;
        return send(res, 200, feedAnswer(updateKey, { ...update, url }), headers);
      }
      const download = DOWNLOAD.exec(path);
      if (download && req.method === 'GET' && update && decodeURIComponent(download[1]) === update.version) {
        entry.status = 200;
        return res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream', 'Content-Length': update.pkg.length }).end(update.pkg);
      }
      const result = route(req.method, path, req, body, here);
      entry.status = 200;
      send(res, 200, { data: result ?? null }, headers);
    } catch (error) {
      // A refused image is not read: let the rest of it go before answering.
      if (storage && !req.readableEnded) {
        req.resume();
      }
      answerFailure(error);
    }
  }

  // The control surface for a developer's shell or another process; tests in this process
  // use the returned object directly.
  async function control(req, res, url) {
    const ok = (payload) => send(res, 200, payload ?? { ok: true }, {});
    // Only JSON changes state: a form or text post from a web page (no preflight) cannot.
    if (req.method !== 'GET' && req.method !== 'DELETE' && !/^application\/json\b/.test(req.headers['content-type'] ?? '')) {
      return send(res, 415, { error: { code: 'UNSUPPORTED_MEDIA_TYPE', message: 'Send JSON', details: [] } }, {});
    }
    try {
      const body = req.method === 'GET' ? {} : await readBody(req);
      switch (`${req.method} ${url.pathname}`) {
        case 'GET /__dev/requests':
          return ok(requests);
        case 'GET /__dev/requests/wait':
          return waitForRequest(res, url.searchParams);
        case 'DELETE /__dev/requests':
          requests.length = 0;
          return ok();
        case 'POST /__dev/script':
          script({ ...body, path: body.pathPattern ? new RegExp(body.pathPattern) : body.path });
          return ok();
        case 'DELETE /__dev/script':
          scripts = [];
          return ok();
        case 'GET /__dev/activities':
          return ok(activities.list().filter((a) => !url.searchParams.has('status') || a.status === url.searchParams.get('status')));
        case 'GET /__dev/reports':
          return ok(reports);
        case 'POST /__dev/reset':
          reset();
          return ok();
        case 'GET /__dev/update':
          return ok({ pubkey: updateKey.pubkeySetting, offered: update?.version ?? null });
        case 'POST /__dev/update':
          offerUpdate(body);
          return ok({ pubkey: updateKey.pubkeySetting, offered: update.version });
        case 'DELETE /__dev/update':
          update = null;
          return ok();
        case 'POST /__dev/expire-tokens':
          expireAccessTokens();
          return ok();
        case 'POST /__dev/revoke':
          revokeSessions(body.code ?? 'DEVICE_REVOKED');
          return ok();
        case 'PATCH /__dev/settings':
          Object.assign(settings, pick(body, ['accessTokenSeconds', 'challengeSeconds']));
          return ok(settings);
        case 'PATCH /__dev/organisation':
          updateOrganisation(body.id, body);
          return ok(findOrg(body.id));
        default: {
          const image = req.method === 'GET' ? IMAGE.exec(url.pathname) : null;
          const bytes = image ? activities.image(decodeURIComponent(image[1]), image[2]) : null;
          if (bytes) {
            return res.writeHead(200, { 'Content-Type': 'image/webp', 'Content-Length': bytes.length }).end(bytes);
          }
          return send(res, 404, { error: { code: 'NOT_FOUND', message: 'Not found', details: [] } }, {});
        }
      }
    } catch (error) {
      return send(res, 400, { error: { code: 'VALIDATION_FAILED', message: String(error.message), details: [] } }, {});
    }
  }

  function logged() {
    for (const waiter of waiters) waiter();
  }

  /**
   * Answers the first logged request whose path ends with `path` and whose body has
   * `body` ("key=value"), as soon as there is one, or 408 after `timeoutMs`.
   */
  function waitForRequest(res, params) {
    const suffix = params.get('path') ?? '';
    const field = params.get('body');
    const [key, value] = field === null ? [] : field.split(/=(.*)/s);
    if (field !== null && value === undefined) {
      throw new Error('body must be key=value');
    }
    const timeoutMs = Number(params.get('timeoutMs') ?? 10_000);
    if (!Number.isFinite(timeoutMs) || timeoutMs < 0) {
      throw new Error('timeoutMs must be a number of milliseconds');
    }
    const matches = (r) => r.path.endsWith(suffix) && (field === null || (r.body?.[key] !== undefined && String(r.body[key]) === value));
    const found = () => requests.find(matches);
    const already = found();
    if (already) {
      return send(res, 200, already, {});
    }
    const finish = (status, payload) => {
      clearTimeout(timer);
      waiters.delete(check);
      send(res, status, payload, {});
    };
    const check = () => {
      const request = found();
      if (request) finish(200, request);
    };
    const timer = setTimeout(
      () => finish(408, { error: { code: 'REQUEST_TIMEOUT', message: 'No matching request arrived', details: [] } }),
      timeoutMs,
    );
    waiters.add(check);
    // A client that gives up, or the service closing, ends the wait.
    res.on('close', () => {
      clearTimeout(timer);
      waiters.delete(check);
    });
  }

  /** Offers `version` on the update feed: `packageBase64` (or a small text package) signed for it. */
  function offerUpdate({ version, notes, pubDate, packageBase64 }) {
    if (typeof version !== 'string' || version === '') {
      throw new Error('version is required');
    }
    const pkg = packageBase64 ? Buffer.from(packageBase64, 'base64') : Buffer.from(`velmora development package ${version}\n`);
    update = { version, notes, pubDate, pkg };
  }

  function expireAccessTokens() {
    for (const access of accessTokens.values()) {
      access.expiresAt = Math.min(access.expiresAt, now());
    }
  }

  function revokeSessions(code = 'DEVICE_REVOKED') {
    for (const session of sessions.values()) {
      session.revoked ??= code;
    }
  }

  /** Changes an organisation: `config` (merged), `consentVersion`, `mfaRequired`. */
  function updateOrganisation(id, change) {
    const organisation = findOrg(id);
    if (!organisation) {
      throw new Error('unknown organisation ' + id);
    }
    if (change.config) {
      organisation.config = { ...organisation.config, ...change.config };
    }
    Object.assign(organisation, pick(change, ['consentVersion', 'mfaRequired']));
  }

  const serve = (req, res) => {
    handle(req, res).catch((error) => {
      console.error(error);
      if (!res.headersSent) {
        res.writeHead(500).end();
      }
    });
  };
  const listen = async (server, port) => {
    // An idle connection outlives the agent's longest request period (a minute), as a
    // real service's does; Node's default of 5 s would make every probe connect anew.
    server.keepAliveTimeout = KEEP_ALIVE_MS;
    server.headersTimeout = KEEP_ALIVE_MS + 5_000;
    await new Promise((ready, failed) => {
      server.once('error', failed);
      server.listen(port ?? 0, host, ready);
    });
    return `${host.includes(':') ? `[${host}]` : host}:${server.address().port}`;
  };
  const servers = [createServer(serve)];
  const origin = 'http://' + (await listen(servers[0], options.port));
  let tls = null;
  let httpsOrigin = null;
  if (options.https) {
    tls = makeDevCertificates(options.https.dir);
    servers.push(createHttpsServer({ key: readFileSync(tls.keyFile), cert: readFileSync(tls.certFile) }, serve));
    httpsOrigin = 'https://' + (await listen(servers[1], options.https.port));
  }
  // Addresses the service hands out (storage, downloads) stay on the listener that was asked.
  listenerOrigin = (req) => (req.socket.encrypted ? httpsOrigin : origin);

  return {
    origin,
    apiBaseUrl: origin + API,
    /** With `https`: the TLS listener and the CA certificate that signed its certificate. */
    httpsOrigin,
    httpsApiBaseUrl: httpsOrigin && httpsOrigin + API,
    caFile: tls?.caFile ?? null,
    settings,
    /** Every request so far, oldest first, with secrets left out. */
    requests,
    script,
    reset,
    expireAccessTokens,
    revokeSessions,
    updateOrganisation,
    allowOrigin: (o) => allowedOrigins.add(o),
    /** The update key of this run and the feed's offer (none: "no update"). */
    updateKey,
    offerUpdate,
    withdrawUpdate: () => {
      update = null;
    },
    consentOf: (userId, organisationId) => consents.get(`${userId}:${organisationId}`) ?? null,
    /** The activities created, oldest first, with their images' sizes (no bytes). */
    activities: () => activities.list(),
    /** The bytes of an image received, while they are kept. */
    activityImage: (id, variant) => activities.image(id, variant),
    /** The diagnostics reports received, oldest first. */
    reports: () => reports,
    close: () =>
      Promise.all(
        servers.map(
          (server) =>
            new Promise((done) => {
              server.closeAllConnections?.();
              server.close(() => done());
            }),
        ),
      ),
  };
}

function requireText(body, field) {
  if (typeof body[field] !== 'string' || body[field] === '') {
    fail(400, 'VALIDATION_FAILED', 'Invalid request', [{ field, message: 'required' }]);
  }
}

function pick(source, keys) {
  return Object.fromEntries(keys.filter((k) => source[k] !== undefined).map((k) => [k, source[k]]));
}
