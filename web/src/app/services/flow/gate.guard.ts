import { inject } from '@angular/core';
import { CanActivateFn, Router } from '@angular/router';

import { AppFlowService } from './app-flow.service';
import { GateScreen } from './gate';

/** Opens a route only when the gate allows it; otherwise redirects to where the gate points. */
export function gateGuard(screen: GateScreen | 'app'): CanActivateFn {
  return () => {
    const gate = inject(AppFlowService).gate();
    const router = inject(Router);
    if (screen === 'app') {
      return gate === null ? true : router.parseUrl('/' + gate);
    }
    if (gate === screen) {
      return true;
    }
    return router.parseUrl(gate === null ? '/main' : '/' + gate);
  };
}
