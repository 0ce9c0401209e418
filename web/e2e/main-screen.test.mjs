// The main screen, its dialogs and today's captures, on the browser simulation of the core and
// the development web service.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { DEV_PASSWORD } from '../../tools/dev-server/seed.mjs';
import { look, shot } from './checks.mjs';
import { passToDevService, startWithDevService } from './harness.mjs';

const { h, dev } = await startWithDevService();

/** Signs Ada in (one organisation, one consent) and waits for the main screen. */
async function openMain(options = {}) {
  const opened = await h.open('/', options);
  const { page } = opened;
  await page.waitForFunction(() => location.hash === '#/sign-in');
  await page.getByLabel('Email', { exact: true }).fill('ada@velmora.test');
  await page.getByLabel('Password', { exact: true }).fill(DEV_PASSWORD);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'I agree' }).click();
  await page.waitForFunction(() => location.hash === '#/main');
  await page.locator('.mp__name', { hasText: 'Ada Lovelace' }).waitFor();
  // A fixed draw: every simulated interval is active, so each captureNow() queues a capture.
  await page.evaluate(() => {
    globalThis.velmoraMock.random = () => 0.5;
  });
  return opened;
}

const mock = (page, fn, arg) => page.evaluate(fn, arg);
/** What has the focus: its accessible label, its text, else its id. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute('aria-label') || el?.textContent?.trim() || el?.id;
  });
/** Waits for the focus to reach the element with the id `id`. */
const focusOn = (page, id) => page.waitForFunction((want) => document.activeElement?.id === want, id);
/** Waits for the focus to reach `expected` (the page renders after each event), then checks it. */
async function expectFocus(page, expected, note) {
  await page
    .waitForFunction(
      (want) => {
        const el = document.activeElement;
        return (el?.getAttribute('aria-label') || el?.textContent?.trim() || el?.id) === want;
      },
      expected,
      { timeout: 10_000 },
    )
    .catch(() => undefined);
  assert.equal(await focused(page), expected, note);
}

/**
 * Holds the page's next call to the web service whose path ends with `suffix` until the test
 * releases it; `arrived` settles once the call has been made.
 */
async function hold(page, suffix) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let arrive;
  const arrived = new Promise((resolve) => (arrive = resolve));
  await page.route(
    (url) => url.pathname.endsWith(suffix),
    async (route) => {
      arrive();
      await released;
      await passToDevService(route, dev);
    },
    { times: 1 },
  );
  return { arrived, release };
}

/** The keyboard focus ring of the focused element: style, width and colour of its outline. */
const ring = (page) =>
  page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return [style.outlineStyle, style.outlineWidth, style.outlineColor];
  });
const FOCUS_RING = {
  light: ['solid', '2px', 'rgb(199, 54, 0)'],
  dark: ['solid', '2px', 'rgb(255, 102, 0)'],
};

/** Starts tracking from the main screen through the dialog and the prompt, on a listed task. */
async function startOn(page, taskDescription) {
  await page.getByRole('button', { name: 'Start', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Start tracking' });
  await dialog.getByLabel('Project', { exact: true }).selectOption({ label: 'Website relaunch' });
  await dialog.getByRole('button', { name: 'Next' }).click();
  await dialog.getByLabel('Task', { exact: true }).selectOption({ label: taskDescription });
  await dialog.getByRole('button', { name: 'Next' }).click();
  const prompt = page.getByRole('dialog', { name: 'What are you working on?' });
  await prompt.getByRole('button', { name: 'Start tracking' }).click();
  await prompt.waitFor({ state: 'detached' });
  await page.locator('.mp__status', { hasText: 'Tracking' }).waitFor();
}

describe('the capture viewer', () => {
  test('steps through captures, drops late answers, and says when an image has gone', async () => {
    const { page, done } = await openMain();
    await startOn(page, 'QA pass');
    for (let i = 0; i < 3; i++) {
      await mock(page, () => globalThis.velmoraMock.captureNow());
    }
    await page.locator('vl-capture-list li').nth(2).waitFor();
    // The core's image reads answer only when the test says so.
    const ids = await mock(page, async () => {
      const core = globalThis.velmoraMock;
      const BridgeError = await core.getCaptureImage('not-there').catch((e) => e.constructor);
      const reads = [];
      core.getCaptureImage = (id) => new Promise((resolve, reject) => reads.push({ id, resolve, reject }));
      globalThis.__reads = reads;
      globalThis.__answer = (at, found) => {
        const read = reads[at];
        found ? read.resolve(core.captures.find((c) => c.record.id === read.id).image) : read.reject(new BridgeError('NOT_FOUND', 'gone'));
      };
      return core.captures.map((c) => c.record.id);
    });
    const reads = () => mock(page, () => globalThis.__reads.map((r) => r.id));
    const answer = (at, found) => mock(page, ([a, f]) => globalThis.__answer(a, f), [at, found]);

    const thumb = page.getByRole('button', { name: /^View the capture of \d{1,2}:\d\d [AP]M full size$/ }).first();
    await thumb.click();
    const viewer = page.getByRole('dialog', { name: /^\d{1,2}:\d\d [AP]M · .+/ });
    const position = viewer.locator('.cv__nav span');
    await viewer.getByText('Loading…').waitFor();
    assert.equal(await position.innerText(), '1 of 3');
    assert.equal(await viewer.getByRole('button', { name: 'Newer' }).isDisabled(), true);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await position.innerText(), '1 of 3');

    await page.keyboard.press('ArrowRight');
    await viewer.getByText('2 of 3').waitFor();
    assert.deepEqual(await reads(), [ids[0], ids[1]]);
    await answer(0, true);
    await answer(1, false);
    await viewer.getByRole('status').filter({ hasText: 'This image is no longer on this computer.' }).waitFor();
    assert.equal(await viewer.locator('img').count(), 0, 'the late image of the first capture was shown');

    await viewer.getByRole('button', { name: 'Older' }).click();
    await viewer.getByText('3 of 3').waitFor();
    assert.equal(await viewer.getByRole('button', { name: 'Older' }).isDisabled(), true);
    await answer(2, true);
    const title = await mock(page, (id) => globalThis.velmoraMock.captures.find((c) => c.record.id === id).record.windowTitle, ids[2]);
    assert.equal(await viewer.locator('img').getAttribute('alt'), `Screenshot: ${title}`);
    await shot(page, 'viewer-late-answers');

    // A new capture on top: the viewer keeps its position and shows what now stands there.
    await mock(page, () => globalThis.velmoraMock.captureNow());
    await viewer.getByText('3 of 4').waitFor();
    assert.equal((await reads()).at(-1), ids[1]);
    await viewer.getByText('Loading…').waitFor();

    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('cap__thumb')), true);

    // Window titles come from other programs: shown as text, never as markup.
    const markup = '<img src=x onerror="globalThis.__owned=1"><b>Inbox</b>';
    await mock(page, (title) => {
      const record = globalThis.velmoraMock.captures[0].record;
      globalThis.velmoraMock.emit('capture', { ...record, windowTitle: title, status: 'failed', lastError: 'refused: too large' });
    }, markup);
    const top = page.locator('vl-capture-list li').first();
    await top.getByText(markup, { exact: true }).waitFor();
    assert.equal(await top.locator('.vl-badge').innerText(), 'Upload failed');
    assert.equal(await top.locator('.vl-badge').getAttribute('title'), 'refused: too large');
    assert.equal(await page.locator('vl-capture-list b, vl-capture-list img:not([src^="data:"])').count(), 0);
    assert.equal(await page.evaluate(() => globalThis.__owned), undefined);
    await done();
  });
});

describe('keyboard', () => {
  test('the app menu opens, moves, wraps and closes from the keyboard and the mouse', async () => {
    const { page, done } = await openMain();
    const trigger = page.getByRole('button', { name: 'Menu' });
    const menu = page.getByRole('menu', { name: 'Menu' });
    await trigger.focus();
    await page.keyboard.press('ArrowDown');
    await page.locator('[aria-label="Menu"][aria-expanded="true"]').waitFor();
    await expectFocus(page, 'Settings');
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Settings', 'Check for updates', 'About Velmora', 'Sign out', 'Quit']);
    assert.deepEqual(await ring(page), FOCUS_RING.light, 'an entry reached from the keyboard shows the focus ring');
    await shot(page, 'menu-keyboard');
    for (const [key, expected] of [
      ['ArrowUp', 'Quit'],
      ['ArrowDown', 'Settings'],
      ['ArrowDown', 'Check for updates'],
      ['End', 'Quit'],
      ['Home', 'Settings'],
      ['x', 'Settings'],
    ]) {
      await page.keyboard.press(key);
      await expectFocus(page, expected, key);
    }
    for (const key of ['Escape', 'Tab']) {
      if (key === 'Tab') {
        await page.keyboard.press('ArrowDown');
        await expectFocus(page, 'Settings');
      }
      await page.keyboard.press(key);
      await menu.waitFor({ state: 'hidden' });
      assert.equal(await trigger.getAttribute('aria-expanded'), 'false');
      await expectFocus(page, 'Menu', key);
    }

    await trigger.click();
    await expectFocus(page, 'Settings');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await ring(page), FOCUS_RING.light, 'the entry a key reaches after a click shows the ring');
    await page.keyboard.press('ArrowUp');
    await trigger.click();
    await menu.waitFor({ state: 'hidden' });
    await expectFocus(page, 'Menu');
    await trigger.click();
    await menu.waitFor();
    await page.locator('.mp__queue').click();
    await menu.waitFor({ state: 'hidden' });

    await trigger.click();
    await menu.getByRole('menuitem', { name: 'About Velmora' }).click();
    await page.waitForFunction(() => location.hash === '#/about');
    await page.goBack();
    await mock(page, () => (globalThis.velmoraMock.checkForUpdate = () => new Promise(() => {})));
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Check for updates' }).click();
    await page.waitForFunction(() => location.hash === '#/about');
    await page.getByRole('status').getByText('Checking for updates…').waitFor();
    await page.goBack();
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await page.waitForFunction(() => location.hash === '#/sign-in');
    await done();
  });

  test('dialogs keep the focus inside, close on Escape and the scrim, and give the focus back', async () => {
    const { page, done } = await openMain();
    await startOn(page, 'QA pass');
    // "Start" opened the dialogs and is gone: the focus goes to what stands in its place.
    await expectFocus(page, 'Stop');

    const changeTask = page.getByRole('button', { name: 'Change task' });
    await changeTask.click();
    const prompt = page.getByRole('dialog', { name: 'What are you working on?' });
    await prompt.waitFor();
    await expectFocus(page, 'tp-text');
    assert.equal(await prompt.getByLabel('Task', { exact: true }).inputValue(), 'QA pass');
    assert.equal(await prompt.getByRole('button', { name: 'QA pass' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await prompt.locator('button[type="submit"]').innerText(), 'Switch task');
    for (const [key, expected] of [
      ['Shift+Tab', 'Change project'],
      ['Shift+Tab', 'Switch task'],
      ['Tab', 'Change project'],
      ['Tab', 'tp-text'],
    ]) {
      await page.keyboard.press(key);
      await expectFocus(page, expected, key);
    }
    await page.keyboard.press('Escape');
    await prompt.waitFor({ state: 'detached' });
    await expectFocus(page, 'Change task');

    // Change project: the start dialog with the project kept; the scrim dismisses it.
    await changeTask.click();
    await prompt.getByRole('button', { name: 'Change project' }).click();
    const dialog = page.getByRole('dialog', { name: 'Start tracking' });
    await dialog.getByLabel('Task', { exact: true }).waitFor();
    assert.equal(await dialog.getByLabel('Project', { exact: true }).inputValue(), 'prj-site');
    await page.mouse.click(180, 90);
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog').count(), 0);
    await done();
  });
});

describe('the start dialog', () => {
  const PROJECTS = '/organisations/org-acme/me/projects';

  test('loading, load failures, Reload projects and an empty list', async () => {
    const { page, done } = await openMain({ failedRequests: true });
    const dialog = page.getByRole('dialog', { name: 'Start tracking' });
    const project = dialog.getByLabel('Project', { exact: true });
    const reload = dialog.getByRole('button', { name: 'Reload projects' });
    const loadError = dialog.getByRole('alert').filter({ hasText: "Couldn't load your projects" });

    // Nothing to choose while the first list loads: the heading has the focus, then the select.
    const first = await hold(page, PROJECTS);
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await first.arrived;
    await dialog.getByRole('status').filter({ hasText: 'Loading projects…' }).waitFor();
    assert.deepEqual([await project.isDisabled(), await reload.isDisabled()], [true, true]);
    await expectFocus(page, 'Start tracking');
    first.release();
    await dialog.getByText('Loading projects…').waitFor({ state: 'detached' });
    await focusOn(page, 'sd-project');

    dev.script({ path: PROJECTS, drop: true });
    await reload.click();
    await loadError.getByText("Can't reach Velmora. Check your connection.").waitFor();
    assert.equal(await project.locator('option').count(), 3, 'the list held stays');
    dev.script({ path: PROJECTS, status: 500, code: 'INTERNAL' });
    await reload.click();
    await loadError.getByText('Try again.', { exact: true }).waitFor();
    await shot(page, 'start-dialog-load-error');

    dev.script({ path: PROJECTS, status: 200, data: [] });
    await reload.click();
    await dialog.getByRole('alert').filter({ hasText: 'You have no project. Ask your admin to add you to one, then reload.' }).waitFor();
    assert.equal(await loadError.count(), 0);
    assert.equal(await project.isDisabled(), true);
    await reload.click();
    await page.waitForFunction(() => document.querySelectorAll('#sd-project option').length === 3);
    assert.equal(await dialog.getByText('You have no project.').count(), 0);
    await done();
  });

  test('a choice made while the list reloads is kept', async () => {
    const { page, done } = await openMain();
    const dialog = page.getByRole('dialog', { name: 'Start tracking' });
    const project = dialog.getByLabel('Project', { exact: true });
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll('#sd-project option').length === 3);
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    // Opened again with the list held: the select can be used while the list reloads.
    const again = await hold(page, PROJECTS);
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await again.arrived;
    await focusOn(page, 'sd-project');
    await project.selectOption({ label: 'Mobile app' });
    again.release();
    await dialog.getByText('Loading projects…').waitFor({ state: 'detached' });
    assert.equal(await project.inputValue(), 'prj-app');
    await dialog.getByText("You don't have any task(s) in this project.").waitFor();
    await done();
  });
});

describe('change task', () => {
  test('a prompt opened by the tray before the projects have arrived takes the task from them once they do', async () => {
    const { page, done } = await openMain({
      initScript: () => {
        const selection = { userId: 'usr-ada', organisationId: 'org-acme', projectId: 'prj-site', projectName: 'Website relaunch', taskId: 'tsk-qa', customTaskName: null, taskLabel: 'QA pass' };
        sessionStorage.setItem('vl-mock-preferences', JSON.stringify({ lastSelection: selection }));
      },
    });
    await mock(page, () => globalThis.velmoraMock.emitTrayAction('start'));
    await page.locator('.mp__status', { hasText: 'Tracking' }).waitFor();
    const projects = await hold(page, '/organisations/org-acme/me/projects');
    await mock(page, () => globalThis.velmoraMock.emitTrayAction('change-task'));
    const prompt = page.getByRole('dialog', { name: 'What are you working on?' });
    await projects.arrived;
    const field = prompt.getByLabel('Task', { exact: true });
    await field.waitFor();
    assert.deepEqual([await field.inputValue(), await prompt.locator('.tp__task').count()], ['', 0]);
    projects.release();
    await page.waitForFunction(() => document.getElementById('tp-text')?.value === 'QA pass');
    assert.equal(await prompt.getByRole('button', { name: 'QA pass' }).getAttribute('aria-pressed'), 'true');
    await done();
  });

  test('a target whose project is no longer listed opens the start dialog, not the prompt', async () => {
    const { page, done } = await openMain({
      initScript: () => {
        const selection = { userId: 'usr-ada', organisationId: 'org-acme', projectId: 'prj-gone', projectName: 'Gone project', taskId: null, customTaskName: 'Old work', taskLabel: 'Old work' };
        sessionStorage.setItem('vl-mock-preferences', JSON.stringify({ lastSelection: selection }));
      },
    });
    // The tray's Start tracks the last selection straight away.
    await mock(page, () => globalThis.velmoraMock.emitTrayAction('start'));
    await page.locator('.mp__status', { hasText: 'Tracking' }).waitFor();
    assert.match(await page.locator('.mp__dl').innerText(), /Project\s+Gone project\s+Task\s+Old work/);
    await page.getByRole('button', { name: 'Change task' }).click();
    const dialog = page.getByRole('dialog', { name: 'Start tracking' });
    await dialog.waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'What are you working on?' }).count(), 0);
    assert.equal(await dialog.getByLabel('Project', { exact: true }).inputValue(), '');
    await done();
  });
});

describe('the task field', () => {
  test('at 1000 characters a further one is refused where it is typed, the caret staying there', async () => {
    const { page, done } = await openMain();
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Start tracking' });
    await dialog.getByLabel('Project', { exact: true }).selectOption({ label: 'Mobile app' });
    await dialog.getByRole('button', { name: 'Next' }).click();
    const field = page.getByRole('dialog', { name: 'What are you working on?' }).getByLabel('Task', { exact: true });
    const state = () => field.evaluate((e) => ({ chars: Array.from(e.value).length, head: e.value.slice(0, 6), tail: e.value.slice(-2), caret: e.selectionStart }));

    // Counted in characters: a character outside the basic plane is one.
    await field.fill('x'.repeat(998) + 'yz');
    await field.evaluate((e) => e.setSelectionRange(3, 3));
    await page.keyboard.press('A');
    assert.deepEqual(await state(), { chars: 1000, head: 'xxxxxx', tail: 'yz', caret: 3 });
    await page.keyboard.press('Backspace');
    await page.keyboard.type('😀');
    assert.deepEqual(await state(), { chars: 1000, head: 'xx😀xx', tail: 'yz', caret: 4 });
    await page.keyboard.type('B');
    assert.deepEqual(await state(), { chars: 1000, head: 'xx😀xx', tail: 'yz', caret: 4 });
    await done();
  });
});

describe('update required', () => {
  test('a version below the organisation\'s minimum blocks starting and leads to the update check', async () => {
    dev.updateOrganisation('org-acme', { config: { minSupportedVersion: '9.0.0' } });
    const { page, done } = await openMain();
    const alert = page.getByRole('alert').filter({ hasText: 'Update required' });
    await alert
      .getByText('This version (2.0.0-dev) is no longer supported. Update to version 9.0.0 or later to track time.')
      .waitFor();
    await page.locator('.mp__status', { hasText: 'Update required' }).locator('.vl-dot--blocked').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Start', exact: true }).isDisabled(), true);
    await look(page, 'main-update-required');
    await alert.getByRole('button', { name: 'Check for updates' }).click();
    await page.waitForFunction(() => location.hash === '#/about');
    await done();
  });
});

describe('start failures', () => {
  test('each failure is worded by its code and the prompt stays open', async () => {
    const { page, done } = await openMain({ failedRequests: true });
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Start tracking' });
    await dialog.getByLabel('Project', { exact: true }).selectOption({ label: 'Mobile app' });
    await dialog.getByText("You don't have any task(s) in this project.").waitFor();
    await dialog.getByRole('button', { name: 'Next' }).click();
    const prompt = page.getByRole('dialog', { name: 'What are you working on?' });
    await prompt.getByLabel('Task', { exact: true }).fill('Brand new thing');
    // The core refuses the next start with the code given.
    const refuseOnce = (code) =>
      mock(page, async (c) => {
        const core = globalThis.velmoraMock;
        const BridgeError = await core.getCaptureImage('not-there').catch((e) => e.constructor);
        const start = core.startTracking;
        core.startTracking = async () => {
          core.startTracking = start;
          throw new BridgeError(c, 'refused');
        };
      }, code);
    const resolvePath = '/organisations/org-acme/me/tasks/resolve';
    const cases = [
      [() => dev.script({ path: resolvePath, status: 404, code: 'PROJECT_NOT_FOUND' }), "This project isn't available to you any more. Reload your projects."],
      [() => dev.script({ path: resolvePath, status: 409, code: 'PROJECT_INACTIVE' }), 'This project is inactive. Choose another project.'],
      [() => dev.script({ path: resolvePath, status: 500, code: 'INTERNAL' }), 'Something went wrong. Try again.'],
      [() => refuseOnce('PERMISSION_DENIED'), 'Velmora needs your system permissions before it can track.'],
      [() => refuseOnce('ALREADY_TRACKING'), 'Something went wrong. Try again.'],
    ];
    const submit = prompt.locator('button[type="submit"]');
    for (const [arrange, text] of cases) {
      await arrange();
      await submit.click();
      await prompt.getByRole('alert').filter({ hasText: "Couldn't start tracking" }).filter({ hasText: text }).waitFor();
      assert.equal(await submit.innerText(), 'Start tracking', text);
    }
    await shot(page, 'task-prompt-error');

    // Without a connection the typed name is tracked as it is; "Starting…" while it runs.
    dev.script({ path: resolvePath, delayMs: 300, drop: true });
    await submit.click();
    await prompt.getByRole('button', { name: 'Starting…' }).waitFor();
    assert.equal(await submit.isDisabled(), true);
    await prompt.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.mp__dl dd').last().innerText(), 'Brand new thing');
    assert.deepEqual(await mock(page, () => globalThis.velmoraMock.snapshot.target), {
      projectId: 'prj-app',
      projectName: 'Mobile app',
      taskId: null,
      customTaskName: 'Brand new thing',
      taskLabel: 'Brand new thing',
    });

    // Resume after a stop: refusals show on the main screen.
    await page.getByRole('button', { name: 'Stop' }).click();
    for (const [code, text] of [
      ['CONSENT_REQUIRED', 'Agree to what Velmora records before you start.'],
      ['INTERNAL', 'Something went wrong. Try again.'],
    ]) {
      await refuseOnce(code);
      await page.getByRole('button', { name: 'Resume task' }).click();
      await page.getByRole('alert').filter({ hasText: "Can't start tracking" }).filter({ hasText: text }).waitFor();
    }
    await page.getByRole('button', { name: 'Resume task' }).click();
    await page.locator('.mp__status', { hasText: 'Tracking' }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    await done();
  });
});

describe('accessibility and looks, light and dark', () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`every state of the main screen in ${colorScheme}`, async () => {
      const { page, done } = await openMain({ media: { colorScheme } });
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.evaluate(() => document.fonts.check('600 14px Poppins')), true);
      const see = (state) => look(page, `${state}-${colorScheme}`);
      await see('main-stopped');

      await page.getByRole('button', { name: 'Start', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Start tracking' });
      await dialog.getByLabel('Project', { exact: true }).selectOption({ label: 'Website relaunch' });
      await dialog.getByRole('button', { name: 'Next' }).click();
      await dialog.getByText('Please select a task.').waitFor();
      await see('start-dialog');
      await dialog.getByLabel('Task', { exact: true }).selectOption({ label: 'QA pass' });
      await dialog.getByRole('button', { name: 'Next' }).click();
      const prompt = page.getByRole('dialog', { name: 'What are you working on?' });
      await prompt.getByLabel('Task', { exact: true }).fill('Q');
      await see('task-prompt');
      await prompt.getByLabel('Task', { exact: true }).fill('QA pass');
      await prompt.getByRole('button', { name: 'Start tracking' }).click();
      await prompt.waitFor({ state: 'detached' });

      // Offline, refused and old captures waiting: every alert and badge at once.
      await mock(page, () => {
        const core = globalThis.velmoraMock;
        core.setOnline(false);
        core.captureNow();
        core.captureNow();
        core.emit('queue', { pending: 2, uploading: 0, failed: 3, oldestPendingAt: Date.now() - 8 * 86_400_000 });
      });
      await page.locator('.mp__status', { hasText: 'Offline' }).waitFor();
      await page.getByText('3 captures were refused by Velmora and won’t be uploaded.'.replace('’', "'")).waitFor();
      await page.getByText('Captures are waiting to upload').waitFor();
      await page.locator('vl-capture-list li').nth(1).waitFor();
      await see('main-offline');

      await page.getByRole('button', { name: /^View the capture of/ }).first().click();
      await page.getByRole('dialog').locator('img').waitFor();
      await see('viewer');
      await page.keyboard.press('Escape');

      // Opened from the keyboard, so the entry shows its focus ring.
      await page.getByRole('button', { name: 'Menu' }).focus();
      await page.keyboard.press('ArrowDown');
      await page.getByRole('menu').waitFor();
      await expectFocus(page, 'Settings');
      assert.deepEqual(await ring(page), FOCUS_RING[colorScheme]);
      await see('menu');
      await done();
    });
  }
});

// The clock is the browser context's: once paused it stays so for later pages, so these come
// last and hand the clock back to real time.
describe('main screen on the fake clock', () => {
  afterEach(() => h.context.clock.resume().catch(() => undefined));

  test('start through the dialog and the prompt, the countdown on a fake clock, captures, stop', async () => {
    const { page, done } = await openMain({ clock: true });

    const header = page.locator('.mp__header');
    assert.equal(await header.locator('vl-avatar').innerText(), 'AL');
    assert.equal(await header.locator('.mp__org').innerText(), 'Acme Studio');
    assert.equal(await page.getByRole('status').filter({ hasText: 'Stopped' }).count(), 1);
    const badge = header.locator('.mp__net');
    assert.deepEqual([(await badge.textContent()).trim(), await badge.getAttribute('title')], ['Network: Online', 'Connected to Velmora']);
    await page.getByText('Choose a project and task, then start tracking.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Resume task' }).count(), 0);
    await page.getByText('Nothing captured for this task today.').waitFor();

    // The dialog: several projects, none preselected; Next asks for a task in a project that has some.
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Start tracking' });
    const project = dialog.getByLabel('Project', { exact: true });
    await page.waitForFunction(() => document.querySelectorAll('#sd-project option').length === 3);
    assert.deepEqual(await project.locator('option').allInnerTexts(), ['Choose a project', 'Website relaunch', 'Mobile app']);
    assert.equal(await dialog.getByRole('button', { name: 'Next' }).isDisabled(), true);
    await project.selectOption({ label: 'Website relaunch' });
    await dialog.getByRole('button', { name: 'Next' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Please select a task.' }).waitFor();
    assert.equal(await dialog.getByLabel('Task', { exact: true }).getAttribute('aria-invalid'), 'true');
    await shot(page, 'start-dialog-task-error');
    await dialog.getByLabel('Task', { exact: true }).selectOption({ label: 'Type a new task…' });
    await dialog.getByRole('button', { name: 'Next' }).click();

    // The prompt: filtering, picking, the interval.
    const prompt = page.getByRole('dialog', { name: 'What are you working on?' });
    const field = prompt.getByLabel('Task', { exact: true });
    await field.waitFor();
    await expectFocus(page, 'tp-text');
    assert.equal(await field.inputValue(), '');
    // Angular draws after the event that changed its state: wait until the page shows it.
    const listed = (want) =>
      page.waitForFunction((w) => JSON.stringify([...document.querySelectorAll('.tp__task')].map((e) => e.innerText)) === JSON.stringify(w), want);
    const valued = (want) => page.waitForFunction((w) => document.getElementById('tp-text')?.value === w, want);
    await listed(['Write landing page copy', 'QA pass']);
    await field.fill('land');
    await listed(['Write landing page copy']);
    await field.fill('  qa PASS ');
    await listed(['Write landing page copy', 'QA pass']);
    await page.waitForFunction(() => document.querySelector('.tp__task[aria-pressed="true"]')?.textContent.trim() === 'QA pass');
    await field.fill('Nothing like it');
    await prompt.getByText('No open task matches. Velmora will add this one as a new task.').waitFor();
    await field.fill('  ');
    await prompt.getByRole('button', { name: 'Start tracking' }).click();
    await prompt.getByText('Please select a task.').waitFor();
    assert.equal(await field.getAttribute('aria-describedby'), 'tp-text-error');
    await prompt.getByRole('button', { name: 'Write landing page copy' }).click();
    await valued('Write landing page copy');
    await prompt.getByLabel('Ask me again').selectOption({ label: 'Never' });
    await shot(page, 'task-prompt');

    // A fixed moment for the countdown: the clock only moves when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await prompt.getByRole('button', { name: 'Start tracking' }).click();
    await page.clock.runFor(50);
    await page.locator('.mp__status', { hasText: 'Tracking' }).waitFor();
    const card = page.locator('.mp__current');
    assert.match(await card.locator('dl').innerText(), /Project\s+Website relaunch\s+Task\s+Write landing page copy/);
    // The screen's clock ticks each second: the countdown then drops by exactly that much.
    const meta = card.locator('.mp__meta');
    const text = await meta.innerText();
    const match = /^Started \d{1,2}:\d\d [AP]M · Next capture in (\d+):(\d\d)$/.exec(text);
    assert.ok(match, text);
    const seconds = (m) => Number(m[1]) * 60 + Number(m[2]);
    const shown = seconds(match);
    const left = (await mock(page, () => globalThis.velmoraMock.snapshot.nextCaptureAt - Date.now())) / 1000;
    assert.ok(shown >= left && shown <= left + 2, `${shown} s shown, ${left} s left`);
    const countdown = card.locator('.mp__countdown');
    const read = async () => seconds(/(\d+):(\d\d)/.exec(await countdown.innerText()));
    await page.clock.runFor(1000);
    assert.equal(await read(), shown - 1);
    await page.clock.runFor(3000);
    assert.equal(await read(), shown - 4);
    assert.equal(await page.getByRole('button', { name: 'Stop' }).isVisible(), true);
    await page.getByText('No captures yet for this task today. The first one is taken during the first interval.').waitFor();
    await shot(page, 'main-tracking');

    const prefs = await page.evaluate(() => JSON.parse(sessionStorage.getItem('vl-mock-preferences')));
    assert.equal(prefs.taskReminderMinutes, 0);
    assert.equal(prefs.lastSelection.taskId, 'tsk-copy');

    // A capture arrives; its upload runs on the same clock.
    await mock(page, () => globalThis.velmoraMock.captureNow());
    await page.clock.runFor(50);
    const capture = page.locator('vl-capture-list li');
    await capture.locator('.vl-badge', { hasText: 'Uploading' }).waitFor();
    assert.equal(await card.locator('.mp__queue').innerText(), '0 waiting · 1 uploading');
    await page.clock.runFor(1000);
    await capture.locator('.vl-badge', { hasText: 'Uploaded' }).waitFor();
    assert.equal(await card.locator('.mp__queue').innerText(), 'All captures uploaded');
    assert.equal(await capture.count(), 1);
    await shot(page, 'main-capture');

    await page.getByRole('button', { name: 'Stop' }).click();
    await page.clock.runFor(50);
    await page.locator('.mp__status', { hasText: 'Stopped' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Resume task' }).isVisible(), true);
    await done();
  });

  test('the reminder asks on the organisation\'s interval; keeping the task stores nothing and tracks on', async () => {
    // 45 minutes is none of the six choices: the select shows its first entry and 45 stays.
    dev.updateOrganisation('org-acme', { config: { taskReminderMinutes: 45 } });
    const { page, done } = await openMain({ clock: true });
    await startOn(page, 'QA pass');
    const prompt = page.getByRole('dialog', { name: 'What are you working on?' });
    await page.clock.fastForward(44 * 60_000);
    assert.equal(await prompt.count(), 0);
    await page.clock.fastForward(60_000);
    await prompt.waitFor();
    assert.equal(await prompt.getByRole('button', { name: 'Cancel' }).count(), 0);
    assert.equal(await prompt.getByLabel('Ask me again').inputValue(), '60');
    await prompt.getByRole('button', { name: 'Keep this task' }).click();
    await prompt.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.mp__status').innerText(), 'Tracking');
    assert.equal(await page.locator('.mp__dl dd').last().innerText(), 'QA pass');
    const prefs = await page.evaluate(() => JSON.parse(sessionStorage.getItem('vl-mock-preferences')));
    assert.equal(prefs.taskReminderMinutes, null);
    await done();
  });
});
