// Branch filters: which rows under a list item stay visible, and the timers that store each branch's filter.
//
// A row is a list item under the branch, at any depth. A row matches when it carries none of the `not` tags; when
// `tags` is not empty, all of them (match "all") or at least one (match "any"); when `boxes` is "open" it is not a
// checked task, when "done" not an unchecked one (rows without a box pass); and when `text` is not blank its first
// paragraph contains the trimmed text, case-insensitively. A row stays when it matches or a row below it stays.
import type { BranchFilter } from './viewstate';

export interface FilterRow {
  text: string;
  tags: readonly string[];
  checked: boolean | null; // null: no task box
  children: FilterRow[];
}

export function rowMatches(row: FilterRow, filter: BranchFilter): boolean {
  const tags = new Set(row.tags.map((t) => t.toLowerCase()));
  if (filter.not.some((t) => tags.has(t.toLowerCase()))) return false;
  if (filter.tags.length > 0) {
    const has = (t: string) => tags.has(t.toLowerCase());
    if (filter.match === 'all' ? !filter.tags.every(has) : !filter.tags.some(has)) return false;
  }
  if (filter.boxes === 'open' && row.checked === true) return false;
  if (filter.boxes === 'done' && row.checked === false) return false;
  const text = filter.text.trim().toLowerCase();
  return text === '' || row.text.toLowerCase().includes(text);
}

/**
 * The rows a filter hides, as paths of child indexes below the branch; a hidden row hides everything under it, so
 * its descendants are not listed. Rows in `keep` (being edited) stay visible.
 */
export function hiddenRows(rows: readonly FilterRow[], filter: BranchFilter, keep: (path: number[]) => boolean = () => false): number[][] {
  const hidden: number[][] = [];
  const visit = (list: readonly FilterRow[], prefix: number[]): boolean => {
    let anyVisible = false;
    list.forEach((row, i) => {
      const path = [...prefix, i];
      const before = hidden.length;
      const childVisible = visit(row.children, path);
      const stays = childVisible || rowMatches(row, filter) || keep(path);
      if (!stays) {
        hidden.length = before;
        hidden.push(path);
      } else anyVisible = true;
    });
    return anyVisible;
  };
  visit(rows, []);
  return hidden;
}

/** Tags in a branch's rows with their counts: most first, then by name. */
export function branchTags(rows: readonly FilterRow[]): Array<{ tag: string; count: number }> {
  const counts = new Map<string, number>();
  const walk = (list: readonly FilterRow[]) => {
    for (const row of list) {
      for (const tag of row.tags) counts.set(tag, (counts.get(tag) ?? 0) + 1);
      walk(row.children);
    }
  };
  walk(rows);
  return [...counts].map(([tag, count]) => ({ tag, count })).sort((a, b) => b.count - a.count || (a.tag < b.tag ? -1 : a.tag > b.tag ? 1 : 0));
}

export const kFilterSaveMs = 500;

type Send = (noteId: string, key: string, filter: BranchFilter | null) => void;

/**
 * One timer per branch with a pending change. The note id is taken when the change is made, so a change followed by
 * opening another note is still stored on the note it was made in; timers outlive the editor instance.
 */
export function createFilterTimers(send: Send) {
  const timers = new Map<string, { timer: ReturnType<typeof setTimeout>; noteId: string; key: string; filter: BranchFilter | null }>();
  return {
    change(noteId: string, key: string, filter: BranchFilter | null) {
      const id = `${noteId}\u0000${key}`;
      const pending = timers.get(id);
      if (pending) clearTimeout(pending.timer);
      const timer = setTimeout(() => {
        timers.delete(id);
        send(noteId, key, filter);
      }, kFilterSaveMs);
      timers.set(id, { timer, noteId, key, filter });
    },
  };
}
