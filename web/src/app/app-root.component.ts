import { ChangeDetectionStrategy, Component, effect, inject, untracked } from '@angular/core';
import { NavigationEnd, Router, RouterOutlet } from '@angular/router';
import { filter } from 'rxjs';

import { AppFlowService } from './services/flow/app-flow.service';
import { GATE_SCREENS, GateScreen } from './services/flow/gate';

/** The router's outlet, with the URL kept on the gate. */
@Component({
  selector: 'vl-root',
  imports: [RouterOutlet],
  template: '<router-outlet />',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class AppRoot {
  private readonly router = inject(Router);
  private readonly flow = inject(AppFlowService);

  constructor() {
    effect(() => {
      const gate = this.flow.gate();
      untracked(() => this.follow(gate));
    });
    // A navigation that ends after the gate moved (a lazy screen still loading) is put right too.
    this.router.events.pipe(filter((e) => e instanceof NavigationEnd)).subscribe(() => this.follow(this.flow.gate()));
  }

  private follow(gate: GateScreen | null): void {
    const path = this.router.url.replace(/^\//, '').replace(/[?#].*$/, '');
    if (gate !== null && path !== gate) {
      void this.router.navigateByUrl('/' + gate);
    } else if (gate === null && (path === '' || (GATE_SCREENS as readonly string[]).includes(path))) {
      void this.router.navigateByUrl('/main');
    }
  }
}
