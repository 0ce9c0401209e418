// The production build is what the desktop program embeds: check its shape.
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { CRITICAL_STYLES, MEDIA_SCRIPT, finishIndex, minifyCss } from '../scripts/finish-index.mjs';
import { DIST } from './harness.mjs';
import { inlineScripts } from './static-server.mjs';

const read = (name) => readFile(path.join(DIST, name), 'utf8');

test('the document loads module scripts and has no inline event handlers', async () => {
  const html = await read('index.html');
  const external = [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"[^>]*>/g)];
  assert.ok(external.length > 0);
  for (const [tag] of external) {
    assert.match(tag, /type="module"/);
  }
  assert.deepEqual(inlineScripts(html), [MEDIA_SCRIPT]);
  assert.doesNotMatch(html, /<[^>]+\son[a-z]+\s*=/i);
  assert.match(html, /<link rel="stylesheet" href="styles-[A-Z0-9]{8}\.css" media="print" data-vl-media="all">/);
  assert.match(html, /<noscript><link rel="stylesheet" href="styles-[A-Z0-9]{8}\.css"><\/noscript>/);
  assert.match(html, /<style>:root\{color-scheme:light;/);
});

test('fonts sit under media/ by weight and subset; marks and icon have fixed names', async () => {
  const fonts = (await readdir(path.join(DIST, 'media'))).sort();
  const expected = [];
  for (const weight of [400, 500, 600, 700]) {
    for (const subset of ['latin', 'latin-ext']) {
      expected.push(new RegExp(`^poppins-${weight}-${subset}-[A-Z0-9]{8}\\.woff2$`));
    }
  }
  assert.equal(fonts.length, expected.length, fonts.join());
  for (const pattern of expected) {
    assert.ok(fonts.some((f) => pattern.test(f)), `${pattern} in ${fonts.join()}`);
  }
  const brand = (await readdir(path.join(DIST, 'brand'))).sort();
  assert.deepEqual(brand, ['favicon.svg', 'velmora-logo-white.svg', 'velmora-logo.svg', 'velmora-mark.svg']);
  const ico = await readFile(path.join(DIST, 'favicon.ico'));
  assert.deepEqual([ico.readUInt16LE(2), ico.readUInt16LE(4)], [1, 3]);
  assert.deepEqual([ico[6], ico[22], ico[38]], [16, 32, 48]);
});

test('the finishing step refuses a document it cannot place the deferred sheet in', () => {
  const css = minifyCss('/* x */ :root {\n  --a: 1px;\n}\n');
  assert.equal(css, ':root{--a:1px}');
  assert.throws(() => finishIndex('<html><body></body></html>', css), /no style sheet/);
  const built =
    '<head><link rel="stylesheet" href="styles-A.css"></head><body><script src="main-B.js" type="module"></script></body>';
  const finished = finishIndex(built, css);
  assert.throws(() => finishIndex(finished, css), /already finished/);
  assert.equal(CRITICAL_STYLES.includes('tokens-dark.css'), false);
});
