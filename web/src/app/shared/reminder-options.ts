/** How often the task reminder may ask, in minutes; 0 is never. */
export const reminderOptions: readonly { value: number; label: string }[] = Object.freeze([
  { value: 60, label: 'Every 60 minutes' },
  { value: 30, label: 'Every 30 minutes' },
  { value: 15, label: 'Every 15 minutes' },
  { value: 10, label: 'Every 10 minutes' },
  { value: 5, label: 'Every 5 minutes' },
  { value: 0, label: 'Never' },
]);
