import { HttpClient, HttpHeaders, HttpParams } from '@angular/common/http';
import { Injectable, inject } from '@angular/core';
import { firstValueFrom } from 'rxjs';

import { toApiError } from './api-error';
import { AppContextService } from './app-context.service';

export type ApiMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
export type ApiParams = Record<string, string | number | boolean | null | undefined>;

export interface ApiRequestOptions {
  body?: unknown;
  params?: ApiParams;
  /** The access token, sent as a bearer credential. */
  token?: string | null;
}

/** One call of the web service: base URL, envelope and error conversion. */
@Injectable({ providedIn: 'root' })
export class ApiTransport {
  private readonly http = inject(HttpClient);
  private readonly context = inject(AppContextService);

  url(path: string): string {
    return this.context.apiBaseUrl() + (path.startsWith('/') ? path : '/' + path);
  }

  /** Resolves with the answer's `data`; fails with an `ApiError`. */
  async request<T>(method: ApiMethod, path: string, options: ApiRequestOptions = {}): Promise<T> {
    let headers = new HttpHeaders();
    if (options.token) {
      headers = headers.set('Authorization', 'Bearer ' + options.token);
    }
    let params = new HttpParams();
    for (const [key, value] of Object.entries(options.params ?? {})) {
      if (value !== null && value !== undefined && value !== '') {
        params = params.set(key, String(value));
      }
    }
    try {
      const envelope = await firstValueFrom(
        this.http.request<{ data?: T } | null>(method, this.url(path), {
          body: options.body ?? null,
          headers,
          params,
          credentials: 'omit',
          responseType: 'json',
          observe: 'body',
        }),
      );
      return envelope?.data as T;
    } catch (error) {
      throw toApiError(error);
    }
  }
}
