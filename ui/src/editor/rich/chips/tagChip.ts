// The tag chip: a dot and the name in the catalogue tag's colour (matched by exact name), or grey with the unknown
// style; "×" removes the chip. Hovering a chip of an unknown name shows a card that creates the tag.
import { watch } from 'vue';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import type { NodeView } from '@milkdown/kit/prose/view';
import { invoke } from '../../../frame/ipc';
import { t } from '../../../frame/i18n';
import { reportError } from '../../../frame/report';
import { catalogue, kNewTagColor, reloadTags } from '../../../tags/catalogue';
import { registerChipView, type ChipViewContext } from './bridge';
import { markedChip, redrawnView } from './draw';
import { hoverCard } from './hover';
import TagInfoCard from './TagInfoCard.vue';

export const kUnknownTagColor = '#6c7086';

/** The colour a tag chip is drawn in, and whether the catalogue knows the name. */
export function tagChipColor(name: string, tags: ReadonlyArray<{ name: string; color: string }>): { color: string; known: boolean } {
  const tag = tags.find((x) => x.name === name);
  return tag ? { color: tag.color, known: true } : { color: kUnknownTagColor, known: false };
}

function tagView({ node: first, view, getPos }: ChipViewContext): NodeView {
  let node = first;
  const name = () => node.attrs.content as string;
  const { dom, label } = markedChip('tag', name(), '●');
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'kvl-chip-remove';
  remove.textContent = '×';
  remove.title = t('chips.tag.remove');
  dom.append(remove);

  const card = hoverCard();
  let known = true;
  const draw = (next: ProseNode) => {
    node = next;
    const look = tagChipColor(name(), catalogue.value);
    known = look.known;
    dom.dataset.chipContent = name();
    label.textContent = name();
    dom.classList.toggle('kvl-chip-unknown', !known);
    dom.style.color = look.color;
    dom.style.borderColor = look.color;
    dom.style.backgroundColor = `${look.color}22`;
    if (known) card.hide();
  };
  const stopWatching = watch(catalogue, () => draw(node));

  const create = async (tagName: string) => {
    card.update({ busy: true });
    try {
      await invoke('create_tag', { name: tagName, color: kNewTagColor });
      await reloadTags();
      card.hide();
    } catch (e) {
      reportError(t('chips.tag.createFailed', { name: tagName }), e);
      card.update({ busy: false });
    }
  };
  dom.addEventListener('pointerenter', () => {
    if (known) {
      card.hide();
      return;
    }
    card.show(TagInfoCard, { name: name(), busy: false, anchor: dom, onCreate: create });
  });
  dom.addEventListener('pointerleave', () => card.leave());
  remove.addEventListener('mousedown', (e) => e.preventDefault());
  remove.addEventListener('click', (e) => {
    e.preventDefault();
    const pos = getPos();
    if (pos === undefined || !view.editable) return;
    card.hide();
    view.dispatch(view.state.tr.delete(pos, pos + node.nodeSize));
    view.focus();
  });

  return redrawnView(first, dom, draw, {
    stopEvent: (e) => remove.contains(e.target as Node),
    destroy() {
      stopWatching();
      card.hide();
    },
  });
}

registerChipView('tag', tagView);
