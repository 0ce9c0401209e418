// Accessibility and appearance checks shared by the screen tests.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The design's two fixed pairs, below 4.5:1 on purpose: the primary button's white text on the
// brand gradient (either end of it, in both colour sets), and the danger button's white text on
// the dark set's danger red.
const DESIGN_CONTRAST_PAIRS = [
  { fg: '#ffffff', bg: '#ff4401' },
  { fg: '#ffffff', bg: '#ff6600' },
  { fg: '#ffffff', bg: '#f87171' },
];
const isDesignPair = (fg, bg) => DESIGN_CONTRAST_PAIRS.some((pair) => pair.fg === fg && pair.bg === bg);
const MIN_CONTRAST = 4.5;

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// For the text axe cannot judge (a gradient behind it, a legend over its border): the text's
// colour and every colour behind it, from the nearest ancestor with a background.
function coloursOf(selectors) {
  const hex = (rgb) =>
    '#' +
    rgb
      .match(/\d+(\.\d+)?/g)
      .slice(0, 3)
      .map((n) => Math.round(Number(n)).toString(16).padStart(2, '0'))
      .join('');
  return selectors.map((selector) => {
    const element = document.querySelector(selector);
    const fg = hex(getComputedStyle(element).color);
    for (let at = element; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      const stops = style.backgroundImage.match(/rgba?\([^)]*\)/g);
      if (stops) {
        return { selector, fg, bgs: stops.map(hex) };
      }
      const alpha = style.backgroundColor.match(/rgba\([^)]*,\s*([\d.]+)\)/);
      if (!alpha || Number(alpha[1]) === 1) {
        if (style.backgroundColor !== 'rgba(0, 0, 0, 0)') {
          return { selector, fg, bgs: [hex(style.backgroundColor)] };
        }
      }
    }
    return { selector, fg, bgs: ['#ffffff'] };
  });
}

/**
 * Runs axe-core (evaluated through the debugging protocol, so the page's content security
 * policy stays as it is) over the window and fails on any violation. Text whose contrast axe
 * leaves undecided is measured here; only the design's pairs may fall short.
 */
export async function assertAccessible(page, view) {
  if (!(await page.evaluate(() => typeof globalThis.axe === 'object'))) {
    await page.evaluate(AXE_SOURCE);
  }
  const { violations, undecided } = await page.evaluate(async () => {
    const result = await globalThis.axe.run(document.querySelector('vl-root'), { resultTypes: ['violations', 'incomplete'] });
    const colours = (node) => node.any.find((check) => check.id === 'color-contrast')?.data ?? {};
    return {
      violations: result.violations.map((v) => ({
        id: v.id,
        nodes: v.nodes.map((n) => ({ target: n.target.join(' '), fg: colours(n).fgColor, bg: colours(n).bgColor })),
      })),
      undecided: result.incomplete.filter((v) => v.id === 'color-contrast').flatMap((v) => v.nodes.map((n) => n.target.join(' '))),
    };
  });
  const faults = violations
    .map(({ id, nodes }) => ({
      id,
      nodes: nodes.filter(({ fg, bg }) => !(id === 'color-contrast' && isDesignPair(fg, bg))).map(({ target }) => target),
    }))
    .filter(({ nodes }) => nodes.length > 0);
  assert.deepEqual(faults, [], `accessibility of ${view}`);
  const shortfalls = (await page.evaluate(coloursOf, undecided)).flatMap(({ selector, fg, bgs }) =>
    bgs
      .filter((bg) => contrast(fg, bg) < MIN_CONTRAST)
      .filter((bg) => !isDesignPair(fg, bg))
      .map((bg) => `${selector}: ${fg} on ${bg} is ${contrast(fg, bg).toFixed(2)}:1`),
  );
  assert.deepEqual(shortfalls, [], `contrast of ${view}`);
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
