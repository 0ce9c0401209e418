// Serves the production build on 127.0.0.1 the way the desktop serves its embedded assets:
// unknown paths fall back to the document, and the document carries the content security
// policy with the hashes of every script, its own inline ones included.
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';

import { inlineScripts as inlineScriptBytes, listFiles, scriptHash } from '../../tools/web-assets/embed.mjs';

export const WEB_APP_ORIGINS = ['https://app.velmora.example', 'https://app.staging.velmora.example'];

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'application/font-woff',
  '.ico': 'image/vnd.microsoft.icon',
  '.json': 'application/json',
};

/** The texts of the document's inline scripts, found as the desktop build step finds them. */
export function inlineScripts(html) {
  return inlineScriptBytes(Buffer.from(html, 'utf8')).map((bytes) => bytes.toString('utf8'));
}

export function contentSecurityPolicy(scriptHashes) {
  return [
    ["default-src", "'self'"],
    ['script-src', "'self'", ...scriptHashes],
    ['style-src', "'self'", "'unsafe-inline'"],
    ['font-src', "'self'", 'data:'],
    ['img-src', "'self'", 'data:', 'blob:', 'https:'],
    ['connect-src', "'self'", 'ipc:', 'http://ipc.localhost', ...WEB_APP_ORIGINS, 'http://localhost:*'],
  ]
    .map((directive) => directive.join(' '))
    .join('; ');
}

/** Starts the server; `requests` records every path asked for, in order. */
export async function startStaticServer(root) {
  const files = new Set(await listFiles(root));
  const fileHashes = [];
  for (const file of files) {
    if (file.endsWith('.js')) {
      fileHashes.push(scriptHash(await readFile(path.join(root, file))));
    }
  }
  fileHashes.sort();
  const requests = [];

  const resolve = (urlPath) => {
    let p = decodeURIComponent(urlPath.replace(/\/$/, ''));
    if (p === '') {
      p = '/index.html';
    }
    for (const candidate of [p, p + '.html', p + '/index.html', '/index.html']) {
      if (files.has(candidate)) {
        return candidate;
      }
    }
    return null;
  };

  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      requests.push(url.pathname);
      const file = resolve(url.pathname);
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      const body = await readFile(path.join(root, file));
      const headers = { 'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' };
      if (file.endsWith('.html')) {
        const own = inlineScripts(body.toString('utf8')).map(scriptHash);
        headers['Content-Security-Policy'] = contentSecurityPolicy([...fileHashes, ...own]);
      }
      res.writeHead(200, headers).end(body);
    } catch (error) {
      res.writeHead(500).end(String(error));
    }
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((done) => server.close(done)),
  };
}

export async function assertBuilt(root) {
  const info = await stat(path.join(root, 'index.html')).catch(() => null);
  if (!info) {
    throw new Error(`no build in ${root}: run npm run build first`);
  }
}
