// Branch filters in the rich editor: while they are on, a funnel beside each list item that holds a nested list;
// an active filter hides the rows it does not keep (with a badge counting them). Filter changes go through plugin
// metadata and are no edits.
import type { Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import { chipKindOf } from './chips/bridge';
import { foldTargets } from '../foldkeys';
import { hiddenRows, type FilterRow } from '../filters';
import { readFilter, type BranchFilter } from '../viewstate';
import { itemAt, topBlocks } from './folding';

interface FilterState {
  enabled: boolean;
  filters: ReadonlyMap<string, BranchFilter>;
  // Rows the user edited since the filters last changed: they stay visible, so typing never hides the row under
  // the cursor.
  kept?: readonly number[];
}

export const filteringKey = new PluginKey<FilterState>('kvl-filtering');

const isList = (node: Node) => node.type.name === 'bullet_list' || node.type.name === 'ordered_list';

interface PlacedRow {
  row: FilterRow;
  pos: number;
  node: Node;
  children: PlacedRow[];
}

// The rows of the nested list(s) of the item at `pos`.
function rowsOf(item: Node, pos: number): PlacedRow[] {
  const out: PlacedRow[] = [];
  item.forEach((child, offset) => {
    if (!isList(child)) return;
    child.forEach((row, rowOffset) => {
      const rowPos = pos + 1 + offset + 1 + rowOffset;
      const first = row.firstChild;
      const text = first?.isTextblock ? first.textContent : '';
      const tags: string[] = [];
      if (first?.isTextblock) first.forEach((n) => void (chipKindOf(n) === 'tag' && tags.push(n.attrs.content as string)));
      const children = rowsOf(row, rowPos);
      const checked = typeof row.attrs.checked === 'boolean' ? (row.attrs.checked as boolean) : null;
      out.push({
        row: { text, tags, checked, children: children.map((c) => c.row) },
        pos: rowPos,
        node: row,
        children,
      });
    });
  });
  return out;
}

export interface Branch {
  key: string;
  name: string;
  pos: number;
  rows: FilterRow[];
}

/** Every branch of the document: list items that hold a nested list. */
export function branches(doc: Node): Array<Branch & { placed: PlacedRow[] }> {
  const starts: number[] = [];
  doc.forEach((_n, offset) => starts.push(offset));
  const out: Array<Branch & { placed: PlacedRow[] }> = [];
  for (const target of foldTargets(topBlocks(doc))) {
    if (target.kind !== 'item') continue;
    const item = itemAt(doc, starts[target.block], target.itemPath);
    if (!item) continue;
    const placed = rowsOf(item.node, item.pos);
    out.push({ key: target.key, name: target.text, pos: item.pos, rows: placed.map((p) => p.row), placed });
  }
  return out;
}

function funnel(key: string, active: boolean, hidden: number): HTMLElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'kvl-filter-funnel';
  button.dataset.branchKey = key;
  if (active) button.dataset.active = 'true';
  button.contentEditable = 'false';
  button.textContent = '▼';
  if (hidden > 0) {
    const badge = document.createElement('span');
    badge.className = 'kvl-filter-badge';
    badge.textContent = String(hidden);
    button.append(badge);
  }
  return button;
}

function decorate(state: EditorState, value: FilterState): DecorationSet {
  if (!value.enabled) return DecorationSet.empty;
  const out: Decoration[] = [];
  for (const branch of branches(state.doc)) {
    const filter = value.filters.get(branch.key);
    let count = 0;
    if (filter) {
      const placedAt = (path: number[]) => {
        let list = branch.placed;
        let row: PlacedRow | undefined;
        for (const i of path) {
          row = list[i];
          list = row?.children ?? [];
        }
        return row;
      };
      const keep = (path: number[]) => {
        const row = placedAt(path);
        return !!row && (value.kept ?? []).some((at) => at >= row.pos && at < row.pos + row.node.nodeSize);
      };
      for (const path of hiddenRows(branch.rows, filter, keep)) {
        const row = placedAt(path);
        if (!row) continue;
        count += 1;
        out.push(Decoration.node(row.pos, row.pos + row.node.nodeSize, { class: 'kvl-filter-hidden' }, { filtered: true }));
      }
    }
    out.push(Decoration.widget(branch.pos + 2, () => funnel(branch.key, !!filter, count), { side: -1, key: `f:${branch.key}:${!!filter}:${count}` }));
  }
  return DecorationSet.create(state.doc, out);
}

/** The document ranges of the rows the filters hide, in document order; a hidden row's own rows lie inside it. */
export function hiddenRowRanges(state: EditorState): Array<{ from: number; to: number }> {
  const value = filteringKey.getState(state);
  if (!value?.enabled || value.filters.size === 0) return [];
  return decorate(state, value)
    .find(undefined, undefined, (spec) => spec.filtered === true)
    .map((d) => ({ from: d.from, to: d.to }))
    .sort((a, b) => a.from - b.from);
}

export interface FilteringOptions {
  enabled: boolean;
  filters: Record<string, unknown>;
  onOpen(key: string, anchor: HTMLElement): void;
}

export function setFilter(view: EditorView, key: string, filter: BranchFilter | null): void {
  const current = filteringKey.getState(view.state)!;
  const filters = new Map(current.filters);
  if (filter) filters.set(key, filter);
  else filters.delete(key);
  view.dispatch(view.state.tr.setMeta(filteringKey, { enabled: current.enabled, filters }).setMeta('addToHistory', false));
}

/** Keeps the rows holding `pos` visible until the filters change (find's current match). */
export function keepRowVisible(view: EditorView, pos: number): void {
  const current = filteringKey.getState(view.state)!;
  if (!current.enabled || current.filters.size === 0) return;
  const $pos = view.state.doc.resolve(pos);
  const rows: number[] = [];
  for (let d = $pos.depth; d > 0; d--) if ($pos.node(d).type.name === 'list_item') rows.push($pos.before(d) + 1);
  if (rows.length === 0) return;
  view.dispatch(view.state.tr.setMeta(filteringKey, { ...current, kept: [...(current.kept ?? []), ...rows] }).setMeta('addToHistory', false));
}

export function setFiltersEnabled(view: EditorView, enabled: boolean): void {
  const current = filteringKey.getState(view.state)!;
  view.dispatch(view.state.tr.setMeta(filteringKey, { enabled, filters: enabled ? current.filters : new Map() }).setMeta('addToHistory', false));
}

export function filteringPlugin(options: FilteringOptions): Plugin<FilterState> {
  return new Plugin<FilterState>({
    key: filteringKey,
    state: {
      init: () => ({
        enabled: options.enabled,
        filters: new Map(Object.entries(options.filters).map(([k, v]) => [k, readFilter(v)])),
      }),
      apply(tr, value) {
        const next = tr.getMeta(filteringKey) as FilterState | undefined;
        if (next) return next.kept ? next : { ...next, kept: [] };
        if (!tr.docChanged || !value.enabled || value.filters.size === 0) return value;
        const kept = (value.kept ?? []).map((at) => tr.mapping.map(at));
        const $head = tr.selection.$head;
        for (let d = $head.depth; d > 0; d--) if ($head.node(d).type.name === 'list_item') kept.push($head.before(d) + 1);
        return { ...value, kept };
      },
    },
    props: {
      decorations: (state) => decorate(state, filteringKey.getState(state)!),
      handleDOMEvents: {
        mousedown(_view, event) {
          const target = (event.target as Element | null)?.closest?.('.kvl-filter-funnel') as HTMLElement | null;
          if (!target?.dataset.branchKey) return false;
          event.preventDefault();
          options.onOpen(target.dataset.branchKey, target);
          return true;
        },
      },
    },
  });
}
