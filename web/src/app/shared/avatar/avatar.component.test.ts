import { Component, signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { AvatarComponent } from './avatar.component';

@Component({
  imports: [AvatarComponent],
  template: '<vl-avatar name="Ada Lovelace" [url]="url()" />',
})
class Host {
  readonly url = signal<string | null>('https://images.test/ada.png');
}

describe('vl-avatar', () => {
  it('shows the image, and the initials for good once it failed to load', async () => {
    const fixture = TestBed.createComponent(Host);
    await fixture.whenStable();
    const root = fixture.nativeElement as HTMLElement;
    const img = root.querySelector('img');
    expect(img?.getAttribute('alt')).toBe('');
    expect(root.querySelector('span')).toBeNull();

    img?.dispatchEvent(new Event('error'));
    await fixture.whenStable();
    expect(root.querySelector('img')).toBeNull();
    expect(root.querySelector('span[aria-hidden="true"]')?.textContent?.trim()).toBe('AL');

    fixture.componentInstance.url.set('https://images.test/other.png');
    await fixture.whenStable();
    expect(root.querySelector('img')).toBeNull();
  });
});
