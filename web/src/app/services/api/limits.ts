/** The web service's limits for device records and error reports. */
export const CONTRACT_LIMITS = Object.freeze({
  installIdPattern: '^[A-Za-z0-9_-]{8,64}$',
  osVersionMax: 80,
  appVersionMax: 40,
  hostnameMax: 120,
  errorReportsPerRequest: 20,
  errorMessageMax: 1000,
  errorStackMax: 16000,
  errorContextMax: 4000,
  errorRequestBytesMax: 256000,
});

/** The web service's limits for captures. */
export const CAPTURE_LIMITS = Object.freeze({
  maxBytes: Object.freeze({ original: 10485760, thumb: 524288, tooltip: 2097152 }),
  windowTitleMax: 1000,
  appNameMax: 200,
  customTaskNameMax: 1000,
  intervalMinutesMax: 120,
  countMax: 1000000,
  monitorCountMax: 16,
  futureSkewSeconds: 300,
  uploadUrlSeconds: 900,
  readUrlSeconds: 1800,
  listMaxRangeDays: 31,
  listMaxItems: 2000,
  barCap: 100,
});
