import { QueueStatus, TrackerStatus } from '../../services/bridge/core-types';

export const TRACKER_STATUS: Readonly<Record<TrackerStatus, { label: string; dot: string | null }>> = {
  tracking: { label: 'Tracking', dot: 'vl-dot--tracking' },
  offline: { label: 'Offline', dot: 'vl-dot--offline' },
  stopped: { label: 'Stopped', dot: null },
  'blocked-permissions': { label: 'Blocked', dot: 'vl-dot--blocked' },
  'update-required': { label: 'Update required', dot: 'vl-dot--blocked' },
};

/** "m:ss" until `at`, whole seconds rounded up; minutes are never turned into hours. */
export function countdownText(at: number, now: number): string {
  const seconds = Math.ceil(Math.max(0, at - now) / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function queueLine(queue: QueueStatus): string {
  return queue.pending !== 0 || queue.uploading !== 0
    ? `${queue.pending} waiting · ${queue.uploading} uploading`
    : 'All captures uploaded';
}

export function refusedText(n: number): string {
  return n === 1
    ? `${n} capture was refused by Velmora and won't be uploaded.`
    : `${n} captures were refused by Velmora and won't be uploaded.`;
}
