import { Injectable, inject } from '@angular/core';

import { SessionService } from '../session/session.service';
import { ApiError, toApiError } from './api-error';
import { ApiMethod, ApiParams, ApiTransport } from './api-transport';
import { TOKEN_RETRY_CODES, isSessionEnding } from './session-codes';

/** Calls on behalf of the signed-in user: a valid token, organisation scope and the session rules. */
@Injectable({ providedIn: 'root' })
export class ApiClient {
  private readonly transport = inject(ApiTransport);
  private readonly session = inject(SessionService);

  /** The path under the signed-in organisation. */
  org(path: string): string {
    const organisation = this.session.organisation();
    if (!organisation) {
      throw new ApiError({ status: 401, code: 'AUTH_TOKEN_MISSING', message: 'Not signed in' });
    }
    // The id is one path segment whatever it holds, as the desktop core builds it.
    return `/organisations/${encodeURIComponent(organisation.id)}` + (path.startsWith('/') ? path : '/' + path);
  }

  get<T>(path: string, params?: ApiParams): Promise<T> {
    return this.call<T>('GET', path, undefined, params);
  }

  post<T>(path: string, body: unknown = {}): Promise<T> {
    return this.call<T>('POST', path, body);
  }

  patch<T>(path: string, body: unknown): Promise<T> {
    return this.call<T>('PATCH', path, body);
  }

  private async call<T>(method: ApiMethod, path: string, body?: unknown, params?: ApiParams): Promise<T> {
    const token = await this.session.validToken();
    try {
      return await this.transport.request<T>(method, path, { body, params, token });
    } catch (thrown) {
      const error = toApiError(thrown);
      if (isSessionEnding(error.code)) {
        await this.session.endSession(error.code);
        throw error;
      }
      if (error.status === 403 && error.code === 'MFA_ENROLMENT_REQUIRED') {
        this.session.markMfaEnrolmentRequired();
        throw error;
      }
      if (error.status !== 401 || !TOKEN_RETRY_CODES.includes(error.code)) {
        throw error;
      }
    }
    // Once: one shared refresh, one repeat, no further retry.
    const fresh = await this.session.refresh();
    try {
      return await this.transport.request<T>(method, path, { body, params, token: fresh });
    } catch (thrown) {
      const error = toApiError(thrown);
      if (isSessionEnding(error.code)) {
        await this.session.endSession(error.code);
      }
      throw error;
    }
  }
}
