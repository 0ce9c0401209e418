import { DOCUMENT } from '@angular/common';
import { Injectable, computed, inject, signal } from '@angular/core';

import { AppInfo } from '../bridge/core-types';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { DesktopEnvironment } from './desktop-environment';

/** What the core reported about the application, and the addresses that follow from it. */
@Injectable({ providedIn: 'root' })
export class AppContextService {
  private readonly bridge = inject(TrackerBridge);
  private readonly env = inject(DesktopEnvironment);
  private readonly pageOrigin = inject(DOCUMENT).location?.origin ?? '';
  private readonly current = signal<AppInfo | null>(null);

  readonly info = this.current.asReadonly();
  readonly version = computed(() => this.current()?.version ?? '');
  readonly apiOrigin = computed(() => {
    const override = this.current()?.apiOriginOverride;
    return (override ?? this.env.apiOrigin).replace(/\/+$/, '');
  });
  readonly apiBaseUrl = computed(() => this.apiOrigin() + '/api/v1');
  /** The core needs an absolute URL even when the page's own calls stay relative. */
  readonly coreApiBaseUrl = computed(() => {
    const base = this.apiBaseUrl();
    return /^https?:/i.test(base) ? base : this.pageOrigin + base;
  });

  readonly webUrl = this.env.webUrl;
  readonly forgotPasswordUrl = this.env.webUrl + '/forgot-password';
  readonly privacyUrl = this.env.siteUrl + '/privacy/';
  readonly helpUrl = this.env.siteUrl + '/help/start-tracking/';
  readonly termsUrl = this.env.siteUrl + '/terms/';

  async load(): Promise<AppInfo> {
    const info = await this.bridge.getAppInfo();
    this.current.set(info);
    return info;
  }

  /** Opens the address in the default browser, under the core's URL policy. */
  open(url: string): Promise<null> {
    return this.bridge.openExternal(url);
  }
}
