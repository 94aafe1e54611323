// The entry card: how a structured entry shows in the rich editor. Badge, name, alias in parentheses, the outline as
// headline and the tags as chips coloured from the catalogue, framed and written in the entry's colour. Hovering
// shows the entry's card; a click opens the entry form to edit it.
import { $view } from '@milkdown/kit/utils';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { DEFAULT_ENTRY_COLOR } from '../../../chips/entry';
import { breadcrumbOf, notesById } from '../../../chips/refindex';
import { useNotes } from '../../../notes/store';
import { saveRoutine } from '../../session';
import { catalogue } from '../../../tags/catalogue';
import { runAction } from '../chips/bridge';
import { hoverRefCard } from './hover';
import { entryTags } from './lookup';
import { fieldsOf, refEntrySchema } from './node';

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text = ''): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  e.textContent = text;
  return e;
}

function drawCard(dom: HTMLElement, node: ProseNode): void {
  const fields = fieldsOf(node);
  const color = fields.color || DEFAULT_ENTRY_COLOR;
  dom.style.borderColor = color;
  dom.style.color = color;
  const head = el('div', 'kvl-ref-entry-head');
  head.append(el('span', 'kvl-ref-entry-badge', '🔗'), el('span', 'kvl-ref-entry-name', fields.name));
  if (fields.alias !== '') head.append(el('span', 'kvl-ref-entry-alias', `(${fields.alias})`));
  const parts: HTMLElement[] = [head];
  if (fields.outline !== '') parts.push(el('div', 'kvl-ref-entry-outline', fields.outline));
  const tags = entryTags(fields.tagsText, catalogue.value);
  if (tags.length > 0) {
    const row = el('div', 'kvl-ref-entry-tags');
    for (const tag of tags) {
      const chip = el('span', 'kvl-ref-entry-tag');
      const dot = el('span', 'kvl-dot');
      dot.style.backgroundColor = tag.color;
      chip.style.color = tag.color;
      chip.style.borderColor = tag.color;
      chip.append(dot, document.createTextNode(tag.name));
      row.append(chip);
    }
    parts.push(row);
  }
  dom.replaceChildren(...parts);
}

export const refEntryView = $view(refEntrySchema, () => (initial, view, getPos) => {
  let node = initial;
  const dom = el('div', 'kvl-ref-entry');
  dom.contentEditable = 'false';
  dom.dataset.test = 'ref-entry';
  drawCard(dom, node);

  const unhover = hoverRefCard(dom, () => {
    const notes = useNotes().entries.value;
    const noteId = saveRoutine.open.value?.id ?? '';
    return [{ ...fieldsOf(node), noteId, breadcrumb: breadcrumbOf(noteId, notesById(notes)) }];
  });
  const edit = (e: MouseEvent) => {
    const pos = getPos();
    if (e.button !== 0 || pos === undefined || !view.editable) return;
    e.preventDefault();
    const box = dom.getBoundingClientRect();
    runAction('edit:ref-entry', {
      view,
      from: pos,
      to: pos + node.nodeSize,
      trigger: null,
      anchor: { left: box.left, top: box.top, width: box.width, height: box.height },
      inList: false,
    });
  };
  dom.addEventListener('click', edit);

  return {
    dom,
    update(next) {
      if (next.type !== node.type) return false;
      node = next;
      drawCard(dom, node);
      return true;
    },
    ignoreMutation: () => true,
    stopEvent: (e) => e.type === 'click',
    destroy() {
      unhover();
      dom.removeEventListener('click', edit);
    },
  };
});
