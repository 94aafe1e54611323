// Focusing a popup's first field. An anchored popup stays hidden until it has been placed, and a hidden field takes
// no focus: the field is focused once, on the popup's first "placed".
import { nextTick, type Ref } from 'vue';

/** A handler for AnchoredPopup's "placed" that focuses `field` the first time it runs. */
export function focusOncePlaced(field: Ref<HTMLElement | null>): () => void {
  let focused = false;
  return () => {
    if (focused) return;
    focused = true;
    void nextTick(() => field.value?.focus());
  };
}
