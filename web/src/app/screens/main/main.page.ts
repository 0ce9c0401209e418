import { ChangeDetectionStrategy, Component, inject } from '@angular/core';

import { SessionService } from '../../services/session/session.service';
import { TrackerService } from '../../services/tracking/tracker.service';

// The tracker's state and a way out, until the designed screen lands.
@Component({
  selector: 'vl-main-page',
  template: `
    <main class="vl-screen">
      <p data-testid="signed-in-as">{{ session.user()?.email }} · {{ session.organisation()?.name }}</p>
      <p data-testid="tracker-state">{{ tracker.state() }}</p>
      <button class="vl-btn" type="button" (click)="session.signOut()">Sign out</button>
    </main>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class MainPage {
  protected readonly session = inject(SessionService);
  protected readonly tracker = inject(TrackerService);
}
