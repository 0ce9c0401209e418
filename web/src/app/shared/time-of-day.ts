/**
 * A time of day as "h:mm AM" in the computer's time zone. Written out by hand: the locale
 * formatter puts a narrow no-break space before the day period on some engines and not on others.
 */
export function timeOfDay(ms: number): string {
  const at = new Date(ms);
  const hours = at.getHours();
  const minutes = String(at.getMinutes()).padStart(2, '0');
  return `${hours % 12 || 12}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
}
