import { TestBed } from '@angular/core/testing';
import { provideRouter } from '@angular/router';

import { fakeCore } from '../../../testing/fake-core';
import { apiError } from '../../../testing/fake-transport';
import { world } from '../../../testing/signed-in';
import { BridgeError } from '../../services/bridge/bridge-error';
import { PreferencesPatch } from '../../services/bridge/core-types';
import { OrgConfigService } from '../../services/session/org-config.service';
import { ACCOUNT_NOT_SAVED_TEXT, NOT_SAVED_TEXT, SettingsPage } from './settings.page';

async function openSettings(orgReminder: number | null = null) {
  TestBed.configureTestingModule({ providers: [provideRouter([])] });
  const w = world(fakeCore());
  await w.signIn();
  w.core.log.length = 0;
  w.web.on('GET /organisations/o1/desktop/config', () => ({
    captureIntervalMinMinutes: 5,
    captureIntervalMaxMinutes: 10,
    minActivityThreshold: 10,
    captureAllMonitors: true,
    blurScreenshots: false,
    minSupportedVersion: '1.0.0',
    configVersion: 'c1',
    taskReminderMinutes: orgReminder,
    selfDeleteWindowDays: 0,
  }));
  await TestBed.inject(OrgConfigService).load();
  w.web.on('PATCH /users/me', () => null);
  const patches: PreferencesPatch[] = [];
  const save = w.core.bridge.updatePreferences.bind(w.core.bridge);
  let failNext = false;
  w.core.bridge.updatePreferences = (patch) => {
    patches.push(patch);
    if (failNext) {
      failNext = false;
      return Promise.reject(new Error('store is read-only'));
    }
    return save(patch);
  };
  const fixture = TestBed.createComponent(SettingsPage);
  const root = fixture.nativeElement as HTMLElement;
  await fixture.whenStable();

  const box = (label: string) =>
    [...root.querySelectorAll('label.vl-check')].find((l) => l.textContent?.includes(label))!.querySelector('input')!;
  const select = () => root.querySelector<HTMLSelectElement>('#st-reminder')!;
  const status = () => root.querySelector('[role="status"]')!.textContent!.trim();
  const accountCalls = () => w.web.calls.filter((c) => c.method === 'PATCH').map((c) => c.body);
  return {
    w,
    root,
    patches,
    box,
    select,
    status,
    accountCalls,
    failNextSave: () => (failNext = true),
    async click(label: string) {
      box(label).click();
    },
    async choose(value: string) {
      select().value = value;
      select().dispatchEvent(new Event('change'));
    },
    /** Waits for the status line the save ends with. */
    async settled(text: string) {
      await vi.waitFor(async () => {
        await fixture.whenStable();
        expect(status()).toBe(text);
      });
    },
    view: () => fixture.whenStable(),
  };
}

type Settings = Awaited<ReturnType<typeof openSettings>>;

describe('SettingsPage', () => {
  // The form shows what is stored: a change the core refused is undone on screen, and the
  // next change sends only itself.
  const refused: [string, (s: Settings) => Promise<void>, (s: Settings) => boolean | string, boolean | string][] = [
    ['a switch', (s) => s.click('Minimise to tray'), (s) => s.box('Minimise to tray').checked, true],
    ['the reminder', (s) => s.choose('30'), (s) => s.select().value, '60'],
  ];
  it.each(refused)('a failed local save of %s says nothing was saved and shows the stored value again', async (_, change, shown, stored) => {
    const s = await openSettings();
    s.failNextSave();
    await change(s);
    await s.settled(NOT_SAVED_TEXT);
    expect([shown(s), s.accountCalls()]).toEqual([stored, []]);

    await s.click('Start on login');
    await s.settled('Saved.');
    expect(s.patches.at(-1)).toEqual({ startOnLogin: false });
    expect([shown(s), s.w.core.prefs.minimizeToTray, s.w.core.prefs.taskReminderMinutes, s.accountCalls()]).toEqual([stored, true, null, []]);
  });

  it('an account that cannot be reached keeps the change on this computer and says so', async () => {
    const s = await openSettings();
    s.w.web.on('PATCH /users/me', () => {
      throw apiError(0, 'NETWORK_ERROR');
    });
    await s.click('Hide capture notifications');
    await s.settled(ACCOUNT_NOT_SAVED_TEXT);
    expect([s.w.core.prefs.hideCaptureNotifications, s.box('Hide capture notifications').checked]).toEqual([true, true]);
    expect(s.accountCalls()).toEqual([{ hideTrayNotifications: true }]);
  });

  it('a kept session that cannot be saved again is a failure on this computer, not of the account', async () => {
    const s = await openSettings();
    s.w.core.bridge.saveSession = () => Promise.reject(new BridgeError('KEYCHAIN_UNAVAILABLE', 'the keychain is locked'));
    await s.click('Remember me');
    await s.settled("Couldn't save this in the system keychain on this computer. Try again.");
    expect(s.accountCalls()).toEqual([]);
  });

  it('"Remember me" off turns automatic sign-in off with it and keeps the session without persistence', async () => {
    const s = await openSettings();
    await s.click('Remember me');
    await s.settled('Saved.');
    expect(s.patches).toEqual([{ rememberMe: false, loginAutomatically: false }]);
    expect(s.w.core.log).toContain('saveSession:rt-u1:false');
    expect([s.box('Login automatically').checked, s.box('Login automatically').disabled]).toEqual([false, true]);

    await s.click('Remember me');
    await s.settled('Saved.');
    expect([s.box('Login automatically').checked, s.box('Login automatically').disabled]).toEqual([false, false]);
    expect(s.w.core.log).toContain('saveSession:rt-u1:true');
    expect(s.accountCalls()).toEqual([]);
  });

  it("the organisation's own period is stored as null and marked as its default", async () => {
    const s = await openSettings(15);
    const hint = () => s.root.textContent!.includes("Your organisation's default.");
    expect([s.select().value, hint()]).toEqual(['15', true]);
    await s.choose('30');
    await s.settled('Saved.');
    expect([s.w.core.prefs.taskReminderMinutes, hint()]).toEqual([30, false]);
    await s.choose('15');
    await s.settled('Saved.');
    expect([s.w.core.prefs.taskReminderMinutes, hint(), s.select().value]).toEqual([null, true, '15']);
  });

  it('a period outside the list selects no entry, so the first shows', async () => {
    const s = await openSettings(20);
    expect([...s.select().options].filter((o) => o.selected).map((o) => o.value)).toEqual(['60']);
    expect([...s.select().options].some((o) => o.hasAttribute('selected') || o.defaultSelected)).toBe(false);
  });

  it('"Restore defaults" at the defaults sends the whole patch, calls no account, and says saved', async () => {
    const s = await openSettings();
    (s.root.querySelector('.vl-screen__footer button') as HTMLButtonElement).click();
    await s.settled('Saved.');
    expect(s.patches).toEqual([
      { rememberMe: true, loginAutomatically: true, startOnLogin: true, minimizeToTray: true, hideCaptureNotifications: false, taskReminderMinutes: null },
    ]);
    expect(s.accountCalls()).toEqual([]);
  });
});
