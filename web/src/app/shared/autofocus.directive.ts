import { Directive, ElementRef, afterNextRender, inject } from '@angular/core';

// Screens put this on their heading (tabindex -1) so each new screen is announced by its title.
@Directive({ selector: '[vlAutofocus]' })
export class AutofocusDirective {
  constructor() {
    const element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
    afterNextRender(() => element.focus());
  }
}
