import { DesktopConfig } from '../../services/session/org-config.service';
import { consentFailureText, deletionSentence, screenshotBullet } from './notice-texts';

const config = (change: Partial<DesktopConfig>): DesktopConfig => ({
  captureIntervalMinMinutes: 10,
  captureIntervalMaxMinutes: 10,
  minActivityThreshold: 10,
  captureAllMonitors: true,
  blurScreenshots: false,
  minSupportedVersion: '1.0.0',
  configVersion: 'c1',
  taskReminderMinutes: null,
  selfDeleteWindowDays: 0,
  ...change,
});

describe('the tracking notice', () => {
  it.each([
    [config({}), 'Screenshots of every screen at a random moment every 10 minutes.'],
    [
      config({ captureIntervalMinMinutes: 5, captureIntervalMaxMinutes: 15, blurScreenshots: true }),
      'Screenshots of every screen at a random moment every 5 to 15 minutes, blurred before they leave your computer.',
    ],
    [
      config({ captureIntervalMinMinutes: 1, captureIntervalMaxMinutes: 1, captureAllMonitors: false }),
      'Screenshots of your main screen at a random moment every 1 minute.',
    ],
    [null, 'Screenshots of every screen at a random moment in each capture interval.'],
  ])('builds the screenshot bullet from the configuration (%#)', (organisation, text) => {
    expect(screenshotBullet(organisation)).toBe(text);
  });

  it('says day in the singular and leaves the deletion sentence out at 0', () => {
    expect([deletionSentence(1), deletionSentence(14), deletionSentence(0)]).toEqual([
      "You can delete your own captures for 1 day after they're taken.",
      "You can delete your own captures for 14 days after they're taken.",
      null,
    ]);
  });

  it('words the refusals of the agreement', () => {
    expect(['CONSENT_VERSION_OUTDATED', 'NETWORK_ERROR', 'INTERNAL'].map(consentFailureText)).toEqual([
      'What Velmora records has changed. Read it again, then agree.',
      "Velmora couldn't record your agreement because it can't reach the server. Check your connection and try again.",
      "Velmora couldn't record your agreement. Try again.",
    ]);
  });
});
