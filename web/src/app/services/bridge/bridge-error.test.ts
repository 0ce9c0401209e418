import { BRIDGE_ERROR_CODES, BridgeError, isBridgeError, toBridgeError } from './bridge-error';

describe('toBridgeError', () => {
  const cases: { name: string; value: unknown; code: string; message: string }[] = [
    {
      name: 'a refusal of the core keeps its code and message',
      value: { code: 'NOT_FOUND', message: 'capture not in the queue' },
      code: 'NOT_FOUND',
      message: 'capture not in the queue',
    },
    { name: 'a refusal without a message takes the code as message', value: { code: 'UPDATE_FAILED' }, code: 'UPDATE_FAILED', message: 'UPDATE_FAILED' },
    { name: 'a message that is no text is replaced by the code', value: { code: 'INTERNAL', message: 42 }, code: 'INTERNAL', message: 'INTERNAL' },
    { name: 'an unknown code is INTERNAL whatever its message', value: { code: 'TEAPOT', message: 'short and stout' }, code: 'INTERNAL', message: 'Bridge error' },
    { name: 'a code that is no text is INTERNAL', value: { code: 7, message: 'x' }, code: 'INTERNAL', message: 'Bridge error' },
    { name: 'a code differing only in case is unknown', value: { code: 'not_found' }, code: 'INTERNAL', message: 'Bridge error' },
    { name: 'a plain text from the framework', value: 'command app_quit not allowed', code: 'INTERNAL', message: 'command app_quit not allowed' },
    { name: 'an error object', value: new TypeError('ipc is gone'), code: 'INTERNAL', message: 'ipc is gone' },
    { name: 'null', value: null, code: 'INTERNAL', message: 'Bridge error' },
    { name: 'a number', value: 404, code: 'INTERNAL', message: 'Bridge error' },
  ];

  for (const c of cases) {
    it(c.name, () => {
      const error = toBridgeError(c.value);
      expect(error).toBeInstanceOf(BridgeError);
      expect(error).toBeInstanceOf(Error);
      expect(error.name).toBe('BridgeError');
      expect([error.code, error.message]).toEqual([c.code, c.message]);
    });
  }

  it('passes a BridgeError through unchanged', () => {
    const original = new BridgeError('CONSENT_REQUIRED', 'no tracking consent record');
    expect(toBridgeError(original)).toBe(original);
  });

  it('knows the twelve codes of the core in their order', () => {
    expect(BRIDGE_ERROR_CODES).toEqual([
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
    ]);
  });
});

describe('isBridgeError', () => {
  const error = new BridgeError('ALREADY_TRACKING', 'already tracking: stop first');

  it('tells bridge errors from look-alikes, optionally by code', () => {
    expect(isBridgeError(error)).toBe(true);
    expect(isBridgeError(error, 'ALREADY_TRACKING')).toBe(true);
    expect(isBridgeError(error, 'NOT_SIGNED_IN')).toBe(false);
    expect(isBridgeError({ name: 'BridgeError', code: 'ALREADY_TRACKING', message: 'x' })).toBe(false);
    expect(isBridgeError(new Error('x'))).toBe(false);
    expect(isBridgeError(undefined)).toBe(false);
  });
});
