import { toApiError } from '../api/api-error';

export const SIGN_IN_FAILURE_HEADING = "Couldn't sign you in";

const FAILURE_TEXTS: Readonly<Record<string, string>> = {
  INVALID_CREDENTIALS: 'Email or password is incorrect.',
  EMAIL_NOT_VERIFIED: 'Confirm your email address first: open the link we emailed you, then sign in.',
  ACCOUNT_DISABLED: 'This account is disabled. Contact Velmora support.',
  MEMBERSHIP_INACTIVE: 'Your access to this organisation is turned off. Ask your admin to turn it back on.',
  NO_ORGANISATION: "Your account isn't part of any organisation. Ask your admin for an invitation.",
  ORGANISATION_NOT_FOUND: "That organisation isn't available to you any more. Sign in again.",
  ORGANISATION_PENDING_DELETION: 'This organisation is being deleted, so tracking is no longer available.',
  MFA_CHALLENGE_INVALID: 'The sign-in took too long. Enter your email and password again.',
  MFA_CODE_INVALID: "That code isn't right. Check your authenticator app and try again.",
  DESKTOP_SELECTION_INVALID: 'Choosing the organisation took too long. Sign in again.',
  SERVICE_UNAVAILABLE: "Desktop sign-in isn't available right now. Try again later.",
  NETWORK_ERROR: "Can't reach Velmora. Check your internet connection.",
  VALIDATION_FAILED: 'Check your email address and password.',
};

const ENDED_TEXTS: Readonly<Record<string, string>> = {
  DEVICE_REVOKED: 'This computer was signed out by an admin, or your access to the organisation was turned off.',
  AUTH_REFRESH_REUSED: 'You were signed out to keep your account safe. Sign in again.',
  AUTH_SESSION_REVOKED: 'Your session ended. Sign in again.',
  AUTH_REFRESH_INVALID: 'Your session ended. Sign in again.',
};

/** The text under the sign-in failure heading; a bridge failure reads as the generic text. */
export function signInFailureText(error: unknown): string {
  const apiError = toApiError(error);
  if (apiError.code === 'TOO_MANY_ATTEMPTS' || apiError.code === 'RATE_LIMITED') {
    return apiError.retryAfterSeconds !== null
      ? `Too many attempts. Try again in ${apiError.retryAfterSeconds} seconds.`
      : 'Too many attempts. Wait a few minutes and try again.';
  }
  return (Object.hasOwn(FAILURE_TEXTS, apiError.code) ? FAILURE_TEXTS[apiError.code] : null) ?? 'Something went wrong. Try again.';
}

export function endedReasonText(reason: string | null): string | null {
  return reason !== null && Object.hasOwn(ENDED_TEXTS, reason) ? ENDED_TEXTS[reason] : null;
}
