// Accessibility and appearance checks shared by the screen tests.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The brand's fixed pairs, below 4.5:1 by design: white on the orange gradient of the primary
// button, and the dark set's white on its light red of the danger button.
const DESIGN_CONTRAST_PAIRS = [
  { fg: '#ffffff', bg: '#ff4401' },
  { fg: '#ffffff', bg: '#f87171' },
];

function isDesignPair(node) {
  const data = node.any?.find((check) => check.id === 'color-contrast')?.data;
  return !!data && DESIGN_CONTRAST_PAIRS.some((pair) => pair.fg === data.fgColor && pair.bg === data.bgColor);
}

/**
 * Runs axe-core (evaluated through the debugging protocol, so the page's content security
 * policy stays as it is) over the window and fails on any violation but the design's pairs.
 */
export async function assertAccessible(page, view) {
  if (!(await page.evaluate(() => typeof globalThis.axe === 'object'))) {
    await page.evaluate(AXE_SOURCE);
  }
  const violations = await page.evaluate(async () => {
    const result = await globalThis.axe.run(document.querySelector('vl-root'), { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), any: n.any.map((c) => ({ id: c.id, data: c.data })) })),
    }));
  });
  const left = violations
    .map((v) => ({ ...v, nodes: v.id === 'color-contrast' ? v.nodes.filter((n) => !isDesignPair(n)) : v.nodes }))
    .filter((v) => v.nodes.length > 0);
  assert.deepEqual(left, [], `accessibility of ${view}`);
}

/**
 * Saves the window as a PNG into $VL_E2E_SHOTS (when set) for a person to look at, in the
 * colour scheme the page was opened with.
 */
export async function shot(page, name) {
  const dir = process.env.VL_E2E_SHOTS;
  if (!dir) {
    return;
  }
  await mkdir(dir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.locator('vl-root').screenshot({ path: path.join(dir, `${name}.png`), animations: 'disabled', caret: 'hide' });
}

/** Both checks of one view. */
export async function look(page, name) {
  await assertAccessible(page, name);
  await shot(page, name);
}
