import { UpdateProgress } from '../../services/bridge/core-types';
import { isBridgeError } from '../../services/bridge/bridge-error';

export function progressText(progress: UpdateProgress | null): string | null {
  if (!progress) {
    return null;
  }
  switch (progress.phase) {
    case 'verifying':
      return 'Checking the signature…';
    case 'installing':
      return 'Installing… Velmora restarts when it is done.';
    default:
      return progress.totalBytes
        ? `Downloading… ${Math.round((progress.downloadedBytes / progress.totalBytes) * 100)}%`
        : `Downloading… ${Math.round(progress.downloadedBytes / 1024)} KB`;
  }
}

export function installFailureText(failure: unknown, siteUrl: string): string {
  if (isBridgeError(failure, 'UPDATE_FAILED')) {
    return `The update couldn't be installed. Try again, or download Velmora from ${new URL(siteUrl).host}.`;
  }
  return 'Something went wrong. Try again.';
}
