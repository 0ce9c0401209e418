import { provideHttpClient, withFetch } from '@angular/common/http';
import { TestBed } from '@angular/core/testing';
import { IncomingMessage, Server, ServerResponse, createServer } from 'node:http';
import { AddressInfo } from 'node:net';

import { fakeBridge } from '../../../testing/fake-bridge';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { ApiError, NETWORK_ERROR_MESSAGE, toApiError } from './api-error';
import { ApiTransport } from './api-transport';
import { DesktopEnvironment, PRODUCTION_ENVIRONMENT } from './desktop-environment';

interface Seen {
  method: string;
  url: string;
  authorization?: string;
  body: string;
}

type Route = (res: ServerResponse, seen: Seen) => void;

function json(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers }).end(JSON.stringify(body));
}

// A real web service on 127.0.0.1, one answer per path.
const routes: Record<string, Route> = {
  '/api/v1/me/projects': (res) => json(res, 200, { data: [{ id: 'p1' }] }),
  '/api/v1/echo': (res, seen) => json(res, 200, { data: seen }),
  '/api/v1/no-content': (res) => res.writeHead(204).end(),
  '/api/v1/no-data': (res) => json(res, 200, { meta: 1 }),
  '/api/v1/not-json': (res) => res.writeHead(200, 'Fine', { 'Content-Type': 'application/json' }).end('<html>'),
  '/api/v1/limited': (res) =>
    json(
      res,
      429,
      { error: { code: 'RATE_LIMITED', message: 'Slow down.', details: [{ field: 'x' }], requestId: 'body-id' } },
      { 'Retry-After': '30', 'X-Request-Id': 'header-id' },
    ),
  '/api/v1/retry-zero': (res) => json(res, 503, { error: { code: 'BUSY', message: 'Busy.' } }, { 'Retry-After': '0' }),
  '/api/v1/retry-date': (res) =>
    json(res, 503, { error: { code: 'BUSY', message: 'Busy.' } }, { 'Retry-After': 'Wed, 21 Oct 2026 07:28:00 GMT' }),
  '/api/v1/bare-failure': (res) =>
    res.writeHead(502, 'Bad Gateway', { 'X-Request-Id': 'gw-7', 'Content-Type': 'text/html' }).end('<h1>oops</h1>'),
  '/api/v1/empty-error': (res) => json(res, 400, { error: {} }),
};

let server: Server;
let origin: string;

beforeAll(async () => {
  server = createServer((req: IncomingMessage, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://x');
      const seen: Seen = { method: req.method ?? '', url: url.pathname + url.search, authorization: req.headers.authorization, body };
      (routes[url.pathname] ?? ((r) => json(r, 404, {})))(res, seen);
    });
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((done) => server.close(() => done())));

function transport(apiOrigin = origin): ApiTransport {
  TestBed.configureTestingModule({
    providers: [
      provideHttpClient(withFetch()),
      { provide: TrackerBridge, useValue: fakeBridge() },
      { provide: DesktopEnvironment, useValue: { ...PRODUCTION_ENVIRONMENT, apiOrigin } },
    ],
  });
  return TestBed.inject(ApiTransport);
}

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

describe('ApiTransport', () => {
  it('joins paths to the base URL', () => {
    const api = transport('https://api.velmora.example');
    expect(api.url('/me/projects')).toBe('https://api.velmora.example/api/v1/me/projects');
    expect(api.url('me/projects')).toBe('https://api.velmora.example/api/v1/me/projects');
  });

  it('resolves with the envelope’s data', async () => {
    expect(await transport().request('GET', '/me/projects')).toEqual([{ id: 'p1' }]);
  });

  it('sends the body as JSON, the token as a bearer credential and only the query values that are set', async () => {
    const api = transport();
    const seen = await api.request<Seen>('POST', 'echo', {
      body: { refreshToken: 'r1' },
      token: 'tok-1',
      params: { from: 5, to: '', page: null, q: undefined, all: false },
    });
    expect(seen).toEqual({ method: 'POST', url: '/api/v1/echo?from=5&all=false', authorization: 'Bearer tok-1', body: '{"refreshToken":"r1"}' });
    const anonymous = await api.request<Seen>('GET', '/echo');
    expect(anonymous.authorization).toBeUndefined();
  });

  it('resolves with nothing when the answer has no body or no data', async () => {
    const api = transport();
    expect(await api.request('DELETE', '/no-content')).toBeUndefined();
    expect(await api.request('GET', '/no-data')).toBeUndefined();
  });

  const failures: [string, Partial<ApiError>][] = [
    [
      '/limited',
      { status: 429, code: 'RATE_LIMITED', message: 'Slow down.', details: [{ field: 'x' }], requestId: 'body-id', retryAfterSeconds: 30 },
    ],
    ['/retry-zero', { status: 503, code: 'BUSY', retryAfterSeconds: null }],
    ['/retry-date', { status: 503, code: 'BUSY', retryAfterSeconds: null }],
    ['/bare-failure', { status: 502, code: 'UNKNOWN', message: 'Bad Gateway', details: [], requestId: 'gw-7', retryAfterSeconds: null }],
    ['/empty-error', { status: 400, code: 'UNKNOWN', message: 'Bad Request', details: [], requestId: null }],
    ['/not-json', { status: 200, code: 'UNKNOWN', message: 'Fine' }],
    ['/missing', { status: 404, code: 'UNKNOWN', message: 'Not Found' }],
  ];
  for (const [path, expected] of failures) {
    it(`fails ${path} with an ApiError`, async () => {
      const error = await failure(transport().request('GET', path));
      expect(error).toMatchObject({ name: 'ApiError', ...expected });
    });
  }

  it('fails with NETWORK_ERROR when nothing answers', async () => {
    const closed = createServer();
    await new Promise<void>((ready) => closed.listen(0, '127.0.0.1', ready));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((done) => closed.close(() => done()));

    const error = await failure(transport(`http://127.0.0.1:${port}`).request('GET', '/me/projects'));
    expect(error).toMatchObject({ status: 0, code: 'NETWORK_ERROR', message: NETWORK_ERROR_MESSAGE, requestId: null });
  });
});

describe('toApiError', () => {
  it('passes an ApiError through and wraps anything else as UNKNOWN', () => {
    const original = new ApiError({ status: 401, code: 'TOKEN_EXPIRED', message: 'Expired.' });
    expect(toApiError(original)).toBe(original);
    expect(toApiError(new TypeError('boom'))).toMatchObject({ status: 0, code: 'UNKNOWN', message: 'boom', details: [] });
    expect(toApiError('text')).toMatchObject({ status: 0, code: 'UNKNOWN', message: 'Unknown error' });
  });
});
