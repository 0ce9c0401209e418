import { HttpErrorResponse } from '@angular/common/http';

export interface ApiErrorInit {
  status: number;
  code: string;
  message: string;
  details?: unknown[];
  requestId?: string | null;
  retryAfterSeconds?: number | null;
}

/** The error of every failed web service call. `status` is 0 when no HTTP answer came. */
export class ApiError extends Error {
  override readonly name = 'ApiError';
  readonly status: number;
  readonly code: string;
  readonly details: unknown[];
  readonly requestId: string | null;
  readonly retryAfterSeconds: number | null;

  constructor(init: ApiErrorInit) {
    super(init.message);
    this.status = init.status;
    this.code = init.code;
    this.details = init.details ?? [];
    this.requestId = init.requestId ?? null;
    this.retryAfterSeconds = init.retryAfterSeconds ?? null;
  }
}

export const NETWORK_ERROR_MESSAGE = "Can't reach Velmora. Check your connection.";

export function toApiError(error: unknown): ApiError {
  if (error instanceof ApiError) {
    return error;
  }
  if (error instanceof HttpErrorResponse) {
    return fromHttpFailure(error);
  }
  return new ApiError({
    status: 0,
    code: 'UNKNOWN',
    message: error instanceof Error ? error.message : 'Unknown error',
  });
}

function fromHttpFailure(response: HttpErrorResponse): ApiError {
  if (response.status === 0) {
    return new ApiError({ status: 0, code: 'NETWORK_ERROR', message: NETWORK_ERROR_MESSAGE });
  }
  // A 2xx lands here only when its body did not parse; its body is then no error body.
  const body = response.status >= 200 && response.status < 300 ? null : response.error;
  const failure = isRecord(body) && isRecord(body['error']) ? body['error'] : {};
  return new ApiError({
    status: response.status,
    code: nonEmptyText(failure['code']) ?? 'UNKNOWN',
    message: nonEmptyText(failure['message']) ?? (response.statusText || 'Unknown Error'),
    details: Array.isArray(failure['details']) ? failure['details'] : [],
    requestId: nonEmptyText(failure['requestId']) ?? response.headers?.get('X-Request-Id') ?? null,
    retryAfterSeconds: retryAfterSeconds(response.headers?.get('Retry-After') ?? null),
  });
}

/** Only the seconds form counts; the date form gives null. */
function retryAfterSeconds(header: string | null): number | null {
  if (header === null || header.trim() === '') {
    return null;
  }
  const seconds = Number(header.trim());
  return Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}
