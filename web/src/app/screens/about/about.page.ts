import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'vl-about-page',
  template: '<main class="vl-screen"><h1>About</h1></main>',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class AboutPage {}
