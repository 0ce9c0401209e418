import { Type } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { provideRouter } from '@angular/router';

import { fakeCore } from '../../testing/fake-core';
import { world } from '../../testing/signed-in';
import { AppContextService } from '../services/api/app-context.service';
import { DesktopEnvironment, PRODUCTION_ENVIRONMENT } from '../services/api/desktop-environment';
import { AboutPage } from './about/about.page';
import { SignInPage } from './sign-in/sign-in.page';

async function render(environment: DesktopEnvironment) {
  TestBed.configureTestingModule({ providers: [provideRouter([]), { provide: DesktopEnvironment, useValue: environment }] });
  world(fakeCore());
  await TestBed.inject(AppContextService).load();
  const read = async (page: Type<unknown>, selector: string) => {
    const fixture = TestBed.createComponent(page);
    await fixture.whenStable();
    return [...(fixture.nativeElement as HTMLElement).querySelectorAll(selector)].map((e) => e.textContent!.trim());
  };
  return { signIn: await read(SignInPage, '.si__version'), about: await read(AboutPage, '.vl-badge') };
}

describe('the build environment on the sign-in and about screens', () => {
  it('a build for another environment names it after the version and in a badge', async () => {
    const staging = { ...PRODUCTION_ENVIRONMENT, name: 'staging', production: false };
    expect(await render(staging)).toEqual({ signIn: ['Version 2.0.4 · staging'], about: ['staging'] });
  });

  it('the production build shows the version alone', async () => {
    expect(await render(PRODUCTION_ENVIRONMENT)).toEqual({ signIn: ['Version 2.0.4'], about: [] });
  });
});
