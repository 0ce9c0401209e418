import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Router, provideRouter } from '@angular/router';

import { READY_PERMISSIONS, fakeCore } from '../../../testing/fake-core';
import { FakeTransport, apiError } from '../../../testing/fake-transport';
import { deferred, world } from '../../../testing/signed-in';
import { AppRoot } from '../../app-root.component';
import { appRoutes } from '../../app.routes';
import { ApiTransport } from '../api/api-transport';
import { TrackerSnapshot } from '../bridge/core-types';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { PreferencesService } from '../preferences.service';
import { AutoUpdateService } from '../tracking/auto-update.service';
import { HeartbeatService } from '../tracking/heartbeat.service';
import { TrackerService } from '../tracking/tracker.service';
import { AppFlowService } from './app-flow.service';

const config = {
  captureIntervalMinMinutes: 5,
  captureIntervalMaxMinutes: 10,
  minActivityThreshold: 10,
  captureAllMonitors: false,
  blurScreenshots: false,
  minSupportedVersion: '1.0.0',
  configVersion: 'c1',
  taskReminderMinutes: null as number | null,
  selfDeleteWindowDays: 7,
};
const target = { projectId: 'p1', projectName: 'Site', taskId: 't1', customTaskName: null, taskLabel: 'Copy' };
const tracking: TrackerSnapshot = { state: 'tracking', target, startedAt: 1, nextCaptureAt: 2, lastCaptureAt: null };

@Component({ template: '' })
class Blank {}

/** The whole page without screens: the real services over the fake core and web service. */
async function page(options: { consent?: boolean; permissions?: typeof READY_PERMISSIONS } = {}) {
  const core = fakeCore({ getPermissions: async () => options.permissions ?? READY_PERMISSIONS });
  const web = new FakeTransport();
  web
    .on('GET /organisations/o1/desktop/config', () => config)
    .on('GET /organisations/o1/me/consent', () => ({ version: 'v1', accepted: options.consent ?? true, acceptedAt: 'then' }))
    .on('POST /organisations/o1/desktop/heartbeat', () => ({ minSupportedVersion: '1.0.0', updateRequired: false, configVersion: 'c1' }))
    .on('POST /auth/desktop/logout', () => null);
  TestBed.configureTestingModule({
    providers: [
      { provide: TrackerBridge, useValue: core.bridge },
      { provide: ApiTransport, useValue: web },
      // Screens stay out of it: every route renders nothing, the guards are the real ones.
      provideRouter(appRoutes.map((r) => (r.loadComponent ? { ...r, loadComponent: undefined, component: Blank } : r))),
    ],
  });
  const w = world(core, web);
  const flow = TestBed.inject(AppFlowService);
  const router = TestBed.inject(Router);
  return { ...w, flow, router, tracker: TestBed.inject(TrackerService) };
}

async function settle() {
  for (let i = 0; i < 5; i++) {
    TestBed.tick();
    await new Promise((r) => setTimeout(r, 0));
  }
}

afterEach(() => {
  TestBed.inject(HeartbeatService).stop();
  TestBed.inject(AutoUpdateService).stop();
  vi.useRealTimers();
});

describe('AppFlowService start-up and sign-in', () => {
  it('runs start-up once, then the steps after sign-in in order', async () => {
    const p = await page();
    await p.flow.init();
    await p.flow.init();
    expect(p.session.status()).toBe('signed-out');
    expect(p.core.log.filter((e) => e === 'getAppInfo')).toHaveLength(1);
    p.core.log.length = 0;
    await p.signIn();
    expect(p.web.paths()).toEqual([
      'POST /auth/desktop/login',
      'GET /organisations/o1/desktop/config',
      'GET /organisations/o1/me/consent',
      'POST /organisations/o1/desktop/heartbeat',
    ]);
    // The account's values replace the local ones at every sign-in.
    expect(p.core.prefs).toMatchObject({ minimizeToTray: false, hideCaptureNotifications: true });
    expect(p.flow.gate()).toBeNull();
  });

  it('stops at the loading screen when the core cannot tell its version', async () => {
    const p = await page();
    p.core.bridge.getAppInfo = () => Promise.reject(new Error('no'));
    await expect(p.flow.init()).rejects.toThrow();
    expect([p.session.status(), p.flow.gate()]).toEqual(['starting', 'loading']);
  });

  it('waits for the two-step set-up, stops a running tracker, and resumes the steps once it is done', async () => {
    const p = await page();
    await p.flow.init();
    await p.signIn('u1', 'o1', { mfaEnrolmentRequired: true });
    await settle();
    expect(p.flow.gate()).toBe('mfa-setup');
    expect(p.web.paths()).toEqual(['POST /auth/desktop/login']);

    // The requirement lifted (the next refresh says so): the steps run from the start.
    p.web.on('POST /auth/desktop/refresh', () => ({ ...signed(), mfaEnrolmentRequired: false }));
    await p.session.refresh();
    await settle();
    expect(p.web.paths()).toContain('GET /organisations/o1/me/consent');
    expect(p.flow.gate()).toBeNull();

    p.core.bridge.emit('tracker-state', tracking);
    p.core.log.length = 0;
    p.session.markMfaEnrolmentRequired();
    await settle();
    expect(p.core.log).toContain('stopTracking:user');
    expect(p.flow.gate()).toBe('mfa-setup');
  });

  it('tears down after sign-out: timers stopped, dialog closed, lists emptied', async () => {
    const p = await page();
    await p.flow.init();
    await p.signIn();
    p.flow.dialog.set('start');
    p.flow.reminderDue.set(true);
    await p.session.signOut();
    expect([p.flow.dialog(), p.flow.reminderDue(), p.flow.gate()]).toEqual([null, false, 'sign-in']);
    vi.useFakeTimers();
    p.web.calls.length = 0;
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    expect(p.web.calls).toEqual([]);
  });
  // The heartbeat and the update check belong to the session that began the steps: one that
  // ended meanwhile has already had its services stopped, and nothing may start them again.
  const endings: [string, (p: Awaited<ReturnType<typeof page>>, consentAsked: Promise<void>) => Promise<unknown>][] = [
    ['the user signs out while the consent load is pending', async (p, asked) => (await asked, p.session.signOut())],
    [
      'the consent load answers DEVICE_REVOKED',
      async (p) => p.web.on('GET /organisations/o1/me/consent', () => Promise.reject(apiError(403, 'DEVICE_REVOKED'))),
    ],
    [
      'the configuration load answers DEVICE_REVOKED',
      async (p) => p.web.on('GET /organisations/o1/desktop/config', () => Promise.reject(apiError(403, 'DEVICE_REVOKED'))),
    ],
  ];
  it.each(endings)('when %s, neither the heartbeat nor the update check starts', async (_, end) => {
    const p = await page();
    await p.flow.init();
    let checks = 0;
    p.core.bridge.checkForUpdate = async () => (checks++, { available: false, currentVersion: '2.0.4', version: null, notes: null, publishedAt: null });
    const asked = deferred<void>();
    const answer = deferred<unknown>();
    p.web.on('GET /organisations/o1/me/consent', () => (asked.resolve(), answer.promise));
    const beats = vi.spyOn(TestBed.inject(HeartbeatService), 'beat');
    vi.useFakeTimers();
    const ending = end(p, asked.promise);
    const signingIn = p.signIn();
    await ending;
    answer.resolve({ version: 'v1', accepted: true, acceptedAt: 'then' });
    await signingIn;
    expect(p.session.status()).toBe('signed-out');
    await vi.advanceTimersByTimeAsync(9 * 60 * 60_000);
    expect([beats.mock.calls.length, checks]).toEqual([0, 0]);
  });
});

function signed() {
  return {
    accessToken: 'at-r',
    expiresIn: 3600,
    refreshToken: 'rt-r',
    refreshExpiresAt: 'x',
    user: { id: 'u1', email: 'u1@velmora.test', name: 'u1', avatarUrl: null, systemRole: 'USER', minimizeToTray: true, hideTrayNotifications: false },
    organisation: { id: 'o1', name: 'o1' },
    deviceId: 'd1',
  };
}

describe('routes and the gate', () => {
  it('the guards and the root keep the URL on the gate', async () => {
    const p = await page({ consent: false });
    TestBed.createComponent(AppRoot);
    await p.router.navigateByUrl('/nowhere');
    await settle();
    expect(p.router.url).toBe('/loading');
    await p.flow.init();
    await settle();
    expect(p.router.url).toBe('/sign-in');
    expect(await p.router.navigateByUrl('/main')).toBe(false);
    await settle();
    expect(p.router.url).toBe('/sign-in');

    await p.signIn();
    await settle();
    expect(p.router.url).toBe('/consent');

    p.web.on('GET /organisations/o1/me/consent', () => ({ version: 'v1', accepted: true, acceptedAt: 'then' }));
    p.web.on('POST /organisations/o1/me/consent', () => ({ version: 'v1', accepted: true, acceptedAt: 'then' }));
    const { ConsentService } = await import('../session/consent.service');
    await TestBed.inject(ConsentService).accept();
    await settle();
    expect(p.router.url).toBe('/main');
    await p.router.navigateByUrl('/consent');
    await settle();
    expect(p.router.url).toBe('/main');

    // A gate that closes while on settings moves there and back to the main screen.
    await p.router.navigateByUrl('/settings');
    p.core.bridge.emit('permissions', { ...READY_PERMISSIONS, ready: false });
    await settle();
    expect(p.router.url).toBe('/permissions');
    p.core.bridge.emit('permissions', READY_PERMISSIONS);
    await settle();
    expect(p.router.url).toBe('/main');
  });

  it('settings and about stay open while the gate is open', async () => {
    const p = await page();
    TestBed.createComponent(AppRoot);
    await p.flow.init();
    await p.signIn();
    await settle();
    await p.router.navigateByUrl('/about');
    await settle();
    p.core.bridge.emit('tracker-state', tracking);
    await settle();
    expect(p.router.url).toBe('/about');
  });
});

describe('tray actions', () => {
  it('behind a gate screen, only the window is shown', async () => {
    const p = await page({ consent: false });
    await p.flow.init();
    await p.signIn();
    for (const action of ['start', 'change-task', 'settings', 'check-updates'] as const) {
      p.core.log.length = 0;
      await p.flow.onTrayAction(action);
      expect(p.core.log).toEqual(['showWindow']);
    }
    expect([p.flow.dialog(), p.flow.checkUpdatesOnOpen()]).toEqual([null, false]);
  });

  it('"start" uses the last selection of this user and organisation, else opens the start dialog', async () => {
    const p = await page();
    await p.flow.init();
    await p.signIn();
    const prefs = TestBed.inject(PreferencesService);
    await prefs.update({ lastSelection: { userId: 'u1', organisationId: 'o2', ...target } });
    await p.flow.onTrayAction('start');
    expect(p.flow.dialog()).toBe('start');

    p.flow.dialog.set(null);
    let started = false;
    p.core.bridge.startTracking = async () => ((started = true), tracking);
    await prefs.update({ lastSelection: { userId: 'u1', organisationId: 'o1', ...target } });
    await p.flow.onTrayAction('start');
    expect([started, p.flow.dialog(), p.tracker.running()]).toEqual([true, null, true]);
  });

  it('a failed direct start opens the start dialog without a message', async () => {
    const p = await page();
    await p.flow.init();
    await p.signIn();
    await TestBed.inject(PreferencesService).update({ lastSelection: { userId: 'u1', organisationId: 'o1', ...target } });
    p.core.bridge.startTracking = () => Promise.reject(new Error('refused'));
    await p.flow.onTrayAction('start');
    expect(p.flow.dialog()).toBe('start');
  });

  it('"change-task" opens the task prompt while tracking, the start dialog while stopped; "check-updates" opens about', async () => {
    const p = await page();
    await p.flow.init();
    await p.signIn();
    await p.flow.onTrayAction('change-task');
    expect(p.flow.dialog()).toBe('start');
    p.core.bridge.emit('tracker-state', tracking);
    await p.flow.onTrayAction('change-task');
    expect(p.flow.dialog()).toBe('task');
    await p.flow.onTrayAction('check-updates');
    expect([p.flow.checkUpdatesOnOpen(), p.router.url]).toEqual([true, '/about']);
    await p.flow.onTrayAction('stop');
    expect(p.core.log).toContain('stopTracking:user');
  });

  it('when the window cannot be shown, the rest of the action is skipped', async () => {
    const p = await page();
    await p.flow.init();
    await p.signIn();
    p.core.bridge.showWindow = () => Promise.reject(new Error('no window'));
    await p.flow.onTrayAction('change-task');
    expect(p.flow.dialog()).toBeNull();
  });
});

describe('task reminder', () => {
  async function tracked(preference: number | null, organisation: number | null) {
    config.taskReminderMinutes = organisation;
    const p = await page();
    await p.flow.init();
    await p.signIn();
    await TestBed.inject(PreferencesService).update({ taskReminderMinutes: preference as never });
    vi.useFakeTimers();
    p.core.bridge.emit('tracker-state', tracking);
    await settle2();
    p.core.log.length = 0;
    return p;
  }

  async function settle2() {
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(0);
  }

  afterEach(() => {
    config.taskReminderMinutes = null;
  });

  it('fires after the interval while tracking, opening the task prompt once', async () => {
    const p = await tracked(null, null);
    expect(p.flow.reminderMinutes()).toBe(60);
    await vi.advanceTimersByTimeAsync(60 * 60_000 - 1);
    expect(p.flow.reminderDue()).toBe(false);
    // A new snapshot of the same target does not restart the interval.
    p.core.bridge.emit('tracker-state', { ...tracking, nextCaptureAt: 99 });
    await settle2();
    await vi.advanceTimersByTimeAsync(1);
    expect([p.flow.reminderDue(), p.flow.dialog(), p.core.log]).toEqual([true, 'task', ['showWindow']]);
    await vi.advanceTimersByTimeAsync(120 * 60_000);
    expect(p.core.log).toEqual(['showWindow']);
    p.flow.answeredReminder();
    expect(p.flow.reminderDue()).toBe(false);
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(p.flow.reminderDue()).toBe(true);
  });

  it('the preference 0 means never, even when the organisation sets 15', async () => {
    const p = await tracked(0, 15);
    expect(p.flow.reminderMinutes()).toBe(0);
    await vi.advanceTimersByTimeAsync(24 * 60 * 60_000);
    expect(p.flow.reminderDue()).toBe(false);
  });

  it('follows the organisation when the preference is unset; a stop disarms it', async () => {
    const p = await tracked(null, 15);
    expect(p.flow.reminderMinutes()).toBe(15);
    p.core.bridge.emit('tracker-state', { ...tracking, state: 'stopped' });
    await settle2();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(p.flow.reminderDue()).toBe(false);
  });
});
