import { ApiError } from '../app/services/api/api-error';
import { ApiMethod, ApiRequestOptions } from '../app/services/api/api-transport';

export interface SeenCall {
  method: ApiMethod;
  path: string;
  body: unknown;
  token: string | null;
}

type Answer = (call: SeenCall) => unknown | Promise<unknown>;

/**
 * Stands in for `ApiTransport`: answers by "METHOD path" (a function may throw an `ApiError`),
 * records every call, and fails an unexpected one.
 */
export class FakeTransport {
  readonly calls: SeenCall[] = [];
  readonly answers = new Map<string, Answer>();

  on(key: string, answer: Answer): this {
    this.answers.set(key, answer);
    return this;
  }

  url(path: string): string {
    return 'https://api.test/api/v1' + path;
  }

  async request<T>(method: ApiMethod, path: string, options: ApiRequestOptions = {}): Promise<T> {
    const call: SeenCall = { method, path, body: options.body, token: options.token ?? null };
    this.calls.push(call);
    const answer = this.answers.get(`${method} ${path}`);
    if (!answer) {
      throw new ApiError({ status: 404, code: 'NOT_FOUND', message: `unexpected ${method} ${path}` });
    }
    return (await answer(call)) as T;
  }

  paths(): string[] {
    return this.calls.map((c) => `${c.method} ${c.path}`);
  }
}

export function apiError(status: number, code: string, message = code): ApiError {
  return new ApiError({ status, code, message });
}
