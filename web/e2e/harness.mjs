// Browser end-to-end harness: Debian's chromium driven by playwright-core against the
// production build. Every page fails its test on a console error, an uncaught error or a
// content security policy violation.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach } from 'node:test';
import { chromium } from 'playwright-core';

import { startDevServer } from '../../tools/dev-server/server.mjs';
import { assertBuilt, startStaticServer } from './static-server.mjs';

export const PRODUCTION_API_ORIGIN = 'https://app.velmora.example';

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
     * playwright's emulateMedia; `initScript` runs before the page's own scripts;
     * `failedRequests` lets the browser's own "Failed to load resource" reports pass, for tests
     * whose web service answers with errors on purpose; `clock` installs playwright's fake clock
     * (true, or the options of clock.install) before the page loads.
     */
    async open(address, { media, initScript, failedRequests = false, clock } = {}) {
      const page = await context.newPage();
      const problems = [];
      page.on('console', (message) => {
        if (failedRequests && /^Failed to load resource/.test(message.text())) {
          return;
        }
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
      if (clock) {
        await page.clock.install(clock === true ? {} : clock);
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

    /**
     * Sends the page's web service calls (to the production origin it is built for) to the
     * development service instead, as they are: method, headers, body, and the answer's status
     * and headers. A dropped connection reaches the page as a network failure.
     */
    async routeApiTo(dev) {
      dev.allowOrigin(server.origin);
      await context.route(`${PRODUCTION_API_ORIGIN}/api/**`, (route) => passToDevService(route, dev));
    },

    async close() {
      await context.close();
      await server.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

/**
 * Answers a routed call of the page from the development web service. A page's own route
 * handler uses it too: falling back from it does not reach the context's route.
 */
export async function passToDevService(route, dev) {
  const url = new URL(route.request().url());
  try {
    const response = await route.fetch({ url: dev.origin + url.pathname + url.search, maxRedirects: 0 });
    await route.fulfill({ response });
  } catch {
    await route.abort('failed');
  }
}

/**
 * For a test file that drives the page against the development web service: starts the
 * harness and the service (await it at the file's top level), sends the page's API calls to
 * the service, puts the service back to its seed after each test and closes both after the
 * file's tests.
 */
export async function startWithDevService() {
  const h = await startHarness();
  let dev;
  try {
    dev = await startDevServer();
    await h.routeApiTo(dev);
  } catch (error) {
    await h.close();
    await dev?.close();
    throw error;
  }
  afterEach(() => dev.reset());
  after(async () => {
    await h.close();
    await dev.close();
  });
  return { h, dev };
}
