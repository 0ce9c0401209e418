/** The longest delay a browser timer holds; a longer one fires at once. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

export function clampDelay(ms: number): number {
  if (!Number.isFinite(ms)) {
    return ms > 0 ? MAX_TIMER_DELAY_MS : 0;
  }
  return Math.min(Math.max(0, ms), MAX_TIMER_DELAY_MS);
}

/** Like setTimeout, with the delay kept in the range a browser can hold. */
export function startTimer(run: () => void, ms: number): ReturnType<typeof setTimeout> {
  return setTimeout(run, clampDelay(ms));
}
