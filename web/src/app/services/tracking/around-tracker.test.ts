import { TestBed } from '@angular/core/testing';

import { fakeCore } from '../../../testing/fake-core';
import { apiError } from '../../../testing/fake-transport';
import { world } from '../../../testing/signed-in';
import { AppContextService } from '../api/app-context.service';
import { TrackerSnapshot } from '../bridge/core-types';
import { OrgConfigService } from '../session/org-config.service';
import { MAX_TIMER_DELAY_MS, clampDelay } from '../timers';
import { AutoUpdateService, FIRST_UPDATE_CHECK_MS, UPDATE_CHECK_PERIOD_MS } from './auto-update.service';
import { HEARTBEAT_PERIOD_MS, HeartbeatService } from './heartbeat.service';
import { Project, ProjectsStore, UsersApi } from './projects.store';
import { TrackerService } from './tracker.service';

const tracking: TrackerSnapshot = {
  state: 'tracking',
  target: { projectId: 'p1', projectName: 'Site', taskId: 't1', customTaskName: null, taskLabel: 'Copy' },
  startedAt: 1,
  nextCaptureAt: 2,
  lastCaptureAt: null,
};
const project: Project = { id: 'p1', name: 'Site', openTasks: [{ id: 't1', description: '  Write Copy ' }] };

async function signedIn() {
  const w = world(fakeCore());
  await w.signIn();
  await TestBed.inject(AppContextService).load();
  await TestBed.inject(TrackerService).init();
  return w;
}

afterEach(() => {
  TestBed.inject(HeartbeatService).stop();
  TestBed.inject(AutoUpdateService).stop();
  vi.useRealTimers();
});

describe('ProjectsStore', () => {
  it('a typed task equal to an open one but for case and blanks picks it without a call', async () => {
    const w = await signedIn();
    const target = await TestBed.inject(ProjectsStore).resolveTarget(project, 'write copy');
    expect(target).toEqual({ projectId: 'p1', projectName: 'Site', taskId: 't1', customTaskName: null, taskLabel: '  Write Copy ' });
    expect(w.web.paths()).toEqual(['POST /auth/desktop/login']);
  });

  it('asks the service otherwise; out of reach it tracks under the typed name; other refusals pass on', async () => {
    const w = await signedIn();
    const store = TestBed.inject(ProjectsStore);
    w.web.on('POST /organisations/o1/me/tasks/resolve', (call) => ((expect(call.body).toEqual({ projectId: 'p1', text: 'New' })), { task: { id: 't9', description: 'New' } }));
    expect(await store.resolveTarget(project, 'New')).toMatchObject({ taskId: 't9', customTaskName: null, taskLabel: 'New' });
    w.web.on('POST /organisations/o1/me/tasks/resolve', () => {
      throw apiError(0, 'NETWORK_ERROR');
    });
    expect(await store.resolveTarget(project, 'New')).toEqual({ projectId: 'p1', projectName: 'Site', taskId: null, customTaskName: 'New', taskLabel: 'New' });
    w.web.on('POST /organisations/o1/me/tasks/resolve', () => {
      throw apiError(409, 'PROJECT_INACTIVE');
    });
    await expect(store.resolveTarget(project, 'New')).rejects.toMatchObject({ code: 'PROJECT_INACTIVE' });
  });

  it('a failed load keeps the list held before and exposes the error', async () => {
    const w = await signedIn();
    const store = TestBed.inject(ProjectsStore);
    w.web.on('GET /organisations/o1/me/projects', () => [project]);
    expect(await store.ensure()).toEqual([project]);
    w.web.on('GET /organisations/o1/me/projects', () => {
      throw apiError(500, 'INTERNAL');
    });
    expect(await store.load()).toEqual([project]);
    expect([store.error()?.code, store.loading(), store.find('p1')]).toEqual(['INTERNAL', false, project]);
  });

  it('sends only the user settings that changed, under the user record\'s names', async () => {
    const w = await signedIn();
    w.web.on('PATCH /users/me', () => null);
    const users = TestBed.inject(UsersApi);
    await users.updateMe({});
    await users.updateMe({ hideCaptureNotifications: true });
    expect(w.web.calls.filter((c) => c.method === 'PATCH').map((c) => [c.path, c.body])).toEqual([['/users/me', { hideTrayNotifications: true }]]);
  });
});

describe('HeartbeatService', () => {
  function answers(w: Awaited<ReturnType<typeof signedIn>>, answer: { minSupportedVersion: string; updateRequired: boolean; configVersion: string }) {
    w.web.on('POST /organisations/o1/desktop/heartbeat', () => answer);
    w.web.on('GET /organisations/o1/desktop/config', () => ({ minSupportedVersion: answer.minSupportedVersion, configVersion: 'c2' }));
  }

  it('beats at once and every five minutes, reloading the configuration only when its version changed', async () => {
    const w = await signedIn();
    answers(w, { minSupportedVersion: '1.0.0', updateRequired: false, configVersion: 'c2' });
    vi.useFakeTimers();
    TestBed.inject(HeartbeatService).start();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_PERIOD_MS * 2);
    const seen = w.web.calls.slice(1).map((c) => `${c.method} ${c.path}`);
    expect(seen).toEqual([
      'POST /organisations/o1/desktop/heartbeat',
      'GET /organisations/o1/desktop/config',
      'POST /organisations/o1/desktop/heartbeat',
      'POST /organisations/o1/desktop/heartbeat',
    ]);
    expect(w.web.calls[1].body).toEqual({ appVersion: '2.0.4', platform: 'LINUX', osVersion: expect.any(String), tracking: false });
  });

  it('an update required while tracking stops the tracker; while stopped it only takes the minimum', async () => {
    const w = await signedIn();
    answers(w, { minSupportedVersion: '3.0.0', updateRequired: true, configVersion: 'c9' });
    const heartbeat = TestBed.inject(HeartbeatService);
    await heartbeat.beat();
    expect(TestBed.inject(OrgConfigService).minSupportedVersion()).toBe('3.0.0');
    expect(w.core.log).not.toContain('stopTracking:update-required');
    expect(w.web.paths()).not.toContain('GET /organisations/o1/desktop/config');
    w.core.bridge.emit('tracker-state', tracking);
    await heartbeat.beat();
    expect(w.core.log).toContain('stopTracking:update-required');
  });
});

describe('AutoUpdateService', () => {
  async function updater() {
    const w = await signedIn();
    let checks = 0;
    w.core.bridge.checkForUpdate = async () => (checks++, { available: true, currentVersion: '2.0.4', version: '2.1.0', notes: null, publishedAt: null });
    w.core.bridge.installUpdate = async () => (w.core.log.push('installUpdate'), null);
    return { ...w, checks: () => checks, service: TestBed.inject(AutoUpdateService) };
  }

  it('checks 60 s after the start and then every four hours from the start', async () => {
    const u = await updater();
    u.core.bridge.emit('tracker-state', tracking);
    vi.useFakeTimers();
    u.service.start();
    await vi.advanceTimersByTimeAsync(FIRST_UPDATE_CHECK_MS - 1);
    expect(u.checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(u.checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_PERIOD_MS - FIRST_UPDATE_CHECK_MS);
    expect(u.checks()).toBe(2);
  });

  it('installs an update found while tracking only once tracking stops; after stop nothing is installed', async () => {
    const u = await updater();
    u.core.bridge.emit('tracker-state', tracking);
    u.service.start();
    await u.service.check();
    expect(u.core.log).not.toContain('installUpdate');
    u.core.bridge.emit('tracker-state', { ...tracking, state: 'stopped' });
    TestBed.tick();
    await new Promise((r) => setTimeout(r, 0));
    expect(u.core.log.filter((e) => e === 'installUpdate')).toHaveLength(1);

    u.core.bridge.emit('tracker-state', tracking);
    await u.service.check();
    u.service.stop();
    u.core.bridge.emit('tracker-state', { ...tracking, state: 'stopped' });
    TestBed.tick();
    await new Promise((r) => setTimeout(r, 0));
    expect(u.core.log.filter((e) => e === 'installUpdate')).toHaveLength(1);
  });
});

describe('clampDelay', () => {
  it('keeps delays within what a browser timer holds', () => {
    expect([clampDelay(-5), clampDelay(1000), clampDelay(2 ** 40), clampDelay(Infinity), clampDelay(NaN)]).toEqual([
      0,
      1000,
      MAX_TIMER_DELAY_MS,
      MAX_TIMER_DELAY_MS,
      0,
    ]);
  });
});
