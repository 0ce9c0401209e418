/** Operation of the bridge → the core's command it invokes. */
export const BRIDGE_COMMANDS = {
  getAppInfo: 'app_info',
  loadSession: 'session_load',
  saveSession: 'session_save',
  clearSession: 'session_clear',
  setAuth: 'auth_set',
  clearAuth: 'auth_clear',
  getPreferences: 'preferences_get',
  updatePreferences: 'preferences_update',
  getTrackerSnapshot: 'tracker_snapshot',
  startTracking: 'tracker_start',
  stopTracking: 'tracker_stop',
  updateTrackerSettings: 'tracker_update_settings',
  getQueueStatus: 'queue_status',
  listRecentCaptures: 'captures_recent',
  getCaptureImage: 'capture_image',
  getNetworkStatus: 'network_status',
  getPermissions: 'permissions_get',
  requestPermission: 'permissions_request',
  openPermissionSettings: 'permissions_open_settings',
  showWindow: 'window_show',
  hideWindow: 'window_hide',
  quit: 'app_quit',
  openExternal: 'open_external',
  checkForUpdate: 'update_check',
  installUpdate: 'update_install',
} as const;

export type BridgeOperation = keyof typeof BRIDGE_COMMANDS;

export const EVENT_PREFIX = 'velmora://';
