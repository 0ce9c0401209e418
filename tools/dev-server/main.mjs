#!/usr/bin/env node
// node tools/dev-server/main.mjs [--port 4310] [--host 127.0.0.1] [--allow-origin ORIGIN]...
//   [--access-token-seconds N] [--https-dir DIR [--https-port 4311]]
//   [--update-package FILE --update-version VERSION]
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { startDevServer } from './server.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '4310' },
    host: { type: 'string', default: '127.0.0.1' },
    'allow-origin': { type: 'string', multiple: true, default: [] },
    'access-token-seconds': { type: 'string' },
    'https-dir': { type: 'string' },
    'https-port': { type: 'string', default: '4311' },
    'update-package': { type: 'string' },
    'update-version': { type: 'string' },
  },
});
if (Boolean(values['update-package']) !== Boolean(values['update-version'])) {
  console.error('--update-package and --update-version go together');
  process.exit(2);
}

const server = await startDevServer({
  host: values.host,
  port: Number(values.port),
  allowedOrigins: values['allow-origin'],
  accessTokenSeconds: values['access-token-seconds'] ? Number(values['access-token-seconds']) : undefined,
  https: values['https-dir'] ? { dir: values['https-dir'], port: Number(values['https-port']) } : undefined,
});
console.log(`velmora dev server: ${server.apiBaseUrl}`);
if (server.httpsOrigin) {
  console.log(`velmora dev server (https): ${server.httpsApiBaseUrl} (CA certificate: ${server.caFile})`);
}
if (values['update-package']) {
  server.offerUpdate({ version: values['update-version'], packageBase64: readFileSync(values['update-package']).toString('base64') });
  console.log(`update offered: ${values['update-version']} (${values['update-package']})`);
}
console.log(`update key (VELMORA_UPDATER_PUBKEY): ${server.updateKey.pubkeySetting}`);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => server.close().then(() => process.exit(0)));
}
