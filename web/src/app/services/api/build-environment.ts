import type { DesktopEnvironment } from './desktop-environment';

/** Replaced for `npm start` by build-environment.local.ts; the shipped build has none. */
export const BUILD_ENVIRONMENT: DesktopEnvironment | null = null;
