import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'vl-settings-page',
  template: '<main class="vl-screen"><h1>Settings</h1></main>',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class SettingsPage {}
