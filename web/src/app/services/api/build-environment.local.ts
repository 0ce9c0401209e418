import type { DesktopEnvironment } from './desktop-environment';

/** `npm start`: the page talks to tools/dev-server on its default port. */
export const BUILD_ENVIRONMENT: DesktopEnvironment | null = {
  name: 'local',
  production: false,
  apiOrigin: 'http://localhost:4310',
  webUrl: 'https://app.velmora.example',
  siteUrl: 'https://www.velmora.example',
};
