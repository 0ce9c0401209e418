/** The address shown in the message for an email that does not look like one. */
export const EXAMPLE_EMAIL = 'name@example.com';

// Something without blanks or at signs, an at sign, and a dot with such characters on both sides.
const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function emailFieldError(email: string): string | null {
  const trimmed = email.trim();
  if (trimmed === '') {
    return 'Enter your email address.';
  }
  return EMAIL_SHAPE.test(trimmed) ? null : `Enter a valid email address, like ${EXAMPLE_EMAIL}.`;
}

/** A password of blanks is a password: it is not trimmed. */
export function passwordFieldError(password: string): string | null {
  return password === '' ? 'Enter your password.' : null;
}

export function codeFieldError(code: string, recovery: boolean): string | null {
  if (code.trim() !== '') {
    return null;
  }
  return recovery ? 'Enter a recovery code.' : 'Enter the 6-digit code.';
}

/** What the two-step call sends: an authenticator code loses every blank, a recovery code only its ends. */
export function mfaAnswer(code: string, recovery: boolean): { code: string } | { recoveryCode: string } {
  const trimmed = code.trim();
  return recovery ? { recoveryCode: trimmed } : { code: trimmed.replace(/\s+/g, '') };
}
