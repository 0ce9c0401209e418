import { TestBed } from '@angular/core/testing';

import { fakeBridge, FakeBridge } from '../../testing/fake-bridge';
import { BridgeError } from './bridge/bridge-error';
import { DEFAULT_PREFERENCES, DesktopPreferences, PreferencesPatch } from './bridge/core-types';
import { TrackerBridge } from './bridge/tracker-bridge';
import { PreferencesService, USER_PREFERENCE_KEYS } from './preferences.service';

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const stored: DesktopPreferences = { ...DEFAULT_PREFERENCES, rememberMe: false, lastEmail: 'ada@example.com' };

function setUp(bridge: FakeBridge) {
  TestBed.configureTestingModule({ providers: [{ provide: TrackerBridge, useValue: bridge }] });
  return TestBed.inject(PreferencesService);
}

describe('PreferencesService', () => {
  it('holds the defaults until the first load, and asks the core only once', async () => {
    let asked = 0;
    const service = setUp(fakeBridge({ getPreferences: () => (asked++, Promise.resolve(stored)) }));
    expect(service.prefs()).toEqual(DEFAULT_PREFERENCES);
    expect(await service.load()).toEqual(stored);
    expect(await service.load()).toEqual(stored);
    expect(asked).toBe(1);
    expect(service.prefs()).toEqual(stored);
  });

  it('a failed first load is the answer of every later load', async () => {
    let asked = 0;
    const refusal = new BridgeError('INTERNAL', 'command failed');
    const service = setUp(fakeBridge({ getPreferences: () => (asked++, Promise.reject(refusal)) }));
    await expect(service.load()).rejects.toBe(refusal);
    await expect(service.load()).rejects.toBe(refusal);
    expect(asked).toBe(1);
    expect(service.prefs()).toEqual(DEFAULT_PREFERENCES);
  });

  it('an event replaces the preferences while an update is in flight; the answer replaces them again', async () => {
    const answer = deferred<DesktopPreferences>();
    const sent: PreferencesPatch[] = [];
    const bridge = fakeBridge({ updatePreferences: (patch) => (sent.push(patch), answer.promise) });
    const service = setUp(bridge);

    const update = service.update({ minimizeToTray: false });
    bridge.emit('preferences', { ...DEFAULT_PREFERENCES, startOnLogin: false });
    expect(service.prefs().startOnLogin).toBe(false);

    const saved = { ...DEFAULT_PREFERENCES, minimizeToTray: false };
    answer.resolve(saved);
    expect(await update).toEqual(saved);
    expect(service.prefs()).toEqual(saved);
    expect(sent).toEqual([{ minimizeToTray: false }]);
  });

  it('a refused update leaves the preferences as they were', async () => {
    const refusal = new BridgeError('INVALID_ARGUMENT', '`patch`: taskReminderMinutes must be 0, 5, 10, 15, 30 or 60');
    const bridge = fakeBridge({ updatePreferences: () => Promise.reject(refusal) });
    const service = setUp(bridge);
    bridge.emit('preferences', stored);
    await expect(service.update({ taskReminderMinutes: 7 as never })).rejects.toBe(refusal);
    expect(service.prefs()).toEqual(stored);
  });

  it('names the user’s own preferences in the order of the settings screen', () => {
    expect(USER_PREFERENCE_KEYS).toEqual([
      'rememberMe',
      'loginAutomatically',
      'startOnLogin',
      'minimizeToTray',
      'hideCaptureNotifications',
      'taskReminderMinutes',
    ]);
    expect(Object.keys(DEFAULT_PREFERENCES)).toEqual([
      'rememberMe',
      'loginAutomatically',
      'startOnLogin',
      'minimizeToTray',
      'hideCaptureNotifications',
      'taskReminderMinutes',
      'lastEmail',
      'lastSelection',
      'consents',
      'permissionsOnboarded',
    ]);
  });
});
