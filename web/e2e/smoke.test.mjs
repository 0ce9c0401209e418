import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const LOADING_TEXT = 'Starting Velmora…';

async function loaded(page) {
  await page.getByText(LOADING_TEXT).waitFor();
  // The full style sheet, switched from its deferred media, and the fonts it names.
  await page.waitForFunction(() => {
    const link = document.querySelector('link[rel="stylesheet"][href^="styles-"]');
    return link?.sheet && link.media === 'all' && !link.hasAttribute('data-vl-media');
  });
  await page.evaluate(() => document.fonts.ready);
}

function styleOf(page, selector, properties) {
  return page.evaluate(
    ([sel, props]) => {
      const style = getComputedStyle(document.querySelector(sel));
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p).trim()]));
    },
    [selector, properties],
  );
}

/** Adds markup to the page outside the application, to look at the style sheet's classes. */
function addFixture(page, html) {
  return page.evaluate((markup) => {
    const holder = document.createElement('div');
    holder.id = 'fixture';
    holder.innerHTML = markup;
    document.body.append(holder);
  }, html);
}

describe('start in an ordinary browser', () => {
  test('runs on the browser simulation, drawn as the desktop window', async () => {
    const { page, done } = await h.open('/');
    await loaded(page);

    assert.equal(await page.evaluate(() => location.hash), '#/loading');
    assert.equal(await page.title(), 'Velmora');
    assert.equal(await page.evaluate(() => typeof globalThis.velmoraMock), 'object');
    assert.equal(await page.evaluate(() => globalThis.velmoraMock.kind), 'mock');
    assert.equal(await page.evaluate(() => document.body.classList.contains('vl-browser-frame')), true);
    assert.deepEqual(
      await page.evaluate(() => {
        const box = document.querySelector('vl-root').getBoundingClientRect();
        return [box.width, box.height];
      }),
      [460, 650],
    );
    assert.equal(await page.getByRole('status').textContent(), LOADING_TEXT);
    await done();
  });

  test('unknown routes land on the loading screen', async () => {
    for (const address of ['/#/nowhere', '/about']) {
      const { page, done } = await h.open(address);
      await loaded(page);
      assert.equal(await page.evaluate(() => location.hash), '#/loading', address);
      await done();
    }
  });

  test('inside the desktop webview the simulation is not used', async () => {
    const { page, done } = await h.open('/', {
      initScript: () => {
        globalThis.__VELMORA_DESKTOP__ = true;
        globalThis.__VELMORA_IPC__ = {
          invoke: async () => null,
          transformCallback: () => 1,
          unregisterCallback: () => undefined,
        };
      },
    });
    await loaded(page);
    assert.equal(await page.evaluate(() => typeof globalThis.velmoraMock), 'undefined');
    assert.equal(await page.evaluate(() => document.body.classList.contains('vl-browser-frame')), false);
    await done();
  });
});

describe('design tokens, fonts and marks', () => {
  const schemes = [
    {
      colorScheme: 'light',
      screen: { 'background-color': 'rgb(250, 250, 250)', color: 'rgb(30, 30, 30)' },
      logo: '/brand/velmora-logo.svg',
    },
    {
      colorScheme: 'dark',
      screen: { 'background-color': 'rgb(11, 18, 32)', color: 'rgb(255, 255, 255)' },
      logo: '/brand/velmora-logo-white.svg',
    },
  ];

  for (const scheme of schemes) {
    test(`follows the system's ${scheme.colorScheme} appearance`, async () => {
      const before = h.server.requests.length;
      const { page, done } = await h.open('/', { media: { colorScheme: scheme.colorScheme } });
      await loaded(page);
      await addFixture(page, '<button class="vl-btn vl-btn--primary">Start</button>');

      assert.deepEqual(await styleOf(page, 'vl-root', ['background-color', 'color']), scheme.screen);
      assert.deepEqual(await styleOf(page, '#fixture .vl-btn', ['background-image', 'color']), {
        'background-image': 'linear-gradient(90deg, rgb(255, 68, 1), rgb(255, 102, 0))',
        color: 'rgb(255, 255, 255)',
      });
      const logo = await page.locator('vl-logo img').evaluate((img) => ({
        src: new URL(img.currentSrc).pathname,
        width: img.naturalWidth,
        alt: img.alt,
      }));
      assert.deepEqual(logo, { src: scheme.logo, width: 144, alt: 'Velmora' });

      assert.equal(await page.evaluate(() => document.fonts.check('400 14px Poppins')), true);
      const fonts = h.server.requests.slice(before).filter((p) => p.startsWith('/media/'));
      assert.ok(fonts.some((p) => /^\/media\/poppins-400-latin-[A-Z0-9]+\.woff2$/.test(p)), fonts.join());
      assert.ok(!fonts.some((p) => p.includes('latin-ext')), 'a Latin text fetched the Latin Extended file');
      await done();
    });
  }

  test('printing uses the light colours on a dark system', async () => {
    const { page, done } = await h.open('/', { media: { colorScheme: 'dark', media: 'print' } });
    await loaded(page);
    assert.deepEqual(await styleOf(page, 'vl-root', ['background-color', 'color']), schemes[0].screen);
    await done();
  });

  test('a theme attribute sets the colours of its element', async () => {
    const { page, done } = await h.open('/', { media: { colorScheme: 'light' } });
    await loaded(page);
    await addFixture(page, '<div data-theme="dark"><p class="vl-card">Dark card</p></div>');
    assert.deepEqual(await styleOf(page, '#fixture .vl-card', ['background-color', 'color-scheme', '--vl-text']), {
      'background-color': 'rgb(29, 36, 50)',
      'color-scheme': 'dark',
      '--vl-text': '#ffffff',
    });
    assert.deepEqual(await styleOf(page, 'vl-root', ['--vl-text']), { '--vl-text': '#1e1e1e' });
    await done();
  });
});

describe('component classes', () => {
  const FIXTURE =
    '<button id="on" class="vl-btn vl-btn--primary">Start</button>' +
    '<button id="off" class="vl-btn vl-btn--primary" disabled>Start</button>' +
    '<label class="vl-check"><input type="checkbox" disabled><span id="label">Login automatically</span></label>';

  test('disabled controls are dimmed and never brighten', async () => {
    // Without transitions the hover state reads at once.
    const { page, done } = await h.open('/', { media: { reducedMotion: 'reduce' } });
    await loaded(page);
    await addFixture(page, FIXTURE);

    await page.hover('#on');
    assert.deepEqual(await styleOf(page, '#on', ['filter', 'opacity']), { filter: 'brightness(1.06)', opacity: '1' });
    await page.hover('#off', { force: true });
    assert.deepEqual(await styleOf(page, '#off', ['filter', 'opacity', 'cursor']), {
      filter: 'none',
      opacity: '0.5',
      cursor: 'not-allowed',
    });
    assert.deepEqual(await styleOf(page, '#label', ['opacity']), { opacity: '0.55' });
    await done();
  });

  test('reduced motion switches transitions off', async () => {
    for (const [reducedMotion, duration] of [
      ['no-preference', '0.15s, 0.15s'],
      ['reduce', '0s'],
    ]) {
      const { page, done } = await h.open('/', { media: { reducedMotion } });
      await loaded(page);
      await addFixture(page, FIXTURE);
      assert.deepEqual(await styleOf(page, '#on', ['transition-duration']), { 'transition-duration': duration });
      await done();
    }
  });
});
