import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';

import { ConsentService } from '../../services/session/consent.service';

// A plain agreement until the designed screen lands.
@Component({
  selector: 'vl-consent-page',
  template: `
    <main class="vl-screen">
      <h1>Before you start</h1>
      @if (consent.current(); as current) {
        <p>Tracking notice version {{ current.version }}</p>
      }
      @if (failure(); as text) {
        <p role="alert">{{ text }}</p>
      }
      <button class="vl-btn vl-btn--primary" type="button" [disabled]="busy()" (click)="agree()">I agree</button>
    </main>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class ConsentPage {
  protected readonly consent = inject(ConsentService);
  protected readonly busy = signal(false);
  protected readonly failure = signal<string | null>(null);

  constructor() {
    if (!this.consent.current()) {
      void this.consent.load();
    }
  }

  protected async agree(): Promise<void> {
    this.busy.set(true);
    this.failure.set(null);
    try {
      await this.consent.accept();
    } catch (error) {
      this.failure.set(error instanceof Error ? error.message : 'Something went wrong. Try again.');
    } finally {
      this.busy.set(false);
    }
  }
}
