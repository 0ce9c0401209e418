// The screens around the main one, in the browser simulation and against the development web
// service: their views, texts, failures, accessibility, and (with VL_E2E_SHOTS) their pictures.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DEV_MFA_CODE, DEV_PASSWORD, DEV_RECOVERY_CODE } from '../../tools/dev-server/seed.mjs';
import { look } from './checks.mjs';
import { startWithDevService } from './harness.mjs';

const { h, dev } = await startWithDevService();

const apiPaths = () => dev.requests.map((r) => `${r.method} ${r.path} ${r.status}`);
const waitForHash = (page, wanted) => page.waitForFunction((h) => location.hash === h, wanted);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const text = (locator) => locator.evaluate((e) => e.innerText.replace(/\s+/g, ' ').trim());
/** Whether the element is where the user sees it: inside the window and not scrolled out of its screen. */
const seen = (locator) =>
  locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return e.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
  });

/** From here on the addresses the page hands to the core to open are recorded, not opened. */
const recordOpened = (page) =>
  page.evaluate(() => {
    const opened = (globalThis.__opened = []);
    globalThis.velmoraMock.openExternal = async (url) => (opened.push(url), null);
  });
async function opened(page, count) {
  await page.waitForFunction((n) => globalThis.__opened.length >= n, count);
  return page.evaluate(() => globalThis.__opened);
}

async function fillSignIn(page, email, password = DEV_PASSWORD) {
  await page.getByLabel('Email', { exact: true }).fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await button(page, 'Sign in').click();
}

/** Opens the page, signs in and agrees to the notice: the user is on the main screen. */
async function openSignedIn(address, { email = 'ada@velmora.test', landing = '#/main', media } = {}) {
  const opened = await h.open(address, { failedRequests: true, media });
  await waitForHash(opened.page, '#/sign-in');
  await fillSignIn(opened.page, email);
  await waitForHash(opened.page, '#/consent');
  await button(opened.page, 'I agree, continue').click();
  await waitForHash(opened.page, landing);
  return opened;
}

async function goTo(page, route, heading) {
  await page.evaluate((r) => (location.hash = r), route);
  await page.getByRole('heading', { level: 1, name: heading }).waitFor();
}

describe('sign-in screen', () => {
  test('field messages show after a submit and follow the typing; a refused password is emptied', async () => {
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    await look(page, 'sign-in');
    const email = page.getByLabel('Email', { exact: true });
    const password = page.getByLabel('Password', { exact: true });
    const reveal = page.getByRole('button', { name: 'Show password' });

    assert.equal(await page.locator('.vl-field-error').count(), 0);
    await button(page, 'Sign in').click();
    await page.locator('#si-email-error').getByText('Enter your email address.').waitFor();
    await page.locator('#si-password-error').getByText('Enter your password.').waitFor();
    assert.deepEqual([await email.getAttribute('aria-invalid'), await email.getAttribute('aria-describedby')], ['true', 'si-email-error']);
    await look(page, 'sign-in-field-errors');

    await email.fill('Ada@velmora');
    await page.getByText('Enter a valid email address, like name@example.com.').waitFor();
    // Typed key by key: the field keeps what the user types, blanks and capitals included.
    await email.fill('');
    await email.pressSequentially(' Ada@Velmora.TEST ');
    await page.locator('#si-email-error').waitFor({ state: 'detached' });
    assert.equal(await email.inputValue(), 'Ada@Velmora.TEST');
    assert.equal(await email.getAttribute('aria-invalid'), null);
    await password.fill('wrong');
    await page.locator('#si-password-error').waitFor({ state: 'detached' });
    assert.equal(dev.requests.length, 0, 'nothing is sent while a field is invalid');

    assert.deepEqual([await password.getAttribute('type'), await reveal.getAttribute('aria-pressed'), await text(reveal)], ['password', 'false', 'Show']);
    await reveal.click();
    const hide = page.getByRole('button', { name: 'Hide password' });
    // The click returns before the view is drawn again: read once it shows.
    await hide.waitFor();
    assert.deepEqual([await password.getAttribute('type'), await hide.getAttribute('aria-pressed'), await text(hide)], ['text', 'true', 'Hide']);

    await button(page, 'Sign in').click();
    await page.getByRole('alert').filter({ hasText: "Couldn't sign you in" }).getByText('Email or password is incorrect.').waitFor();
    // (an email field's value leaves out the blanks around what was typed)
    assert.deepEqual([await email.inputValue(), await password.inputValue()], ['Ada@Velmora.TEST', '']);
    assert.equal(await page.locator('.vl-field-error').count(), 0, 'no field message until the next attempt');
    assert.equal(dev.requests[0].body.email, 'ada@velmora.test');
    await look(page, 'sign-in-refused');

    await recordOpened(page);
    await button(page, 'Forgot password?').click();
    assert.deepEqual(await opened(page, 1), ['https://app.velmora.example/forgot-password']);
    await done();
  });

  test('two-step code with a blank, a recovery code, the organisation choice and Back', async () => {
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    await fillSignIn(page, 'grace@velmora.test');
    const heading = page.getByRole('heading', { level: 1, name: 'Two-step verification' });
    await heading.waitFor();
    assert.equal(await heading.evaluate((e) => document.activeElement === e), true);
    const code = page.getByLabel('Authentication code');
    assert.deepEqual(
      await code.evaluate((e) => [e.inputMode, e.autocomplete, e.maxLength, e.getAttribute('aria-required')]),
      ['numeric', 'one-time-code', 7, 'true'],
    );
    await button(page, 'Verify').click();
    await page.getByText('Enter the 6-digit code.').waitFor();
    await look(page, 'two-step');

    await code.fill('000 000');
    await button(page, 'Verify').click();
    const refused = page.getByRole('alert').getByText("That code isn't right. Check your authenticator app and try again.");
    await refused.waitFor();
    assert.equal(await code.inputValue(), '');

    // The alert stays across the switch; the field is emptied and asks for the other code.
    await code.fill('12');
    await button(page, 'Use a recovery code').click();
    await page.getByText('Enter one of your recovery codes. Each code works once.').waitFor();
    const recovery = page.getByLabel('Recovery code');
    assert.deepEqual(await recovery.evaluate((e) => [e.value, e.inputMode, e.autocomplete, e.maxLength]), ['', '', 'off', 24]);
    assert.equal(await refused.isVisible(), true);
    await button(page, 'Verify').click();
    await page.getByText('Enter a recovery code.').waitFor();
    await look(page, 'two-step-recovery');

    // Back to the password, which is emptied, and through again with the six digits split.
    await button(page, 'Back').click();
    await page.getByRole('heading', { level: 1, name: 'Sign in' }).waitFor();
    assert.deepEqual(
      [await page.getByLabel('Email', { exact: true }).inputValue(), await page.getByLabel('Password', { exact: true }).inputValue()],
      ['grace@velmora.test', ''],
    );
    await page.getByLabel('Password', { exact: true }).fill(DEV_PASSWORD);
    await button(page, 'Sign in').click();
    await button(page, 'Use the authenticator code').click();
    await page.getByLabel('Authentication code').fill(DEV_MFA_CODE.slice(0, 3) + ' ' + DEV_MFA_CODE.slice(3));
    await button(page, 'Verify').click();

    const organisations = page.getByRole('list', { name: 'Choose an organisation' });
    await organisations.waitFor();
    assert.deepEqual(await organisations.getByRole('button').allTextContents().then((t) => t.map((s) => s.trim())), ['Acme Studio', 'Globex']);
    // A choice to press, not a field to type in: each leads on with an arrow.
    assert.equal(await organisations.locator('.si__org > svg[aria-hidden="true"]').count(), 2);
    await look(page, 'organisations');
    dev.script({ path: '/auth/desktop/login/organisation', status: 400, code: 'DESKTOP_SELECTION_INVALID' });
    await button(page, 'Globex').click();
    // A refused selection is back at the password, with its reason.
    await page.getByRole('alert').getByText('Choosing the organisation took too long. Sign in again.').waitFor();
    await page.getByRole('heading', { level: 1, name: 'Sign in' }).waitFor();

    // A recovery code typed with blanks around it.
    await page.getByLabel('Password', { exact: true }).fill(DEV_PASSWORD);
    await button(page, 'Sign in').click();
    await button(page, 'Use a recovery code').click();
    await page.getByLabel('Recovery code').fill(`  ${DEV_RECOVERY_CODE} `);
    await button(page, 'Verify').click();
    await button(page, 'Globex').click();
    await waitForHash(page, '#/consent');
    await done();
  });

  test('a kept session whose automatic sign-in found no network offers Continue', async () => {
    const { page, done } = await openSignedIn('/');
    dev.script({ path: '/auth/desktop/refresh', drop: true });
    await page.reload();
    await waitForHash(page, '#/sign-in');
    const startup = page.getByRole('alert').filter({ hasText: "Couldn't sign you in automatically" });
    await startup.getByText("Can't reach Velmora. Check your internet connection.").waitFor();
    const card = page.locator('.si__kept');
    assert.equal(await text(card), 'ada@velmora.test Acme Studio Continue');
    await page.getByText('Or sign in with another account:').waitFor();
    assert.equal(await text(page.locator('.si__version')), 'Version 2.0.0-dev');
    await look(page, 'sign-in-kept');

    await card.getByRole('button', { name: 'Continue' }).click();
    await waitForHash(page, '#/main');
    await done();
  });

  test('a session ended by the web service says why', async () => {
    const { page, done } = await openSignedIn('/');
    dev.revokeSessions('AUTH_SESSION_REVOKED');
    await page.evaluate(() => globalThis.velmoraMock.requestToken('rejected'));
    await waitForHash(page, '#/sign-in');
    await page.getByRole('status').filter({ hasText: 'You were signed out' }).getByText('Your session ended. Sign in again.').waitFor();
    await look(page, 'sign-in-ended');
    await done();
  });
});

describe('two-step set-up and loading', () => {
  test('"I\'ve set it up" checks again, words its failures, and lets the user through once set up', async () => {
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    await fillSignIn(page, 'edsger@velmora.test');
    await waitForHash(page, '#/mfa-setup');
    assert.equal(await page.title(), 'Set up two-factor authentication');
    const body = page.locator('.vl-screen__body');
    await page.getByText('As an owner or admin, you need two-factor authentication before you can track time for Strict Ltd.').waitFor();
    assert.equal(await text(body.locator('strong')), 'Strict Ltd');
    assert.deepEqual(await body.locator('ol li').allTextContents(), [
      'Open the Velmora web app and sign in.',
      'Follow the steps to set up two-factor authentication with your authenticator app.',
      'Come back here and choose “I\'ve set it up”.',
    ]);

    await button(page, "I've set it up").click();
    await page.getByRole('alert').getByText("Two-factor authentication isn't set up yet. Finish it in the web app, then try again.").waitFor();
    await look(page, 'mfa-setup');
    await recordOpened(page);
    await button(page, 'Open the web app').click();
    assert.deepEqual(await opened(page, 1), ['https://app.velmora.example/profile/security']);

    dev.script({ path: '/auth/desktop/refresh', drop: true });
    await button(page, "I've set it up").click();
    await page.getByRole('alert').getByText("Velmora can't reach the server. Check your connection and try again.").waitFor();
    dev.script({ path: '/auth/desktop/refresh', status: 503, code: 'SERVICE_UNAVAILABLE' });
    await button(page, "I've set it up").click();
    await page.getByRole('alert').getByText("Velmora couldn't check. Try again.").waitFor();

    dev.updateOrganisation('org-strict', { mfaRequired: false });
    await button(page, "I've set it up").click();
    await waitForHash(page, '#/consent');
    await done();
  });

  test('the loading screen while the core has not answered', async () => {
    const { page, done } = await h.open('/', {
      initScript: () => {
        globalThis.__VELMORA_DESKTOP__ = true;
        globalThis.__VELMORA_IPC__ = { invoke: () => new Promise(() => {}), transformCallback: () => 1, unregisterCallback: () => undefined };
      },
    });
    await page.getByRole('status').getByText('Starting Velmora…').waitFor();
    await look(page, 'loading');
    await done();
  });
});

describe('consent screen', () => {
  test('the notice follows the organisation, and each refusal is worded', async () => {
    dev.updateOrganisation('org-acme', { config: { captureAllMonitors: true, blurScreenshots: true, selfDeleteWindowDays: 1 } });
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    await fillSignIn(page, 'ada@velmora.test');
    await waitForHash(page, '#/consent');
    await page.getByText('· Notice version 2026-01').waitFor();
    const records = page.getByRole('region', { name: 'What Velmora records while you track' });
    assert.equal(
      (await records.locator('li').first().textContent()).trim(),
      'Screenshots of every screen at a random moment every 5 to 10 minutes, blurred before they leave your computer.',
    );
    assert.equal(await page.getByRole('region', { name: 'What it never records' }).locator('li').count(), 3);
    await page.getByText("You can delete your own captures for 1 day after they're taken.").waitFor();
    await page.getByText('While you track time for Acme Studio, Velmora records your work').waitFor();
    await look(page, 'consent');
    await recordOpened(page);
    await button(page, 'Read the privacy policy').click();
    assert.deepEqual(await opened(page, 1), ['https://www.velmora.example/privacy/']);

    const refusal = page.getByRole('alert').filter({ hasText: 'Not recorded yet' });
    dev.updateOrganisation('org-acme', { consentVersion: '2026-02' });
    await button(page, 'I agree, continue').click();
    await refusal.getByText('What Velmora records has changed. Read it again, then agree.').waitFor();
    await page.getByText('· Notice version 2026-02').waitFor();
    await look(page, 'consent-refused');

    dev.script({ path: '/organisations/org-acme/me/consent', method: 'POST', drop: true });
    await button(page, 'I agree, continue').click();
    await refusal.getByText("Velmora couldn't record your agreement because it can't reach the server. Check your connection and try again.").waitFor();
    dev.script({ path: '/organisations/org-acme/me/consent', method: 'POST', status: 500, code: 'INTERNAL' });
    await button(page, 'I agree, continue').click();
    await refusal.getByText("Velmora couldn't record your agreement. Try again.").waitFor();

    await button(page, 'I agree, continue').click();
    await waitForHash(page, '#/main');
    assert.equal(dev.consentOf('usr-ada', 'org-acme').version, '2026-02');
    await done();
  });

  test('a notice whose version cannot be read stays on screen: read once per visit, once more on agreeing', async () => {
    const reads = () => dev.requests.filter((r) => r.method === 'GET' && r.path === '/organisations/org-acme/me/consent').length;
    dev.script({ path: '/organisations/org-acme/me/consent', method: 'GET', status: 503, code: 'SERVICE_UNAVAILABLE', times: Infinity });
    const { page, done } = await h.open('/', { failedRequests: true });
    await waitForHash(page, '#/sign-in');
    await fillSignIn(page, 'ada@velmora.test');
    await waitForHash(page, '#/consent');
    await page.getByRole('heading', { level: 1, name: 'Before you start' }).waitFor();
    await button(page, 'I agree, continue').click();
    const refusal = page.getByRole('alert').filter({ hasText: 'Not recorded yet' });
    await refusal.getByText("Velmora couldn't record your agreement because it can't reach the server. Check your connection and try again.").waitFor();
    // The read after sign-in, the screen's own, and the one on agreeing.
    assert.ok(reads() <= 3, `${reads()} reads of the consent`);
    assert.equal(await page.getByText('Notice version').count(), 0);
    assert.equal(await page.evaluate(() => location.hash), '#/consent');

    await button(page, 'Sign out').click();
    await waitForHash(page, '#/sign-in');
    await done();
  });
});

describe('permissions screen', () => {
  test('macOS without permissions: blocked until each is allowed, then Continue', async () => {
    const { page, done } = await openSignedIn('/?mockPlatform=macos&mockPermissions=denied', { landing: '#/permissions' });
    await page.getByRole('heading', { level: 1, name: 'Permissions' }).waitFor();
    await page.getByText('Your system needs to allow Velmora to record while you track.').waitFor();
    const cards = page.locator('.vl-card');
    assert.deepEqual(await cards.evaluateAll((all) => all.map((c) => c.innerText.replace(/\s+/g, ' ').trim())), [
      'Screen Recording so Velmora can take screenshots while you track Not allowed yet Allow…',
      'Accessibility so Velmora can count keyboard and mouse activity (never which keys) Not allowed yet Allow…',
    ]);
    await page.getByRole('status').filter({ hasText: 'Tracking is blocked' }).waitFor();
    const next = button(page, 'Continue');
    assert.equal(await next.isDisabled(), true);
    await look(page, 'permissions');
    await button(page, 'Check again').click();
    assert.equal(await button(page, 'Check again').isEnabled(), true);

    // A report from the core with a refusal and a pending restart.
    await page.evaluate(() =>
      globalThis.velmoraMock.emit('permissions', {
        platform: 'MACOS',
        displayServer: null,
        items: [
          { kind: 'screen-recording', state: 'denied', required: true },
          { kind: 'accessibility', state: 'granted', required: true },
          { kind: 'input-monitoring', state: 'unsupported', required: false },
        ],
        limitations: [],
        ready: false,
        restartRequired: true,
      }),
    );
    const settings = page.getByRole('button', { name: 'Open System Settings for Screen Recording' });
    await settings.waitFor();
    assert.deepEqual(await cards.locator('.vl-badge').allTextContents(), ['Not allowed', 'Allowed', 'Not needed']);
    assert.equal(await cards.nth(1).getByRole('button').count(), 0);
    await page.getByRole('status').filter({ hasText: 'Restart Velmora' }).getByText('macOS applies Screen Recording after the app restarts. Quit Velmora and open it again.').waitFor();
    await look(page, 'permissions-denied');

    // The system settings grant the first; the core's next report shows it.
    await settings.click();
    await page.getByRole('button', { name: 'Allow Accessibility' }).click();
    await page.getByRole('status').filter({ hasText: 'Tracking is blocked' }).waitFor({ state: 'detached' });
    assert.deepEqual(await cards.locator('.vl-badge').allTextContents(), ['Allowed', 'Allowed']);
    await next.click();
    await waitForHash(page, '#/main');
    await done();
  });

  test('Wayland without items shows only its limits; Continue lets the user through for good', async () => {
    const { page, done } = await openSignedIn('/?mockPlatform=linux-wayland', { landing: '#/permissions' });
    const wayland = page.locator('.vl-alert--info').filter({ hasText: "You're using Wayland" });
    assert.deepEqual(await wayland.locator('li').allTextContents(), [
      "Keyboard and mouse activity can't be counted.",
      "The active window's title and app can't be read.",
      'Your system asks you to choose which screen to share for screenshots.',
    ]);
    await wayland.getByText("For full tracking, choose an X11 (Xorg) session on your computer's sign-in screen.").waitFor();
    assert.equal(await page.getByText('Your system needs to allow Velmora').count(), 0);
    assert.equal(await page.locator('.vl-alert').count(), 1);
    await look(page, 'permissions-wayland');
    await button(page, 'Continue').click();
    await waitForHash(page, '#/main');
    await page.reload();
    await waitForHash(page, '#/main');
    await done();
  });
});

describe('settings screen', () => {
  test('switches save locally and to the account; a failed local save keeps nothing and says so', async () => {
    const { page, done } = await openSignedIn('/');
    await goTo(page, '#/settings', 'Settings');
    assert.equal(await page.title(), 'Settings');
    const box = (name) => page.getByRole('checkbox', { name });
    const status = page.locator('[role="status"][aria-live="polite"]');
    const stored = () => page.evaluate(() => JSON.parse(sessionStorage.getItem('vl-mock-preferences')));
    assert.deepEqual(
      await page.getByRole('group').evaluateAll((groups) => groups.map((g) => g.querySelector('legend').textContent.trim())),
      ['Signing in', 'Window and notifications'],
    );
    assert.equal(await page.getByRole('checkbox').count(), 5);
    await page.getByText("Your organisation's default.").waitFor();
    assert.equal(await page.getByLabel("Ask what I'm working on").inputValue(), '60');
    // Drawn as the design's control, not left to the system's own select.
    assert.equal(await page.getByLabel("Ask what I'm working on").evaluate((e) => getComputedStyle(e).appearance), 'none');
    await look(page, 'settings');

    await box('Remember me').uncheck();
    await status.getByText('Saved.').waitFor();
    assert.equal(await seen(status.getByText('Saved.')), true, '"Saved." shows without scrolling');
    assert.deepEqual([await box('Login automatically').isChecked(), await box('Login automatically').isDisabled()], [false, true]);
    assert.deepEqual([(await stored()).rememberMe, (await stored()).loginAutomatically], [false, false]);
    await look(page, 'settings-saved');

    // The core refuses to store: nothing is saved anywhere, and the box shows the stored value again.
    // A click, not uncheck(): the box does not stay unchecked, which uncheck() would refuse.
    await page.evaluate(() => {
      const mock = globalThis.velmoraMock;
      const save = mock.updatePreferences;
      mock.updatePreferences = () => {
        mock.updatePreferences = save;
        return Promise.reject(new Error('the preferences file is read-only'));
      };
    });
    await box('Minimise to tray').click();
    await status.getByText("Couldn't save your settings. Nothing was saved; try again.").waitFor();
    assert.equal(await box('Minimise to tray').isChecked(), true);
    assert.equal((await stored()).minimizeToTray, true);
    assert.equal(apiPaths().filter((p) => p.startsWith('PATCH')).length, 0);
    await look(page, 'settings-not-saved');

    // Offline for the account: the change stays on this computer, with the other text; the
    // refused change is not sent with it.
    dev.script({ path: '/users/me', drop: true });
    await box('Hide capture notifications').check();
    await status.getByText("Couldn't save to your account. It's saved on this computer; try again when you're online.").waitFor();
    assert.deepEqual([(await stored()).minimizeToTray, (await stored()).hideCaptureNotifications], [true, true]);

    await page.getByLabel("Ask what I'm working on").selectOption('Every 30 minutes');
    await status.getByText('Saved.').waitFor();
    assert.equal(await page.getByText("Your organisation's default.").count(), 0);
    assert.equal((await stored()).taskReminderMinutes, 30);

    await button(page, 'Restore defaults').click();
    await status.getByText('Saved.').waitFor();
    const prefs = await stored();
    assert.deepEqual(
      [prefs.rememberMe, prefs.loginAutomatically, prefs.startOnLogin, prefs.minimizeToTray, prefs.hideCaptureNotifications, prefs.taskReminderMinutes],
      [true, true, true, true, false, null],
    );
    const patches = dev.requests.filter((r) => r.method === 'PATCH').map((r) => [r.status, r.body]);
    assert.deepEqual(patches, [
      [0, { hideTrayNotifications: true }],
      [200, { hideTrayNotifications: false }],
    ]);

    await page.getByRole('link', { name: 'Back to the main window' }).click();
    await waitForHash(page, '#/main');
    await done();
  });
});

describe('about screen', () => {
  const listeners = (page) => page.evaluate(() => globalThis.velmoraMock.listeners.get('update-progress')?.size ?? 0);

  test('checks, offers, shows progress live and words failed checks and installs', async () => {
    dev.updateOrganisation('org-acme', { config: { minSupportedVersion: '3.0.0' } });
    const { page, done } = await openSignedIn('/?mockUpdate=9.0.0');
    assert.equal(await listeners(page), 0);
    await goTo(page, '#/about', 'About');
    assert.equal(await listeners(page), 1);
    await page.getByText('Version 2.0.0-dev', { exact: true }).waitFor();
    await page.getByText('Windows 11 23H2 · x86_64 · dev').waitFor();
    assert.equal(await page.locator('.vl-badge').count(), 0, 'no environment badge in the production build');
    await page.getByRole('alert').filter({ hasText: 'Update required' }).getByText('Tracking is blocked until you update to version 3.0.0 or later.').waitFor();
    const updates = page.getByRole('region', { name: 'Updates' });
    const live = updates.getByRole('status');
    assert.equal(await text(live), '');
    await look(page, 'about');

    await button(page, 'Check for updates').click();
    await live.getByText('Simulated update.').waitFor();
    assert.equal(await text(live.locator('p').first()), 'Version 9.0.0 is available.');
    await page.evaluate(() => globalThis.velmoraMock.emit('update-progress', { downloadedBytes: 1, totalBytes: 3, phase: 'downloading' }));
    await live.getByText('Downloading… 33%').waitFor();
    await look(page, 'about-update');

    // The core no longer has the update when asked to install it.
    await page.evaluate(() => (globalThis.velmoraMock.scenario.updateAvailable = null));
    await button(page, 'Install and restart').click();
    await live.getByText("The update couldn't be installed. Try again, or download Velmora from www.velmora.example.").waitFor();
    assert.equal(await live.getByText('Downloading…').count(), 0, 'progress is cleared after a failed installation');

    // Release notes are the publisher's text: shown as text, their line breaks kept.
    await page.evaluate(() => {
      const mock = globalThis.velmoraMock;
      const check = mock.checkForUpdate.bind(mock);
      mock.checkForUpdate = async () => ({ ...(await check()), available: true, version: '9.0.1', notes: 'Fixes <img src=x>\nFaster' });
    });
    await button(page, 'Check for updates').click();
    const notes = live.getByText('Fixes <img src=x>');
    await notes.waitFor();
    assert.deepEqual([await notes.evaluate((e) => e.innerText), await live.locator('img').count()], ['Fixes <img src=x>\nFaster', 0]);

    await page.evaluate(() => {
      const mock = globalThis.velmoraMock;
      mock.checkForUpdate = () => Promise.reject(new Error('offline'));
    });
    await button(page, 'Check for updates').click();
    await live.getByText("Couldn't check for updates. Check your connection and try again.").waitFor();
    assert.equal(await button(page, 'Install and restart').count(), 0);

    await recordOpened(page);
    const more = page.getByRole('navigation', { name: 'More' });
    for (const name of ['Help', 'Privacy', 'Terms']) {
      await more.getByRole('button', { name }).click();
    }
    assert.deepEqual(await opened(page, 3), [
      'https://www.velmora.example/help/start-tracking/',
      'https://www.velmora.example/privacy/',
      'https://www.velmora.example/terms/',
    ]);

    await page.getByRole('link', { name: 'Back to the main window' }).click();
    await waitForHash(page, '#/main');
    assert.equal(await listeners(page), 0, 'the subscription ends with the screen');
    await done();
  });

  test('the tray\'s check for updates opens the screen checking; a later visit does not', async () => {
    const { page, done } = await openSignedIn('/');
    await page.evaluate(() => {
      globalThis.velmoraMock.checkForUpdate = () => new Promise(() => {});
      globalThis.velmoraMock.emitTrayAction('check-updates');
    });
    await waitForHash(page, '#/about');
    await page.getByRole('status').getByText('Checking for updates…').waitFor();
    assert.equal(await button(page, 'Check for updates').isDisabled(), true);

    await page.getByRole('link', { name: 'Back to the main window' }).click();
    await waitForHash(page, '#/main');
    await goTo(page, '#/about', 'About');
    assert.equal(await button(page, 'Check for updates').isDisabled(), false);
    assert.equal(await page.getByText('Checking for updates…').count(), 0);
    await done();
  });
});

describe('accessibility and looks, light and dark', () => {
  for (const colorScheme of ['light', 'dark']) {
    const media = { colorScheme };
    const see = (page, view) => look(page, `${view}-${colorScheme}`);

    test(`sign-in, consent, settings and about in ${colorScheme}`, async () => {
      const { page, done } = await h.open('/', { failedRequests: true, media });
      await waitForHash(page, '#/sign-in');
      await button(page, 'Sign in').click();
      await page.getByText('Enter your password.').waitFor();
      await see(page, 'sign-in-field-errors');
      await fillSignIn(page, 'ada@velmora.test', 'wrong');
      await page.getByText('Email or password is incorrect.').waitFor();
      await see(page, 'sign-in-refused');
      await fillSignIn(page, 'ada@velmora.test');
      await waitForHash(page, '#/consent');
      await page.getByText('· Notice version 2026-01').waitFor();
      await see(page, 'consent');
      await button(page, 'I agree, continue').click();
      await waitForHash(page, '#/main');
      await goTo(page, '#/settings', 'Settings');
      await page.getByRole('checkbox', { name: 'Remember me' }).uncheck();
      await page.getByText('Saved.').waitFor();
      await see(page, 'settings-saved');
      await goTo(page, '#/about', 'About');
      await see(page, 'about');
      await done();
    });

    test(`permissions, two-step set-up, two-step code and organisations in ${colorScheme}`, async () => {
      const first = await openSignedIn('/?mockPlatform=macos&mockPermissions=denied', { landing: '#/permissions', media });
      await first.page.getByRole('status').filter({ hasText: 'Tracking is blocked' }).waitFor();
      await see(first.page, 'permissions');
      await first.done();

      const second = await h.open('/', { failedRequests: true, media });
      await waitForHash(second.page, '#/sign-in');
      await fillSignIn(second.page, 'edsger@velmora.test');
      await waitForHash(second.page, '#/mfa-setup');
      await button(second.page, "I've set it up").click();
      await second.page.getByRole('alert').waitFor();
      await see(second.page, 'mfa-setup');
      await second.done();

      const { page, done } = await h.open('/', { failedRequests: true, media });
      await waitForHash(page, '#/sign-in');
      await fillSignIn(page, 'grace@velmora.test');
      await page.getByLabel('Authentication code').pressSequentially(DEV_MFA_CODE);
      await see(page, 'two-step');
      await button(page, 'Verify').click();
      await page.getByRole('list', { name: 'Choose an organisation' }).waitFor();
      await see(page, 'organisations');
      await done();
    });
  }
});
