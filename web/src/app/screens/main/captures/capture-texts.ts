import { CAPTURE_LIMITS } from '../../../services/api/limits';
import { CaptureRecord, CaptureStatus } from '../../../services/bridge/core-types';

export const CAPTURE_STATUS: Readonly<Record<CaptureStatus, { label: string; badge: string }>> = {
  pending: { label: 'Waiting to upload', badge: 'vl-badge--warning' },
  uploading: { label: 'Uploading', badge: 'vl-badge--info' },
  uploaded: { label: 'Uploaded', badge: 'vl-badge--success' },
  failed: { label: 'Upload failed', badge: 'vl-badge--danger' },
};

/** Percent of an activity bar: `barCap` or more fills it. */
export function barWidth(count: number): number {
  if (!Number.isFinite(count) || count <= 0) {
    return 0;
  }
  return Math.min(Math.round(count), CAPTURE_LIMITS.barCap);
}

export function windowLine(capture: Pick<CaptureRecord, 'windowTitle' | 'appName'>): string {
  return capture.windowTitle || capture.appName || 'Unknown window';
}
