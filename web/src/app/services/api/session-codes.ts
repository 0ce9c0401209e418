/** Codes with which the web service ends the session: the page signs out. */
export const SESSION_ENDING_CODES: readonly string[] = [
  'AUTH_REFRESH_INVALID',
  'AUTH_REFRESH_REUSED',
  'DEVICE_REVOKED',
  'AUTH_SESSION_REVOKED',
];

/** Codes of an access token that a refresh may cure. */
export const TOKEN_RETRY_CODES: readonly string[] = ['AUTH_TOKEN_EXPIRED', 'AUTH_TOKEN_INVALID', 'AUTH_TOKEN_MISSING'];

export function isSessionEnding(code: string): boolean {
  return SESSION_ENDING_CODES.includes(code);
}
