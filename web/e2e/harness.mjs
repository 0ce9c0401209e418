// Browser end-to-end harness: Debian's chromium driven by playwright-core against the
// production build. Every page fails its test on a console error, an uncaught error or a
// content security policy violation.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { assertBuilt, startStaticServer } from './static-server.mjs';

export const DIST = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist');

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Reports violations through the console so that one listener catches every problem.
const REPORT_VIOLATIONS = () => {
  document.addEventListener('securitypolicyviolation', (e) => {
    console.error(`CSP violation: ${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`);
  });
};

export async function startHarness() {
  await assertBuilt(DIST);
  const server = await startStaticServer(DIST);
  const userDataDir = await mkdtemp(path.join(os.tmpdir(), 'velmora-e2e-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: CHROMIUM_FLAGS,
    viewport: { width: 800, height: 800 },
  });
  await context.addInitScript(REPORT_VIOLATIONS);

  return {
    server,
    context,

    /**
     * Opens `address` (relative to the server) in a fresh tab. `media` takes the options of
     * playwright's emulateMedia; `initScript` runs before the page's own scripts.
     */
    async open(address, { media, initScript } = {}) {
      const page = await context.newPage();
      const problems = [];
      page.on('console', (message) => {
        if (message.type() === 'error') {
          problems.push(message.text());
        }
      });
      page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
      if (media) {
        await page.emulateMedia(media);
      }
      if (initScript) {
        await page.addInitScript(initScript);
      }
      await page.goto(server.origin + address);
      return {
        page,
        /** Closes the tab and fails when it reported any problem. */
        async done() {
          await page.close();
          assert.deepEqual(problems, [], 'the page reported problems');
        },
      };
    },

    async close() {
      await context.close();
      await server.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}
