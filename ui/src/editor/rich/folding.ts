// Folding in the rich editor: an arrow beside each foldable heading and list item while folding is on; a folded
// heading hides the blocks up to the next heading of its level, a folded item its nested list. Toggles go through
// plugin metadata, so they are not part of the undo history.
import type { Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, Selection, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { foldTargets, type FoldTarget, type ListItemBlock, type TopBlock } from '../foldkeys';

interface FoldState {
  enabled: boolean;
  folded: ReadonlySet<string>;
}

export const foldingKey = new PluginKey<FoldState>('kvl-folding');

const isList = (node: Node) => node.type.name === 'bullet_list' || node.type.name === 'ordered_list';

function items(list: Node): ListItemBlock[] {
  const out: ListItemBlock[] = [];
  list.forEach((item) => {
    let text = '';
    let children: ListItemBlock[] | null = null;
    item.forEach((child, _o, i) => {
      if (i === 0 && child.isTextblock) text = child.textContent;
      else if (isList(child) && children === null) children = items(child);
    });
    out.push({ text, children });
  });
  return out;
}

export function topBlocks(doc: Node): TopBlock[] {
  const out: TopBlock[] = [];
  doc.forEach((node) => {
    if (node.type.name === 'heading') out.push({ kind: 'heading', level: Number(node.attrs.level), text: node.textContent });
    else if (isList(node)) out.push({ kind: 'list', items: items(node) });
    else out.push({ kind: 'other' });
  });
  return out;
}

/** Start positions of the top-level blocks. */
function blockStarts(doc: Node): number[] {
  const starts: number[] = [];
  doc.forEach((_n, offset) => starts.push(offset));
  return starts;
}

interface Placed {
  pos: number;
  node: Node;
}

function firstList(item: Placed): Placed | null {
  let nested: Placed | null = null;
  item.node.forEach((child, offset) => {
    if (!nested && isList(child)) nested = { pos: item.pos + 1 + offset, node: child };
  });
  return nested;
}

// The item at `path` (an index per list level) inside the list at `listPos`.
export function itemAt(doc: Node, listPos: number, path: readonly number[]): Placed | null {
  let list: Placed | null = { pos: listPos, node: doc.nodeAt(listPos)! };
  let item: Placed | null = null;
  for (const index of path) {
    if (!list) return null;
    const at: Placed = list;
    item = null;
    at.node.forEach((child, offset, i) => {
      if (i === index) item = { pos: at.pos + 1 + offset, node: child };
    });
    if (!item) return null;
    list = firstList(item);
  }
  return item;
}

function arrow(key: string, folded: boolean): HTMLElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'kvl-fold-arrow';
  button.dataset.foldKey = key;
  button.textContent = folded ? '▸' : '▾';
  button.contentEditable = 'false';
  return button;
}

function decorate(state: EditorState, fold: FoldState): DecorationSet {
  if (!fold.enabled) return DecorationSet.empty;
  const doc = state.doc;
  const starts = blockStarts(doc);
  const out: Decoration[] = [];
  for (const target of foldTargets(topBlocks(doc))) {
    const folded = fold.folded.has(target.key);
    if (target.kind === 'heading') {
      const pos = starts[target.block];
      out.push(Decoration.widget(pos + 1, () => arrow(target.key, folded), { side: -1, key: `${target.key}:${folded}` }));
      if (folded) {
        for (let b = target.block + 1; b <= target.lastBlock; b++) {
          const node = doc.child(b);
          out.push(Decoration.node(starts[b], starts[b] + node.nodeSize, { class: 'kvl-fold-hidden' }, { folded: true }));
        }
      }
      continue;
    }
    const item = itemAt(doc, starts[target.block], target.itemPath);
    if (!item) continue;
    out.push(Decoration.widget(item.pos + 2, () => arrow(target.key, folded), { side: -1, key: `${target.key}:${folded}` }));
    if (folded) {
      item.node.forEach((child, offset) => {
        if (isList(child)) out.push(Decoration.node(item.pos + 1 + offset, item.pos + 1 + offset + child.nodeSize, { class: 'kvl-fold-hidden' }, { folded: true }));
      });
    }
  }
  return DecorationSet.create(doc, out);
}

export function foldKeysOf(doc: Node): string[] {
  return foldTargets(topBlocks(doc)).map((t: FoldTarget) => t.key);
}

export interface FoldingOptions {
  enabled: boolean;
  folded: readonly string[];
  onToggle(key: string, collapsed: boolean): void;
}

export function setFoldingEnabled(view: EditorView, enabled: boolean): void {
  const current = foldingKey.getState(view.state)!;
  view.dispatch(view.state.tr.setMeta(foldingKey, { enabled, folded: enabled ? current.folded : new Set() }).setMeta('addToHistory', false));
}

export function foldingPlugin(options: FoldingOptions): Plugin<FoldState> {
  return new Plugin<FoldState>({
    key: foldingKey,
    state: {
      init: () => ({ enabled: options.enabled, folded: new Set(options.folded) }),
      apply: (tr, value) => (tr.getMeta(foldingKey) as FoldState | undefined) ?? value,
    },
    // A cursor that would land inside a folded range goes to just before it.
    appendTransaction(_trs, _old, state) {
      const fold = foldingKey.getState(state)!;
      if (!fold.enabled || fold.folded.size === 0) return null;
      const head = state.selection.head;
      const hidden = decorate(state, fold).find(head, head, (spec) => spec.folded === true);
      const range = hidden.find((d) => d.from < head && head < d.to);
      if (!range) return null;
      return state.tr.setSelection(Selection.near(state.doc.resolve(range.from), -1)).setMeta('addToHistory', false);
    },
    props: {
      decorations: (state) => decorate(state, foldingKey.getState(state)!),
      handleDOMEvents: {
        mousedown(view, event) {
          const target = (event.target as Element | null)?.closest?.('.kvl-fold-arrow') as HTMLElement | null;
          if (!target?.dataset.foldKey) return false;
          event.preventDefault();
          const key = target.dataset.foldKey;
          const current = foldingKey.getState(view.state)!;
          const folded = new Set(current.folded);
          const collapsed = !folded.has(key);
          if (collapsed) folded.add(key);
          else folded.delete(key);
          view.dispatch(view.state.tr.setMeta(foldingKey, { ...current, folded }).setMeta('addToHistory', false));
          options.onToggle(key, collapsed);
          return true;
        },
      },
    },
  });
}
