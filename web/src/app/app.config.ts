import { DOCUMENT } from '@angular/common';
import { provideHttpClient, withFetch } from '@angular/common/http';
import {
  ApplicationConfig,
  inject,
  provideAppInitializer,
  provideBrowserGlobalErrorListeners,
  provideZonelessChangeDetection,
} from '@angular/core';
import { provideRouter, withHashLocation } from '@angular/router';

import { appRoutes } from './app.routes';
import { TrackerBridge } from './services/bridge/tracker-bridge';

export const appConfig: ApplicationConfig = {
  providers: [
    provideBrowserGlobalErrorListeners(),
    provideZonelessChangeDetection(),
    provideRouter(appRoutes, withHashLocation()),
    provideHttpClient(withFetch()),
    provideAppInitializer(() => {
      // In a plain browser the page is drawn as the desktop window it stands for.
      if (inject(TrackerBridge).kind === 'mock') {
        inject(DOCUMENT).body.classList.add('vl-browser-frame');
      }
    }),
  ],
};
