import { codeFieldError, emailFieldError, mfaAnswer, passwordFieldError } from './sign-in-fields';

describe('sign-in field rules', () => {
  const invalid = 'Enter a valid email address, like name@example.com.';
  it.each([
    ['', 'Enter your email address.'],
    ['   ', 'Enter your email address.'],
    ['  Ada@Velmora.TEST ', null],
    ['a@b.c', null],
    ['ada@velmora', invalid],
    ['ada@.test', invalid],
    ['ada@velmora.', invalid],
    ['ada velmora@x.test', invalid],
    ['ada@@velmora.test', invalid],
    ['@velmora.test', invalid],
  ])('email %j gives %j', (email, message) => {
    expect(emailFieldError(email)).toBe(message);
  });

  it('a password of blanks passes; only an empty one is refused', () => {
    expect([passwordFieldError(''), passwordFieldError('   ')]).toEqual(['Enter your password.', null]);
  });

  it('the code message names the kind of code asked for', () => {
    expect([codeFieldError(' ', false), codeFieldError(' ', true), codeFieldError('1', false)]).toEqual([
      'Enter the 6-digit code.',
      'Enter a recovery code.',
      null,
    ]);
  });

  it('an authenticator code loses every blank; a recovery code only those around it', () => {
    expect(mfaAnswer(' 123 456 ', false)).toEqual({ code: '123456' });
    expect(mfaAnswer('  ab c-01  ', true)).toEqual({ recoveryCode: 'ab c-01' });
  });
});
