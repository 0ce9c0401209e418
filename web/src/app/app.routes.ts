import { Routes } from '@angular/router';

import { gateGuard } from './services/flow/gate.guard';

// Each screen is its own lazily loaded chunk; a route with a `title` sets the document title.
export const appRoutes: Routes = [
  { path: '', pathMatch: 'full', redirectTo: 'loading' },
  {
    path: 'loading',
    canActivate: [gateGuard('loading')],
    loadComponent: () => import('./screens/loading/loading.page').then((m) => m.LoadingPage),
  },
  {
    path: 'sign-in',
    title: 'Sign in',
    canActivate: [gateGuard('sign-in')],
    loadComponent: () => import('./screens/sign-in/sign-in.page').then((m) => m.SignInPage),
  },
  {
    path: 'mfa-setup',
    title: 'Set up two-factor authentication',
    canActivate: [gateGuard('mfa-setup')],
    loadComponent: () => import('./screens/mfa-setup/mfa-setup.page').then((m) => m.MfaSetupPage),
  },
  {
    path: 'consent',
    title: 'Before you start',
    canActivate: [gateGuard('consent')],
    loadComponent: () => import('./screens/consent/consent.page').then((m) => m.ConsentPage),
  },
  {
    path: 'permissions',
    title: 'Permissions',
    canActivate: [gateGuard('permissions')],
    loadComponent: () => import('./screens/permissions/permissions.page').then((m) => m.PermissionsPage),
  },
  {
    path: 'main',
    canActivate: [gateGuard('app')],
    loadComponent: () => import('./screens/main/main.page').then((m) => m.MainPage),
  },
  {
    path: 'settings',
    title: 'Settings',
    canActivate: [gateGuard('app')],
    loadComponent: () => import('./screens/settings/settings.page').then((m) => m.SettingsPage),
  },
  {
    path: 'about',
    title: 'About',
    canActivate: [gateGuard('app')],
    loadComponent: () => import('./screens/about/about.page').then((m) => m.AboutPage),
  },
  { path: '**', redirectTo: 'loading' },
];
