// Turns the built document into the one the desktop embeds: the light tokens and base rules
// inline for the first paint, the full style sheet loaded without blocking it, and no inline
// event handlers (the content security policy admits inline scripts by hash only).
//
// Usage: node scripts/finish-index.mjs <build output folder>
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const stylesDir = path.join(here, '..', 'src', 'styles');

/** The part of the style sheet that the first paint needs, in cascade order. */
export const CRITICAL_STYLES = ['tokens-light.css', 'tokens-print.css', 'tokens-app.css', 'base-critical.css'];

export const MEDIA_ATTRIBUTE = 'data-vl-media';

// Runs while the document is parsed: the deferred sheet applies as soon as it has loaded.
export const MEDIA_SCRIPT =
  `for(const l of document.querySelectorAll("link[${MEDIA_ATTRIBUTE}]"))` +
  `{l.media=l.getAttribute("${MEDIA_ATTRIBUTE}");l.removeAttribute("${MEDIA_ATTRIBUTE}")}`;

export function minifyCss(css) {
  return css
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/\s+/g, ' ')
    .replace(/\s*([{};,])\s*/g, '$1')
    .replace(/([{;][-a-zA-Z]+):\s+/g, '$1:')
    .replace(/;}/g, '}')
    .trim();
}

export function finishIndex(html, criticalCss) {
  if (html.includes(MEDIA_ATTRIBUTE)) {
    throw new Error('index.html was already finished');
  }
  const sheet = /<link rel="stylesheet" href="([^"]+\.css)">/.exec(html);
  if (!sheet) {
    throw new Error('index.html links no style sheet');
  }
  const href = sheet[1];
  const deferred =
    `<style>${criticalCss}</style>` +
    `<link rel="stylesheet" href="${href}" media="print" ${MEDIA_ATTRIBUTE}="all">` +
    `<noscript><link rel="stylesheet" href="${href}"></noscript>`;
  let out = html.replace(sheet[0], deferred);

  const entry = /<script src="main-[^"]+\.js" type="module"><\/script>/.exec(out);
  if (!entry) {
    throw new Error('index.html has no entry module');
  }
  out = out.replace(entry[0], `${entry[0]}<script>${MEDIA_SCRIPT}</script>`);

  const handler = /<[^>]+\son[a-z]+\s*=/i.exec(out);
  if (handler) {
    throw new Error(`index.html has an inline event handler: ${handler[0]}`);
  }
  return out;
}

async function main(outDir) {
  const css = await Promise.all(CRITICAL_STYLES.map((name) => readFile(path.join(stylesDir, name), 'utf8')));
  const indexPath = path.join(outDir, 'index.html');
  const html = await readFile(indexPath, 'utf8');
  await writeFile(indexPath, finishIndex(html, minifyCss(css.join('\n'))));
  // Written by the builder for server rendering, which this application does not use.
  await rm(path.join(outDir, 'prerendered-routes.json'), { force: true });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: finish-index.mjs <build output folder>');
    process.exit(2);
  }
  main(outDir).catch((error) => {
    console.error(`finish-index: ${error.message}`);
    process.exit(1);
  });
}
