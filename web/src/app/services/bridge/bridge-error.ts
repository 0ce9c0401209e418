export const BRIDGE_ERROR_CODES = [
  'NOT_SIGNED_IN',
  'ALREADY_TRACKING',
  'PERMISSION_DENIED',
  'UPDATE_REQUIRED',
  'CONSENT_REQUIRED',
  'INVALID_ARGUMENT',
  'KEYCHAIN_UNAVAILABLE',
  'NOT_FOUND',
  'UNSUPPORTED',
  'URL_NOT_ALLOWED',
  'UPDATE_FAILED',
  'INTERNAL',
] as const;

export type BridgeErrorCode = (typeof BRIDGE_ERROR_CODES)[number];

/** The error of every failed bridge operation, whichever bridge the page has. */
export class BridgeError extends Error {
  override readonly name = 'BridgeError';

  constructor(
    readonly code: BridgeErrorCode,
    message: string,
  ) {
    super(message);
  }
}

export function isBridgeErrorCode(value: unknown): value is BridgeErrorCode {
  return typeof value === 'string' && (BRIDGE_ERROR_CODES as readonly string[]).includes(value);
}

export function isBridgeError(value: unknown, code?: BridgeErrorCode): value is BridgeError {
  return value instanceof BridgeError && (code === undefined || value.code === code);
}

/**
 * The core refuses with {"code", "message"}; anything else (a plain text from the framework,
 * an exception in the page script) is INTERNAL.
 */
export function toBridgeError(value: unknown): BridgeError {
  if (value instanceof BridgeError) {
    return value;
  }
  if (typeof value === 'object' && value !== null && 'code' in value && isBridgeErrorCode(value.code)) {
    const message = 'message' in value && typeof value.message === 'string' ? value.message : value.code;
    return new BridgeError(value.code, message);
  }
  if (typeof value === 'string') {
    return new BridgeError('INTERNAL', value);
  }
  if (value instanceof Error) {
    return new BridgeError('INTERNAL', value.message);
  }
  return new BridgeError('INTERNAL', 'Bridge error');
}
