import { DesktopConfig } from '../../services/session/org-config.service';

/** How often a screenshot is taken, from the organisation's interval bounds. */
export function intervalText(config: DesktopConfig | null): string {
  if (!config) {
    return 'in each capture interval';
  }
  const { captureIntervalMinMinutes: min, captureIntervalMaxMinutes: max } = config;
  if (min === max) {
    return `every ${min} ${min === 1 ? 'minute' : 'minutes'}`;
  }
  return `every ${min} to ${max} minutes`;
}

/** The first bullet of the notice; without a configuration it assumes every screen and no blur. */
export function screenshotBullet(config: DesktopConfig | null): string {
  const screens = (config?.captureAllMonitors ?? true) ? 'every screen' : 'your main screen';
  const blur = config?.blurScreenshots ? ', blurred before they leave your computer' : '';
  return `Screenshots of ${screens} at a random moment ${intervalText(config)}${blur}.`;
}

export function deletionSentence(days: number): string | null {
  return days > 0 ? `You can delete your own captures for ${days} ${days === 1 ? 'day' : 'days'} after they're taken.` : null;
}

export function consentFailureText(code: string): string {
  switch (code) {
    case 'CONSENT_VERSION_OUTDATED':
      return 'What Velmora records has changed. Read it again, then agree.';
    case 'NETWORK_ERROR':
      return "Velmora couldn't record your agreement because it can't reach the server. Check your connection and try again.";
    default:
      return "Velmora couldn't record your agreement. Try again.";
  }
}
