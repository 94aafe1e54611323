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

// Formulas are typeset when they come near the visible part of the editor: a long note holds thousands of them.
const pendingTex = new WeakMap<Element, string>();
const nearView =
  typeof IntersectionObserver === 'function'
    ? new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            if (!entry.isIntersecting) continue;
            const tex = pendingTex.get(entry.target);
            nearView!.unobserve(entry.target);
            if (tex === undefined) continue;
            pendingTex.delete(entry.target);
            entry.target.textContent = '';
            katex.render(tex, entry.target as HTMLElement, { trust: false, throwOnError: false, displayMode: false });
          }
        },
        { rootMargin: '400px' },
      )
    : null;

function inlineTex(tex: string): HTMLElement {
  if (!nearView) return renderTex(tex, false);
  const el = document.createElement('span');
  el.className = 'kvl-math';
  el.textContent = tex;
  pendingTex.set(el, tex);
  nearView.observe(el);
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
      out.push(Decoration.widget(from, () => inlineTex(tex), { side: -1, key: `m:${tex}`, ignoreSelection: true }));
      out.push(Decoration.inline(from, to, { class: 'kvl-math-source' }, { math: true }));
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
    .find(start, end, (spec) => spec.math === true)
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
