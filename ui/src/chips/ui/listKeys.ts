// Keyboard control of a picker's list while it is shown. The keys are taken on the way down (capture), so they reach
// the list also while the focus stays in the editor where the query is typed; Escape is the popup's own.
import { onBeforeUnmount, watch, type Ref } from 'vue';

export interface ListKeys {
  /** Arrow up (-1) or down (1). */
  move(direction: 1 | -1): void;
  /** Enter; false leaves the key to whoever has the focus. */
  pick(): boolean;
  /** Tab; false leaves the key alone. */
  tab?(): boolean;
}

export function useListKeys(visible: Ref<boolean>, keys: ListKeys): void {
  function onKey(e: KeyboardEvent): void {
    if (e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
    let taken = false;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      keys.move(e.key === 'ArrowDown' ? 1 : -1);
      taken = true;
    } else if (e.key === 'Enter' && !e.shiftKey) {
      taken = keys.pick();
    } else if (e.key === 'Tab' && !e.shiftKey && keys.tab) {
      taken = keys.tab();
    }
    if (!taken) return;
    e.preventDefault();
    e.stopPropagation();
  }
  const stop = () => document.removeEventListener('keydown', onKey, true);
  watch(
    visible,
    (now) => {
      stop();
      if (now) document.addEventListener('keydown', onKey, true);
    },
    { immediate: true },
  );
  onBeforeUnmount(stop);
}

/** The next row index in `direction`, wrapping around; -1 for an empty list. */
export function wrapIndex(active: number, count: number, direction: 1 | -1): number {
  if (count === 0) return -1;
  return (((active + direction) % count) + count) % count;
}
