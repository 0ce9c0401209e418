export type MockPlatform = 'windows' | 'macos' | 'linux-x11' | 'linux-wayland';

/** What the browser simulation pretends to run on, from the page's query parameters. */
export interface MockScenario {
  platform: MockPlatform;
  permissionsGranted: boolean;
  version: string;
  timeScale: number;
  updateAvailable: string | null;
  /** Share of intervals simulated as idle. */
  idleShare: number;
}

export const DEFAULT_MOCK_SCENARIO: Readonly<MockScenario> = Object.freeze({
  platform: 'windows',
  permissionsGranted: true,
  version: '2.0.0-dev',
  timeScale: 60,
  updateAvailable: null,
  idleShare: 0.15,
});

export const MOCK_PLATFORMS: Readonly<Record<MockPlatform, { platform: string; osVersion: string }>> = {
  windows: { platform: 'WINDOWS', osVersion: 'Windows 11 23H2' },
  macos: { platform: 'MACOS', osVersion: 'macOS 15.1' },
  'linux-x11': { platform: 'LINUX', osVersion: 'Ubuntu 24.04 (X11)' },
  'linux-wayland': { platform: 'LINUX', osVersion: 'Ubuntu 24.04 (Wayland)' },
};

function isMockPlatform(value: string): value is MockPlatform {
  return Object.hasOwn(MOCK_PLATFORMS, value);
}

export function parseMockScenario(search: string): MockScenario {
  const params = new URLSearchParams(search);
  const scenario: MockScenario = { ...DEFAULT_MOCK_SCENARIO };

  const platform = params.get('mockPlatform');
  if (platform !== null && isMockPlatform(platform)) {
    scenario.platform = platform;
  }
  if (params.get('mockPermissions') === 'denied') {
    scenario.permissionsGranted = false;
  }
  const version = params.get('mockVersion');
  if (version) {
    scenario.version = version;
  }
  const timeScale = Number(params.get('mockTimeScale') ?? Number.NaN);
  if (Number.isFinite(timeScale) && timeScale > 0) {
    scenario.timeScale = timeScale;
  }
  const update = params.get('mockUpdate');
  if (update) {
    scenario.updateAvailable = update;
  }
  return scenario;
}

/** The three operations of the browser's session storage that the simulation uses. */
export interface MockStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export class MemoryStorage implements MockStorage {
  private readonly items = new Map<string, string>();

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }

  removeItem(key: string): void {
    this.items.delete(key);
  }
}
