// The accounts, organisations and projects the development service starts with. Every
// password is "velmora-dev"; the two-step code is "123456" and the recovery code "rcvr-0001".
export const DEV_PASSWORD = 'velmora-dev';
export const DEV_MFA_CODE = '123456';
export const DEV_RECOVERY_CODE = 'rcvr-0001';

const config = (overrides = {}) => ({
  captureIntervalMinMinutes: 5,
  captureIntervalMaxMinutes: 10,
  minActivityThreshold: 10,
  captureAllMonitors: false,
  blurScreenshots: false,
  minSupportedVersion: '1.0.0',
  configVersion: 'cfg-1',
  taskReminderMinutes: null,
  selfDeleteWindowDays: 7,
  ...overrides,
});

export function seed() {
  return {
    organisations: [
      { id: 'org-acme', name: 'Acme Studio', mfaRequired: false, consentVersion: '2026-01', config: config() },
      { id: 'org-globex', name: 'Globex', mfaRequired: false, consentVersion: '2026-03', config: config({ configVersion: 'g-1', taskReminderMinutes: 15 }) },
      { id: 'org-strict', name: 'Strict Ltd', mfaRequired: true, consentVersion: '1', config: config() },
    ],
    users: [
      // One organisation, no two-step code: signed in straight away.
      user('usr-ada', 'ada@velmora.test', 'Ada Lovelace', ['org-acme']),
      // Two-step code, then a choice of two organisations.
      user('usr-grace', 'grace@velmora.test', 'Grace Hopper', ['org-acme', 'org-globex'], { mfaEnabled: true }),
      // Two organisations, no two-step code.
      user('usr-alan', 'alan@velmora.test', 'Alan Turing', ['org-acme', 'org-globex']),
      // An organisation that requires two-step verification the user has not set up.
      user('usr-edsger', 'edsger@velmora.test', 'Edsger Dijkstra', ['org-strict']),
      user('usr-nobody', 'nobody@velmora.test', 'No Organisation', []),
      user('usr-off', 'off@velmora.test', 'Disabled Account', ['org-acme'], { disabled: true }),
    ],
    projects: [
      {
        id: 'prj-site',
        organisationId: 'org-acme',
        name: 'Website relaunch',
        active: true,
        tasks: [
          { id: 'tsk-copy', description: 'Write landing page copy', open: true },
          { id: 'tsk-qa', description: 'QA pass', open: true },
          { id: 'tsk-old', description: 'Kick-off', open: false },
        ],
      },
      { id: 'prj-app', organisationId: 'org-acme', name: 'Mobile app', active: true, tasks: [] },
      { id: 'prj-archive', organisationId: 'org-acme', name: 'Archived', active: false, tasks: [] },
      { id: 'prj-gx', organisationId: 'org-globex', name: 'Globex intranet', active: true, tasks: [{ id: 'tsk-gx', description: 'Search', open: true }] },
    ],
  };
}

function user(id, email, name, organisationIds, extra = {}) {
  return {
    id,
    email,
    name,
    avatarUrl: null,
    systemRole: 'USER',
    minimizeToTray: true,
    hideTrayNotifications: false,
    organisationIds,
    mfaEnabled: false,
    disabled: false,
    ...extra,
  };
}
