import { InjectionToken } from '@angular/core';

/** Where the web service and the web sites are, for this build. */
export interface DesktopEnvironment {
  name: string;
  production: boolean;
  /** Origin of the web service's API. */
  apiOrigin: string;
  /** Base URL of the web application that users open in a browser. */
  webUrl: string;
  /** Base URL of the product's public web site. */
  siteUrl: string;
}

export const PRODUCTION_ENVIRONMENT: Readonly<DesktopEnvironment> = Object.freeze({
  name: 'production',
  production: true,
  apiOrigin: 'https://app.velmora.example',
  webUrl: 'https://app.velmora.example',
  siteUrl: 'https://www.velmora.example',
});

export const DesktopEnvironment = new InjectionToken<DesktopEnvironment>('DesktopEnvironment', {
  providedIn: 'root',
  factory: () => PRODUCTION_ENVIRONMENT,
});
