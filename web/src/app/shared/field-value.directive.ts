import { Directive, ElementRef, effect, inject, input } from '@angular/core';

/**
 * A text field's value from the page: written only when the field does not hold it already.
 * Writing it back at every keystroke moves the caret, and in an email field (whose value leaves
 * out the blanks around what was typed) it rewrote what the user was typing.
 */
@Directive({ selector: 'input[vlValue]' })
export class FieldValueDirective {
  readonly vlValue = input.required<string>();

  constructor() {
    const field = inject<ElementRef<HTMLInputElement>>(ElementRef).nativeElement;
    effect(() => {
      const value = this.vlValue();
      if (field.value !== value) {
        field.value = value;
      }
    });
  }
}
