import { PermissionsReport } from '../bridge/core-types';
import { SessionStatus } from '../session/session.service';

export type GateScreen = 'loading' | 'sign-in' | 'mfa-setup' | 'consent' | 'permissions';

export const GATE_SCREENS: readonly GateScreen[] = ['loading', 'sign-in', 'mfa-setup', 'consent', 'permissions'];

export interface GateInputs {
  status: SessionStatus;
  mfaEnrolmentRequired: boolean;
  consentPending: boolean;
  consentGiven: boolean;
  permissions: PermissionsReport | null;
  permissionsOnboarded: boolean;
}

/** The screen the state calls for, first rule that holds; null opens the application screens. */
export function gateFor(s: GateInputs): GateScreen | null {
  if (s.status === 'starting') {
    return 'loading';
  }
  if (s.status !== 'signed-in') {
    return 'sign-in';
  }
  if (s.mfaEnrolmentRequired) {
    return 'mfa-setup';
  }
  if (s.consentPending) {
    return 'loading';
  }
  if (!s.consentGiven) {
    return 'consent';
  }
  const report = s.permissions;
  if (report && (!report.ready || (!s.permissionsOnboarded && (report.items.length > 0 || report.limitations.length > 0)))) {
    return 'permissions';
  }
  return null;
}
