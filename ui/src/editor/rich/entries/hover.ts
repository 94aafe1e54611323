// Hover cards of ref chips and entry cards: shown while the pointer is over the element, closed as soon as it leaves.
import { showChipPopup } from '../chips/bridge';
import type { RefIndexEntry } from '../../../chips/refindex';
import { catalogue } from '../../../tags/catalogue';
import RefInfoCard from './RefInfoCard.vue';

/** Shows the entries' card while the pointer is over `el`; the returned function removes the listeners and the card. */
export function hoverRefCard(el: HTMLElement, entries: () => readonly RefIndexEntry[] | null): () => void {
  let close: (() => void) | null = null;
  const hide = () => {
    close?.();
    close = null;
  };
  const show = () => {
    hide();
    const list = entries();
    if (list === null) return;
    close = showChipPopup(RefInfoCard, { anchor: el, entries: list, tags: catalogue.value });
  };
  el.addEventListener('mouseenter', show);
  el.addEventListener('mouseleave', hide);
  return () => {
    el.removeEventListener('mouseenter', show);
    el.removeEventListener('mouseleave', hide);
    hide();
  };
}
