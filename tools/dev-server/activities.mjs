// The activities the desktop creates for its captures, the storage their three images are
// put to (signed addresses, no bearer token), and the confirmation that ends an upload.
// State in memory.
import { createHash, randomBytes } from 'node:crypto';

import { fail } from './failure.mjs';
import { webpInfo } from './webp.mjs';

export const VARIANTS = ['original', 'thumb', 'tooltip'];
export const UPLOAD_LIMITS = { original: 10_485_760, thumb: 524_288, tooltip: 2_097_152 };
// How tall each image may be: one monitor's longest side, then the tooltip and thumb heights.
export const HEIGHT_LIMITS = { original: 1920, thumb: 100, tooltip: 300 };
const WEBP_MAX_SIDE = 16383;
const UPLOAD_URL_MS = 15 * 60_000;
// A capture time this far ahead of the service's clock is refused.
const AHEAD_LIMIT_MS = 5 * 60_000;
const CAPTURE_ID = /^[A-Za-z0-9_-]{1,64}$/;
const NULLABLE_TEXTS = ['activeWindowTitle', 'activeAppName', 'taskId', 'customTaskName'];

const isInt = (v, min, max) => Number.isInteger(v) && v >= min && v <= max;
const iso = (ms) => new Date(ms).toISOString();

/** The problems of a create-activity body, as error details (empty when it is good). */
function problemsOf(body) {
  const checks = {
    id: typeof body.id === 'string' && CAPTURE_ID.test(body.id),
    // Exactly the form the desktop writes: milliseconds and Z, a date that exists.
    capturedAt: typeof body.capturedAt === 'string' && !Number.isNaN(Date.parse(body.capturedAt)) && iso(Date.parse(body.capturedAt)) === body.capturedAt,
    intervalMinutes: isInt(body.intervalMinutes, 1, 0xffffffff),
    keyboardCount: isInt(body.keyboardCount, 0, 1_000_000),
    mouseCount: isInt(body.mouseCount, 0, 1_000_000),
    idleSeconds: body.idleSeconds === null || isInt(body.idleSeconds, 0, 7200),
    ...Object.fromEntries(NULLABLE_TEXTS.map((k) => [k, body[k] === null || typeof body[k] === 'string'])),
    projectId: typeof body.projectId === 'string' && body.projectId !== '',
    monitorCount: isInt(body.monitorCount, 1, 16),
    variants:
      Array.isArray(body.variants) &&
      body.variants.length === VARIANTS.length &&
      body.variants.every(
        (v, i) => v && v.variant === VARIANTS[i] && v.contentType === 'image/webp' && isInt(v.sizeBytes, 1, UPLOAD_LIMITS[VARIANTS[i]]),
      ),
  };
  return Object.entries(checks)
    .filter(([, good]) => !good)
    .map(([field]) => ({ field, message: 'invalid' }));
}

/** Whether the thumb and tooltip keep the original's proportions (rounding allowed for). */
function proportionProblems(images) {
  const { width: W, height: H } = images.original;
  return ['thumb', 'tooltip'].flatMap((variant) => {
    const { width, height } = images[variant];
    const expected = (W * height) / H;
    return Math.abs(width - expected) <= 2 + expected / 100
      ? []
      : [{ variant, message: `${width}x${height} does not keep the original's ${W}x${H} proportions` }];
  });
}

async function readAll(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

/**
 * Options: now (ms clock), keepImageBytes (the image bytes kept for reading back; beyond it
 * the oldest images keep only their sizes).
 */
export function createActivities({ now, keepImageBytes = 256 * 1024 * 1024 }) {
  let activities; // id -> activity
  let grants; // signature -> { activityId, variant, expiresAt }
  let kept; // [activity, variant] whose bytes are held, oldest first
  let keptBytes;

  function reset() {
    activities = new Map();
    grants = new Map();
    kept = [];
    keptBytes = 0;
  }
  reset();

  function instructions(activity, origin) {
    const expiresAt = now() + UPLOAD_URL_MS;
    return VARIANTS.map((variant) => {
      const signature = randomBytes(18).toString('base64url');
      grants.set(signature, { activityId: activity.id, variant, expiresAt });
      const path = ['storage', activity.organisationId, activity.id, variant].map(encodeURIComponent).join('/');
      return {
        variant,
        method: 'PUT',
        url: `${origin}/${path}?signature=${signature}`,
        headers: { 'Content-Type': activity.contentType, 'Content-Length': String(activity.declared[variant]) },
        expiresAt: iso(expiresAt),
      };
    });
  }

  /** POST …/activities: `origin` is where the storage addresses point. */
  function create({ user, organisation }, body, { origin, project }) {
    const problems = problemsOf(body);
    if (problems.length > 0) {
      fail(400, 'VALIDATION_FAILED', 'Invalid request', problems);
    }
    if (!project) {
      fail(404, 'PROJECT_NOT_FOUND', 'Project not found');
    }
    if (!project.active) {
      fail(422, 'PROJECT_INACTIVE', 'The project is not active');
    }
    const capturedAt = Date.parse(body.capturedAt);
    if (capturedAt > now() + AHEAD_LIMIT_MS) {
      fail(422, 'ACTIVITY_CAPTURED_AT_INVALID', 'The capture time is in the future');
    }
    const request = JSON.stringify(body);
    const existing = activities.get(body.id);
    if (existing) {
      // The same capture sent again (its answer was lost) is the same activity; anything else is not.
      if (existing.userId !== user.id || existing.organisationId !== organisation.id || existing.request !== request) {
        fail(409, 'ACTIVITY_ID_CONFLICT', 'Another activity has this id');
      }
      return { created: false, uploads: existing.status === 'uploaded' ? [] : instructions(existing, origin) };
    }
    const { variants, ...fields } = body;
    const activity = {
      ...fields,
      organisationId: organisation.id,
      userId: user.id,
      contentType: variants[0].contentType,
      declared: Object.fromEntries(variants.map((v) => [v.variant, v.sizeBytes])),
      images: {},
      data: {},
      status: 'created',
      createdAt: iso(now()),
      confirmedAt: null,
      request,
    };
    activities.set(activity.id, activity);
    return { created: true, uploads: instructions(activity, origin) };
  }

  function keep(activity, variant, bytes) {
    if (activity.data[variant]) {
      keptBytes -= activity.data[variant].length;
      kept = kept.filter(([a, v]) => a !== activity || v !== variant);
    }
    activity.data[variant] = bytes;
    keptBytes += bytes.length;
    kept.push([activity, variant]);
    while (keptBytes > keepImageBytes && kept.length > 0) {
      const [oldest, v] = kept.shift();
      keptBytes -= oldest.data[v].length;
      delete oldest.data[v];
    }
  }

  /** PUT /storage/{organisation}/{activity}/{variant}?signature=…, the body read here. */
  async function put(req, [organisationId, activityId, variant], signature) {
    const grant = signature ? grants.get(signature) : undefined;
    const activity = activities.get(activityId);
    if (!grant || grant.activityId !== activityId || grant.variant !== variant || activity?.organisationId !== organisationId) {
      fail(403, 'UPLOAD_SIGNATURE_INVALID', 'The upload address is not valid');
    }
    if (grant.expiresAt <= now()) {
      fail(403, 'UPLOAD_URL_EXPIRED', 'The upload address has expired');
    }
    if (req.headers.authorization !== undefined) {
      fail(400, 'UPLOAD_AUTHORIZATION_UNEXPECTED', 'Storage takes the signed address, not a token');
    }
    const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== activity.contentType) {
      fail(400, 'UPLOAD_CONTENT_TYPE_MISMATCH', `The content type is not ${activity.contentType}`);
    }
    const length = req.headers['content-length'];
    if (length === undefined) {
      fail(411, 'LENGTH_REQUIRED', 'Content-Length is required');
    }
    if (Number(length) > UPLOAD_LIMITS[variant]) {
      fail(413, 'PAYLOAD_TOO_LARGE', `The ${variant} image is larger than ${UPLOAD_LIMITS[variant]} bytes`);
    }
    const bytes = await readAll(req);
    if (bytes.length !== activity.declared[variant]) {
      fail(400, 'UPLOAD_SIZE_MISMATCH', `The ${variant} image has ${bytes.length} bytes, not the ${activity.declared[variant]} declared`);
    }
    let info;
    try {
      info = webpInfo(bytes);
    } catch (error) {
      fail(400, 'UPLOAD_NOT_WEBP', `The ${variant} image is not WebP: ${error.message}`);
    }
    if (info.height > HEIGHT_LIMITS[variant] || info.width > WEBP_MAX_SIDE) {
      fail(400, 'UPLOAD_IMAGE_SIZE_INVALID', `The ${variant} image is ${info.width}x${info.height}, at most ${HEIGHT_LIMITS[variant]} high`);
    }
    const sha256 = createHash('sha256').update(bytes).digest('hex');
    activity.images[variant] = { bytes: bytes.length, width: info.width, height: info.height, format: info.format, sha256 };
    keep(activity, variant, bytes);
    return { etag: `"${sha256.slice(0, 32)}"` };
  }

  /** POST …/activities/{id}/uploaded. */
  function confirm({ user, organisation }, id) {
    const activity = activities.get(id);
    if (!activity || activity.organisationId !== organisation.id || activity.userId !== user.id) {
      fail(404, 'ACTIVITY_NOT_FOUND', 'Activity not found');
    }
    if (activity.status !== 'uploaded') {
      const missing = VARIANTS.filter((v) => !activity.images[v]);
      if (missing.length > 0) {
        fail(409, 'ACTIVITY_UPLOAD_INCOMPLETE', 'Not every image was uploaded', missing.map((variant) => ({ variant, message: 'missing' })));
      }
      const problems = proportionProblems(activity.images);
      if (problems.length > 0) {
        fail(422, 'ACTIVITY_IMAGES_INVALID', 'The images do not belong together', problems);
      }
      activity.status = 'uploaded';
      activity.confirmedAt = iso(now());
      for (const [signature, grant] of grants) {
        if (grant.activityId === id) grants.delete(signature);
      }
    }
    return { id, status: activity.status, confirmedAt: activity.confirmedAt };
  }

  /** What was received, oldest first, without the image bytes. */
  function list() {
    return [...activities.values()].map(({ data, request, ...shown }) => ({ ...shown, images: { ...shown.images } }));
  }

  return { create, put, confirm, list, reset, image: (id, variant) => activities.get(id)?.data[variant] ?? null };
}
