// The drawing of a ref chip ("@ref[alias]"): the badge and the alias, in the colour of the one entry that carries
// the alias, else in the unresolved style. Every drawing and every change of the alias looks the alias up in a
// fresh ref index; only the newest answer for the alias still shown is applied.
import type { NodeView } from '@milkdown/kit/prose/view';
import { DEFAULT_ENTRY_COLOR } from '../../../chips/entry';
import { latestOnly } from '../../../chips/lookup';
import { entriesForAlias, type RefIndexEntry } from '../../../chips/refindex';
import type { ChipViewContext } from '../chips/bridge';
import { chipElement } from '../chips/draw';
import { hoverRefCard } from './hover';
import { fetchRefIndex } from './lookup';
import { followRef } from './navigate';

function span(className: string, text = ''): HTMLSpanElement {
  const el = document.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

export function refChipView({ node }: ChipViewContext): NodeView {
  const dom = chipElement('ref', node.attrs.content as string);
  const label = span('kvl-chip-label');
  dom.append(span('kvl-chip-badge', '🔗'), label);

  let alias = node.attrs.content as string;
  let found: RefIndexEntry[] | null = null;
  const begin = latestOnly();

  const paint = () => {
    const one = found !== null && found.length === 1 ? found[0] : null;
    dom.classList.toggle('kvl-chip-unresolved', found !== null && one === null);
    dom.classList.toggle('kvl-chip-resolved', one !== null);
    const color = one ? one.color || DEFAULT_ENTRY_COLOR : '';
    dom.style.color = color;
    dom.style.borderColor = color;
  };
  const lookUp = () => {
    const current = begin();
    const asked = alias;
    fetchRefIndex().then(
      ({ index }) => {
        if (!current() || asked !== alias) return;
        found = entriesForAlias(index, asked);
        paint();
      },
      // The failure is reported by the lookup; the chip keeps its previous style.
      () => {},
    );
  };
  const draw = () => {
    label.textContent = alias;
    dom.dataset.chipContent = alias;
    dom.title = `@ref[${alias}]`;
    lookUp();
  };

  const unhover = hoverRefCard(dom, () => found ?? []);
  const follow = (e: MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    void followRef(alias);
  };
  dom.addEventListener('click', follow);
  draw();

  return {
    dom,
    update(next) {
      if (next.type !== node.type) return false;
      if (next.attrs.content !== alias) {
        alias = next.attrs.content as string;
        found = null;
        draw();
      }
      return true;
    },
    ignoreMutation: () => true,
    destroy() {
      unhover();
      dom.removeEventListener('click', follow);
      begin();
    },
  };
}
