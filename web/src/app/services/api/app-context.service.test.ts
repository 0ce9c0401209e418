import { DOCUMENT } from '@angular/common';
import { TestBed } from '@angular/core/testing';

import { fakeBridge } from '../../../testing/fake-bridge';
import { AppInfo } from '../bridge/core-types';
import { BridgeError } from '../bridge/bridge-error';
import { TrackerBridge } from '../bridge/tracker-bridge';
import { AppContextService } from './app-context.service';
import { DesktopEnvironment, PRODUCTION_ENVIRONMENT } from './desktop-environment';

const info: AppInfo = {
  version: '2.0.4',
  platform: 'WINDOWS',
  osVersion: 'Windows 11',
  hostname: 'pc',
  installId: 'abcdefgh',
  arch: 'x86_64',
  channel: 'stable',
  apiOriginOverride: null,
};

function setUp(getAppInfo: () => Promise<AppInfo>, openExternal = (_url: string) => Promise.resolve(null)) {
  TestBed.configureTestingModule({
    providers: [
      { provide: TrackerBridge, useValue: fakeBridge({ getAppInfo, openExternal }) },
      { provide: DesktopEnvironment, useValue: { ...PRODUCTION_ENVIRONMENT, apiOrigin: 'https://api.velmora.example' } },
    ],
  });
  return TestBed.inject(AppContextService);
}

describe('AppContextService', () => {
  it('uses the build environment until the core has answered, and without an override', async () => {
    const context = setUp(() => Promise.resolve(info));
    expect([context.info(), context.version(), context.apiBaseUrl()]).toEqual([null, '', 'https://api.velmora.example/api/v1']);
    expect(await context.load()).toEqual(info);
    expect(context.version()).toBe('2.0.4');
    expect(context.coreApiBaseUrl()).toBe('https://api.velmora.example/api/v1');
  });

  const overrides: [string, string, string][] = [
    ['http://localhost:8080', 'http://localhost:8080/api/v1', 'http://localhost:8080/api/v1'],
    ['https://staging.velmora.example///', 'https://staging.velmora.example/api/v1', 'https://staging.velmora.example/api/v1'],
    ['HTTP://LOCALHOST:9', 'HTTP://LOCALHOST:9/api/v1', 'HTTP://LOCALHOST:9/api/v1'],
    // A bare path keeps the page's own calls relative; the core still gets an absolute URL.
    ['/proxy/', '/proxy/api/v1', 'PAGE/proxy/api/v1'],
  ];
  for (const [override, apiBaseUrl, coreApiBaseUrl] of overrides) {
    it(`follows the override ${override}`, async () => {
      const context = setUp(() => Promise.resolve({ ...info, apiOriginOverride: override }));
      await context.load();
      const page = TestBed.inject(DOCUMENT).location.origin;
      expect(context.apiBaseUrl()).toBe(apiBaseUrl);
      expect(context.coreApiBaseUrl()).toBe(coreApiBaseUrl.replace('PAGE', page));
    });
  }

  it('keeps what it had when the core refuses', async () => {
    let answer: Promise<AppInfo> = Promise.resolve({ ...info, apiOriginOverride: 'http://localhost:1' });
    const context = setUp(() => answer);
    await context.load();
    answer = Promise.reject(new BridgeError('INTERNAL', 'could not save the install id'));
    await expect(context.load()).rejects.toMatchObject({ code: 'INTERNAL' });
    expect(context.apiOrigin()).toBe('http://localhost:1');
  });

  it('builds the links from the environment and opens them through the core', async () => {
    const opened: string[] = [];
    const context = setUp(
      () => Promise.resolve(info),
      (url) => {
        opened.push(url);
        return Promise.resolve(null);
      },
    );
    expect([context.forgotPasswordUrl, context.privacyUrl, context.helpUrl, context.termsUrl, context.webUrl]).toEqual([
      'https://app.velmora.example/forgot-password',
      'https://www.velmora.example/privacy/',
      'https://www.velmora.example/help/start-tracking/',
      'https://www.velmora.example/terms/',
      'https://app.velmora.example',
    ]);
    await context.open(context.termsUrl);
    expect(opened).toEqual(['https://www.velmora.example/terms/']);
  });
});
