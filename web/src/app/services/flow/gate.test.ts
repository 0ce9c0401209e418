import { READY_PERMISSIONS } from '../../../testing/fake-core';
import { GateInputs, gateFor } from './gate';

const open: GateInputs = {
  status: 'signed-in',
  mfaEnrolmentRequired: false,
  consentPending: false,
  consentGiven: true,
  permissions: READY_PERMISSIONS,
  permissionsOnboarded: false,
};

describe('gateFor', () => {
  const cases: [string, Partial<GateInputs>, string | null][] = [
    ['starting', { status: 'starting', consentGiven: false }, 'loading'],
    ['signed out, without consent', { status: 'signed-out', consentGiven: false }, 'sign-in'],
    ['waiting for the code', { status: 'mfa' }, 'sign-in'],
    ['choosing the organisation', { status: 'choose-organisation' }, 'sign-in'],
    ['two-step set-up outstanding, consent pending', { mfaEnrolmentRequired: true, consentPending: true }, 'mfa-setup'],
    ['consent being fetched', { consentPending: true, consentGiven: false }, 'loading'],
    ['no consent', { consentGiven: false }, 'consent'],
    ['permissions not ready', { permissions: { ...READY_PERMISSIONS, ready: false }, permissionsOnboarded: true }, 'permissions'],
    ['a limitation, not onboarded', { permissions: { ...READY_PERMISSIONS, limitations: ['input-counts'] } }, 'permissions'],
    ['a limitation, onboarded', { permissions: { ...READY_PERMISSIONS, limitations: ['input-counts'] }, permissionsOnboarded: true }, null],
    [
      'an item, not onboarded',
      { permissions: { ...READY_PERMISSIONS, items: [{ kind: 'accessibility', state: 'granted', required: true }] } },
      'permissions',
    ],
    ['no report yet', { permissions: null }, null],
    ['everything in place', {}, null],
  ];
  for (const [name, change, gate] of cases) {
    it(`${name}: ${gate}`, () => {
      expect(gateFor({ ...open, ...change })).toBe(gate);
    });
  }
});
