import { ChangeDetectionStrategy, Component, inject } from '@angular/core';

import { PreferencesService } from '../../services/preferences.service';
import { TrackerService } from '../../services/tracking/tracker.service';

// A plain list until the designed screen lands.
@Component({
  selector: 'vl-permissions-page',
  template: `
    <main class="vl-screen">
      <h1>Permissions</h1>
      <ul>
        @for (item of tracker.permissions()?.items ?? []; track item.kind) {
          <li>{{ item.kind }}: {{ item.state }}</li>
        }
      </ul>
      <button class="vl-btn vl-btn--primary" type="button" [disabled]="!tracker.permissions()?.ready" (click)="done()">Continue</button>
    </main>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class PermissionsPage {
  protected readonly tracker = inject(TrackerService);
  private readonly prefs = inject(PreferencesService);

  protected done(): void {
    this.prefs.update({ permissionsOnboarded: true }).catch(() => undefined);
  }
}
