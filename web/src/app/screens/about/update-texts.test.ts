import { BridgeError } from '../../services/bridge/bridge-error';
import { UpdateProgress } from '../../services/bridge/core-types';
import { installFailureText, progressText } from './update-texts';

describe('update texts', () => {
  it.each<[UpdateProgress | null, string | null]>([
    [null, null],
    [{ downloadedBytes: 524_288, totalBytes: null, phase: 'downloading' }, 'Downloading… 512 KB'],
    [{ downloadedBytes: 1, totalBytes: 3, phase: 'downloading' }, 'Downloading… 33%'],
    [{ downloadedBytes: 2048, totalBytes: 0, phase: 'downloading' }, 'Downloading… 2 KB'],
    [{ downloadedBytes: 3, totalBytes: 3, phase: 'verifying' }, 'Checking the signature…'],
    [{ downloadedBytes: 3, totalBytes: 3, phase: 'installing' }, 'Installing… Velmora restarts when it is done.'],
  ])('progress %j reads %j', (progress, text) => {
    expect(progressText(progress)).toBe(text);
  });

  it('names the public site only for a failed installation', () => {
    expect(installFailureText(new BridgeError('UPDATE_FAILED', 'x'), 'https://www.velmora.example')).toBe(
      "The update couldn't be installed. Try again, or download Velmora from www.velmora.example.",
    );
    expect(installFailureText(new BridgeError('INTERNAL', 'x'), 'https://www.velmora.example')).toBe('Something went wrong. Try again.');
  });
});
