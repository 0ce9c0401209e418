import { Routes } from '@angular/router';

// Each screen is its own lazily loaded chunk; a route with a `title` sets the document title.
export const appRoutes: Routes = [
  { path: '', pathMatch: 'full', redirectTo: 'loading' },
  {
    path: 'loading',
    loadComponent: () => import('./screens/loading/loading.page').then((m) => m.LoadingPage),
  },
  { path: '**', redirectTo: 'loading' },
];
