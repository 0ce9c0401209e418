import { TestBed } from '@angular/core/testing';

import { fakeCore } from '../../../testing/fake-core';
import { apiError } from '../../../testing/fake-transport';
import { deferred, world } from '../../../testing/signed-in';
import { AppContextService } from '../api/app-context.service';
import { ConsentService, ConsentStatus, consentKey } from './consent.service';
import { OrgConfigService } from './org-config.service';

const CONSENT = 'GET /organisations/o1/me/consent';
const ACCEPT = 'POST /organisations/o1/me/consent';
const stored = { version: 'v1', acceptedAt: '2026-01-01T00:00:00Z' };

describe('ConsentService', () => {
  it('keys consents by user and organisation', () => {
    expect(consentKey('u1', 'o1')).toBe('u1:o1');
  });

  it('the service saying "not accepted" wins over the stored copy, which is removed', async () => {
    const core = fakeCore();
    core.prefs.consents = { 'u1:o1': stored, 'u2:o1': stored };
    const w = world(core);
    await w.signIn();
    const consent = TestBed.inject(ConsentService);
    expect(consent.given()).toBe(true);
    w.web.on(CONSENT, () => ({ version: 'v2', accepted: false, acceptedAt: null }));
    await consent.load();
    await new Promise((r) => setTimeout(r, 0));
    expect([consent.loadState(), consent.given(), core.prefs.consents]).toEqual(['ready', false, { 'u2:o1': stored }]);
  });

  it('offline, a consent given earlier on this computer still counts', async () => {
    const core = fakeCore();
    core.prefs.consents = { 'u1:o1': stored, 'u1:o2': { version: 1 } as never };
    const w = world(core);
    await w.signIn();
    const consent = TestBed.inject(ConsentService);
    w.web.on(CONSENT, () => {
      throw apiError(0, 'NETWORK_ERROR');
    });
    await consent.load();
    expect([consent.loadState(), consent.given(), consent.record()]).toEqual(['error', true, stored]);
  });

  it('is pending only while loading without any answer or copy', async () => {
    const w = world();
    await w.signIn();
    const consent = TestBed.inject(ConsentService);
    const answer = deferred<ConsentStatus>();
    w.web.on(CONSENT, () => answer.promise);
    const loading = consent.load();
    expect(consent.pending()).toBe(true);
    answer.resolve({ version: 'v1', accepted: true, acceptedAt: 'then' });
    await loading;
    expect([consent.pending(), consent.record()]).toEqual([false, { version: 'v1', acceptedAt: 'then' }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(w.core.prefs.consents).toEqual({ 'u1:o1': { version: 'v1', acceptedAt: 'then' } });
  });

  it('reading again after a failed read is not pending, so the notice stays on screen', async () => {
    const w = world();
    await w.signIn();
    const consent = TestBed.inject(ConsentService);
    w.web.on(CONSENT, () => {
      throw apiError(503, 'SERVICE_UNAVAILABLE');
    });
    const first = consent.load();
    expect(consent.pending()).toBe(true);
    await first;
    const again = consent.load();
    expect([consent.loadState(), consent.pending()]).toEqual(['loading', false]);
    await again;
    consent.reset();
    void consent.load();
    expect(consent.pending()).toBe(true);
  });

  it('a load already under way is shared, so the service is asked once', async () => {
    const w = world();
    await w.signIn();
    const consent = TestBed.inject(ConsentService);
    const answer = deferred<ConsentStatus>();
    w.web.on(CONSENT, () => answer.promise);
    const before = w.web.paths().filter((c) => c === CONSENT).length;
    const first = consent.load();
    const second = consent.load();
    answer.resolve({ version: 'v1', accepted: false, acceptedAt: null });
    await Promise.all([first, second]);
    expect(w.web.paths().filter((c) => c === CONSENT).length - before).toBe(1);
    await consent.load();
    expect(w.web.paths().filter((c) => c === CONSENT).length - before).toBe(2);
  });

  it('drops an answer that arrives after another user signed in', async () => {
    const w = world();
    await w.signIn('u1');
    const consent = TestBed.inject(ConsentService);
    const late = deferred<ConsentStatus>();
    w.web.on(CONSENT, () => late.promise);
    const loading = consent.load();
    await w.session.signOut();
    await w.signIn('u2');
    late.resolve({ version: 'v1', accepted: true, acceptedAt: 'then' });
    await loading;
    expect([consent.key(), consent.current(), consent.given(), consent.loadState()]).toEqual(['u2:o1', null, false, 'loading']);
    expect(w.core.log.filter((e) => e.startsWith('updatePreferences:consents'))).toEqual([]);
  });

  it('accepts the version in force; an outdated one reloads the status before failing', async () => {
    const w = world();
    await w.signIn();
    const consent = TestBed.inject(ConsentService);
    let version = 'v1';
    w.web.on(CONSENT, () => ({ version, accepted: false, acceptedAt: null }));
    w.web.on(ACCEPT, (call) => {
      if ((call.body as { version: string }).version !== version) {
        throw apiError(409, 'CONSENT_VERSION_OUTDATED');
      }
      return { version, accepted: true, acceptedAt: 'now' };
    });
    await consent.load();
    version = 'v2';
    await expect(consent.accept()).rejects.toMatchObject({ code: 'CONSENT_VERSION_OUTDATED' });
    expect(consent.current()?.version).toBe('v2');
    await consent.accept();
    expect(consent.record()).toEqual({ version: 'v2', acceptedAt: 'now' });
  });

  it('without a status to accept, fails as unreachable', async () => {
    const w = world();
    await w.signIn();
    w.web.on(CONSENT, () => {
      throw apiError(0, 'NETWORK_ERROR');
    });
    await expect(TestBed.inject(ConsentService).accept()).rejects.toMatchObject({ status: 0, code: 'NETWORK_ERROR' });
    expect(w.web.paths()).not.toContain(ACCEPT);
  });
});

describe('OrgConfigService', () => {
  const config = {
    captureIntervalMinMinutes: 5,
    captureIntervalMaxMinutes: 10,
    minActivityThreshold: 10,
    captureAllMonitors: false,
    blurScreenshots: true,
    minSupportedVersion: '2.1.0',
    configVersion: 'c7',
    taskReminderMinutes: 15,
    selfDeleteWindowDays: 7,
  };

  it('hands only the tracker settings to the core and compares the running version', async () => {
    const w = world();
    await w.signIn();
    await TestBed.inject(AppContextService).load();
    const org = TestBed.inject(OrgConfigService);
    let sent: unknown = null;
    w.core.bridge.updateTrackerSettings = async (settings) => ((sent = settings), w.core.snapshot);
    w.web.on('GET /organisations/o1/desktop/config', () => config);
    expect(await org.ensure()).toEqual(config);
    const { taskReminderMinutes, selfDeleteWindowDays, ...settings } = config;
    expect(sent).toEqual(settings);
    expect(org.updateRequired()).toBe(true); // 2.0.4 < 2.1.0
    org.setMinSupportedVersion(null);
    expect(org.updateRequired()).toBe(false);
    await org.ensure();
    expect(w.web.paths().filter((p) => p.includes('config'))).toHaveLength(1);
    org.reset();
    expect([org.config(), org.minSupportedVersion()]).toEqual([null, null]);
  });

  it('a failed settings hand-over does not fail the load', async () => {
    const w = world();
    await w.signIn();
    w.core.bridge.updateTrackerSettings = () => Promise.reject(new Error('core busy'));
    w.web.on('GET /organisations/o1/desktop/config', () => config);
    await expect(TestBed.inject(OrgConfigService).load()).resolves.toEqual(config);
  });

  it('an answer that arrives after the session ended is neither kept nor handed to the core', async () => {
    const w = world();
    await w.signIn();
    const org = TestBed.inject(OrgConfigService);
    let handed = 0;
    w.core.bridge.updateTrackerSettings = async () => (handed++, w.core.snapshot);
    const answer = deferred<unknown>();
    w.web.on('GET /organisations/o1/desktop/config', () => answer.promise);
    const loading = org.load();
    org.reset();
    answer.resolve(config);
    await loading;
    expect([org.config(), org.minSupportedVersion(), handed]).toEqual([null, null, 0]);
  });
});
