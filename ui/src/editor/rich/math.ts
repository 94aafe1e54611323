// TeX between dollar signs in text, shown as a formula in front of its source; the source is hidden unless the
// cursor is in its paragraph. KaTeX runs without trust and never throws. Decorations are kept per text block and only
// the blocks a change touches are looked at again, so typing in a long note stays cheap.
import katex from 'katex';
import { Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import type { Node } from '@milkdown/kit/prose/model';
import { $prose } from '@milkdown/kit/utils';

const kInlineMath = /(?<![\\$])\$(?!\s)([^$\n]+?)(?<![\s\\])\$(?!\d)/g;

export function renderTex(tex: string, displayMode: boolean): HTMLElement {
  const el = document.createElement(displayMode ? 'div' : 'span');
  el.className = displayMode ? 'kvl-math-block' : 'kvl-math';
  katex.render(tex, el, { trust: false, throwOnError: false, displayMode });
  return el;
}

function blockDecorations(block: Node, start: number): Decoration[] {
  const out: Decoration[] = [];
  if (block.type.spec.code || !block.textContent.includes('$')) return out;
  block.forEach((node, offset) => {
    if (!node.isText || !node.text || node.marks.some((m) => m.type.spec.code)) return;
    for (const match of node.text.matchAll(kInlineMath)) {
      const from = start + offset + match.index;
      const to = from + match[0].length;
      const tex = match[1];
      out.push(Decoration.widget(from, () => renderTex(tex, false), { side: -1, key: `m:${tex}`, ignoreSelection: true }));
      out.push(Decoration.inline(from, to, { class: 'kvl-math-source' }));
    }
  });
  return out;
}

function allDecorations(doc: Node): DecorationSet {
  const out: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    out.push(...blockDecorations(node, pos + 1));
    return false;
  });
  return DecorationSet.create(doc, out);
}

const mathKey = new PluginKey<DecorationSet>('kvl-math');

function editingDecorations(state: EditorState, set: DecorationSet): DecorationSet {
  const { $from } = state.selection;
  if (!$from.parent.isTextblock) return set;
  const start = $from.start();
  const end = $from.end();
  const editing = set
    .find(start, end, (spec) => spec.class === 'kvl-math-source')
    .map((d) => Decoration.inline(d.from, d.to, { class: 'kvl-math-editing' }));
  return editing.length === 0 ? set : set.add(state.doc, editing);
}

export const mathPlugin = $prose(
  () =>
    new Plugin({
      key: mathKey,
      state: {
        init: (_, state) => allDecorations(state.doc),
        apply(tr, old) {
          if (!tr.docChanged) return old;
          let set = old.map(tr.mapping, tr.doc);
          tr.mapping.maps.forEach((map, i) => {
            map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
              const rest = tr.mapping.slice(i + 1);
              const from = rest.map(newStart, -1);
              const to = Math.min(rest.map(newEnd, 1), tr.doc.content.size);
              tr.doc.nodesBetween(from, to, (node, pos) => {
                if (!node.isTextblock) return true;
                set = set.remove(set.find(pos + 1, pos + 1 + node.content.size));
                set = set.add(tr.doc, blockDecorations(node, pos + 1));
                return false;
              });
            });
          });
          return set;
        },
      },
      props: { decorations: (state) => editingDecorations(state, mathKey.getState(state)!) },
    }),
);
