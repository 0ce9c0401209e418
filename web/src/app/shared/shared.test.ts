import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { AutofocusDirective } from './autofocus.directive';
import { LogoComponent } from './logo.component';

@Component({
  imports: [AutofocusDirective, LogoComponent],
  template: `
    <button>Elsewhere</button>
    <h1 tabindex="-1" vlAutofocus>Settings</h1>
    <vl-logo [height]="30" />
    <vl-logo />
  `,
})
class Host {}

describe('shared pieces', () => {
  it('moves the focus to the vlAutofocus element once it is rendered', async () => {
    const fixture = TestBed.createComponent(Host);
    document.body.append(fixture.nativeElement);
    await fixture.whenStable();
    expect(document.activeElement?.textContent).toBe('Settings');
    fixture.nativeElement.remove();
  });

  it('vl-logo shows the wordmark for the system’s scheme at the given height', async () => {
    const fixture = TestBed.createComponent(Host);
    await fixture.whenStable();
    const logos = [...(fixture.nativeElement as HTMLElement).querySelectorAll('vl-logo')];
    const read = (logo: Element) => ({
      dark: logo.querySelector('source')?.getAttribute('srcset'),
      media: logo.querySelector('source')?.getAttribute('media'),
      src: logo.querySelector('img')?.getAttribute('src'),
      alt: logo.querySelector('img')?.getAttribute('alt'),
      height: logo.querySelector('img')?.style.height,
    });
    expect(logos.map(read)).toEqual([
      { dark: 'brand/velmora-logo-white.svg', media: '(prefers-color-scheme: dark)', src: 'brand/velmora-logo.svg', alt: 'Velmora', height: '30px' },
      { dark: 'brand/velmora-logo-white.svg', media: '(prefers-color-scheme: dark)', src: 'brand/velmora-logo.svg', alt: 'Velmora', height: '28px' },
    ]);
  });
});
