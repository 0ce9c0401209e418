import { TestBed } from '@angular/core/testing';

import { READY_PERMISSIONS, fakeCore } from '../../../testing/fake-core';
import { world } from '../../../testing/signed-in';
import { AppContextService } from '../api/app-context.service';
import { BridgeError } from '../bridge/bridge-error';
import { CaptureRecord, StartTrackingRequest, TrackingTarget } from '../bridge/core-types';
import { OrgConfigService } from '../session/org-config.service';
import { QUEUE_STALE_MS, StartBlockedError, TrackerService, localMidnight } from './tracker.service';

const target: TrackingTarget = { projectId: 'p1', projectName: 'Site', taskId: 't1', customTaskName: null, taskLabel: 'Copy' };
const config = {
  captureIntervalMinMinutes: 5,
  captureIntervalMaxMinutes: 10,
  minActivityThreshold: 10,
  captureAllMonitors: false,
  blurScreenshots: false,
  minSupportedVersion: '1.0.0',
  configVersion: 'c1',
  taskReminderMinutes: null,
  selfDeleteWindowDays: 7,
};
const consent = { version: 'v1', acceptedAt: '2026-01-01T00:00:00Z' };

/** Signed in with a stored consent and the configuration on the web service. */
async function ready(overrides: Parameters<typeof fakeCore>[0] = {}) {
  const core = fakeCore({
    startTracking: async (request: StartTrackingRequest) => {
      core.log.push('startTracking');
      core.snapshot = { ...core.snapshot, state: 'tracking', target: request.target };
      return { ...core.snapshot };
    },
    ...overrides,
  });
  core.prefs.consents = { 'u1:o1': consent };
  const w = world(core);
  w.web.on('GET /organisations/o1/desktop/config', () => config);
  await w.signIn();
  await TestBed.inject(AppContextService).load();
  const tracker = TestBed.inject(TrackerService);
  await tracker.init();
  core.log.length = 0;
  return { ...w, tracker };
}

function capture(id: string, at: number, extra: Partial<CaptureRecord> = {}): CaptureRecord {
  return {
    id,
    userId: 'u1',
    organisationId: 'o1',
    projectId: 'p1',
    taskId: 't1',
    customTaskName: null,
    capturedAt: at,
    intervalMinutes: 5,
    keyboardCount: 1,
    mouseCount: 1,
    idleSeconds: 0,
    windowTitle: 'w',
    appName: 'a',
    monitorCount: 1,
    status: 'pending',
    lastError: null,
    thumbnailDataUrl: '',
    ...extra,
  };
}

describe('TrackerService start', () => {
  it('starts with the target, the tracker settings and the consent, then stores the last selection', async () => {
    let sent: StartTrackingRequest | null = null;
    const { tracker, core } = await ready({
      startTracking: async (request) => ((sent = request), { ...core.snapshot, state: 'tracking', target: request.target }),
    });
    const snapshot = await tracker.start(target);
    expect(snapshot.state).toBe('tracking');
    const { taskReminderMinutes, selfDeleteWindowDays, ...settings } = config;
    expect(sent).toEqual({ target, settings, consent });
    expect(core.prefs.lastSelection).toEqual({ userId: 'u1', organisationId: 'o1', ...target });
    expect([tracker.running(), tracker.target()]).toEqual([true, target]);
  });

  it('refuses by the first reason that applies, before asking the core', async () => {
    const { tracker, core, session } = await ready();
    core.bridge.emit('permissions', { ...READY_PERMISSIONS, ready: false });
    await expect(tracker.start(target)).rejects.toEqual(new StartBlockedError('PERMISSIONS_REQUIRED'));
    TestBed.inject(OrgConfigService).setMinSupportedVersion('9.0.0');
    expect(tracker.startBlock()).toBe('UPDATE_REQUIRED');
    core.prefs.consents = {};
    core.bridge.emit('preferences', { ...core.prefs });
    expect(tracker.startBlock()).toBe('CONSENT_REQUIRED');
    await session.signOut();
    expect(tracker.startBlock()).toBe('NOT_SIGNED_IN');
    expect(core.log).not.toContain('startTracking');
  });

  it('with no permissions report yet, permissions block nothing', async () => {
    const core = fakeCore();
    core.prefs.consents = { 'u1:o1': consent };
    const w = world(core);
    await w.signIn();
    expect(TestBed.inject(TrackerService).startBlock()).toBeNull();
  });

  it('a start while tracking stops with "task-change" first; a failed start leaves it stopped', async () => {
    const { tracker, core } = await ready();
    await tracker.start(target);
    core.bridge.startTracking = () => Promise.reject(new BridgeError('INTERNAL', 'command failed'));
    core.log.length = 0;
    await expect(tracker.start({ ...target, taskId: 't2' })).rejects.toMatchObject({ code: 'INTERNAL' });
    expect(core.log).toEqual(['stopTracking:task-change']);
    expect(tracker.running()).toBe(false);
  });

  const refusals: [string, string[], string][] = [
    ['CONSENT_REQUIRED', [], 'CONSENT_REQUIRED'],
    ['PERMISSION_DENIED', ['getPermissions'], 'PERMISSIONS_REQUIRED'],
    ['UPDATE_REQUIRED', [], 'UPDATE_REQUIRED'],
  ];
  for (const [code, calls, reason] of refusals) {
    it(`turns the core's ${code} into ${reason}`, async () => {
      const { tracker, core } = await ready({
        startTracking: () => Promise.reject(new BridgeError(code as never, 'refused')),
      });
      await expect(tracker.start(target)).rejects.toEqual(new StartBlockedError(reason as never));
      expect(core.log.filter((e) => !e.startsWith('updateTrackerSettings'))).toEqual(calls);
    });
  }

  it('reports a start as successful when only the list of captures could not be read afterwards', async () => {
    const { tracker } = await ready({ listRecentCaptures: () => Promise.reject(new BridgeError('INTERNAL', 'queue busy')) });
    await expect(tracker.start(target)).resolves.toMatchObject({ state: 'tracking' });
    expect(tracker.running()).toBe(true);
  });

  it('a failed selection write leaves the start standing', async () => {
    const { tracker, core } = await ready();
    core.bridge.updatePreferences = () => Promise.reject(new BridgeError('INTERNAL', 'disk full'));
    await expect(tracker.start(target)).resolves.toMatchObject({ state: 'tracking' });
  });
});

describe('TrackerService events', () => {
  it('keeps today\'s captures of the target: in place, newest first, at most ten', async () => {
    const { tracker, core } = await ready();
    await tracker.start(target);
    const midnight = localMidnight();
    for (let i = 0; i < 11; i++) {
      core.bridge.emit('capture', capture(`c${i}`, midnight + i * 1000));
    }
    expect(tracker.captures().map((c) => c.id)).toEqual(['c10', 'c9', 'c8', 'c7', 'c6', 'c5', 'c4', 'c3', 'c2', 'c1']);
    core.bridge.emit('capture', capture('c5', midnight + 5000, { status: 'uploaded' }));
    expect(tracker.captures()[5]).toMatchObject({ id: 'c5', status: 'uploaded' });

    const ignored = [
      capture('old', midnight - 1),
      capture('other-user', midnight + 99_000, { userId: 'u2' }),
      capture('other-task', midnight + 99_000, { taskId: 't2' }),
    ];
    ignored.forEach((c) => core.bridge.emit('capture', c));
    expect(tracker.captures().map((c) => c.id)).not.toContain(expect.stringMatching(/old|other/));
    expect(tracker.captures()).toHaveLength(10);
  });

  it('a target without a task id matches by the typed name; with one, whatever the name', async () => {
    const { tracker, core } = await ready();
    await tracker.start({ ...target, taskId: null, customTaskName: 'Typed', taskLabel: 'Typed' });
    const now = Date.now();
    core.bridge.emit('capture', capture('a', now, { taskId: null, customTaskName: 'Other' }));
    core.bridge.emit('capture', capture('b', now, { taskId: null, customTaskName: 'Typed' }));
    expect(tracker.captures().map((c) => c.id)).toEqual(['b']);
    await tracker.start(target);
    core.bridge.emit('capture', capture('c', now, { customTaskName: 'anything' }));
    expect(tracker.captures().map((c) => c.id)).toContain('c');
  });

  it('a queue is stale only once its oldest capture is more than seven days old', async () => {
    const { tracker, core } = await ready();
    vi.useFakeTimers({ now: 10 * QUEUE_STALE_MS });
    try {
      core.bridge.emit('queue', { pending: 1, uploading: 0, failed: 0, oldestPendingAt: 9 * QUEUE_STALE_MS });
      expect(tracker.queueStale()).toBe(false);
      core.bridge.emit('queue', { pending: 1, uploading: 0, failed: 2, oldestPendingAt: 9 * QUEUE_STALE_MS - 1 });
      expect([tracker.queueStale(), tracker.refusedCaptures()]).toEqual([true, 2]);
    } finally {
      vi.useRealTimers();
    }
  });
});
