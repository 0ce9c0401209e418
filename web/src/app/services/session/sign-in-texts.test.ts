import { ApiError } from '../api/api-error';
import { BridgeError } from '../bridge/bridge-error';
import { endedReasonText, signInFailureText } from './sign-in-texts';

const failure = (code: string, retryAfterSeconds: number | null = null) => new ApiError({ status: 400, code, message: code, retryAfterSeconds });

describe('sign-in texts', () => {
  const cases: [unknown, string][] = [
    [failure('INVALID_CREDENTIALS'), 'Email or password is incorrect.'],
    [failure('MFA_CODE_INVALID'), "That code isn't right. Check your authenticator app and try again."],
    [failure('RATE_LIMITED', 30), 'Too many attempts. Try again in 30 seconds.'],
    [failure('TOO_MANY_ATTEMPTS'), 'Too many attempts. Wait a few minutes and try again.'],
    [failure('NETWORK_ERROR'), "Can't reach Velmora. Check your internet connection."],
    [failure('toString'), 'Something went wrong. Try again.'],
    [new BridgeError('KEYCHAIN_UNAVAILABLE', 'no keyring'), 'Something went wrong. Try again.'],
  ];
  for (const [error, text] of cases) {
    it(`words ${(error as { code: string }).code}`, () => {
      expect(signInFailureText(error)).toBe(text);
    });
  }

  it('words the reasons a session ended, and nothing for a sign-out by the user', () => {
    expect(endedReasonText('AUTH_REFRESH_REUSED')).toBe('You were signed out to keep your account safe. Sign in again.');
    expect(endedReasonText('AUTH_REFRESH_INVALID')).toBe('Your session ended. Sign in again.');
    expect(endedReasonText(null)).toBeNull();
  });
});
