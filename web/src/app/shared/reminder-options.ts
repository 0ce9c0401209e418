/** The periods of the task reminder that the task prompt and the settings offer, in minutes; 0 is never. */
export const reminderOptions: readonly { minutes: number; label: string }[] = [
  { minutes: 60, label: 'Every 60 minutes' },
  { minutes: 30, label: 'Every 30 minutes' },
  { minutes: 15, label: 'Every 15 minutes' },
  { minutes: 10, label: 'Every 10 minutes' },
  { minutes: 5, label: 'Every 5 minutes' },
  { minutes: 0, label: 'Never' },
];
