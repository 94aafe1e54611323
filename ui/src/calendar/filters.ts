// Which calendar entries are shown: the branch scope, the four toggles and the tag filter.

import type { CalendarEntry } from './entries';

export interface Toggles {
  timed: boolean;
  tasks: boolean;
  overdue: boolean;
  allday: boolean;
}

export type TagMode = 'any' | 'all';

export interface TagFilter {
  include: string[];
  exclude: string[];
  mode: TagMode;
}

export interface TagRecord {
  name: string;
  color: string;
}

const DEFAULT_TAG_COLOR = '#cdd6f4';
const MAX_DEPTH = 64;

/** Overdue entries follow "Overdue"; the others follow "Tasks", "All-day" or "Timed" by their kind. */
export function passesToggles(entry: Pick<CalendarEntry, 'overdue' | 'kind' | 'allDay'>, toggles: Toggles): boolean {
  if (entry.overdue) return toggles.overdue;
  if (entry.kind === 'task') return toggles.tasks;
  if (entry.allDay) return toggles.allday;
  return toggles.timed;
}

/** Hidden when it carries an excluded tag; with included tags it needs all of them or one, by the mode. */
export function passesTags(entry: { tags: readonly string[] }, filter: TagFilter): boolean {
  const own = new Set(entry.tags.map((t) => t.toLowerCase()));
  if (filter.exclude.some((t) => own.has(t.toLowerCase()))) return false;
  if (filter.include.length === 0) return true;
  const has = (t: string) => own.has(t.toLowerCase());
  return filter.mode === 'all' ? filter.include.every(has) : filter.include.some(has);
}

/** The ids of a note and every note under it (each note's parents walked up at most 64 steps). */
export function branchIds(rootId: string, notes: ReadonlyArray<{ id: string; parent_id: string | null }>): Set<string> {
  const parent = new Map(notes.map((n) => [n.id, n.parent_id]));
  const ids = new Set<string>();
  for (const n of notes) {
    let at: string | null | undefined = n.id;
    for (let step = 0; at && step <= MAX_DEPTH; step++) {
      if (at === rootId) {
        ids.add(n.id);
        break;
      }
      at = parent.get(at);
    }
  }
  return ids;
}

/** The colour of the first tag whose catalogue colour is set and is not the default one. */
export function entryColor(entry: { tags: readonly string[] }, catalogue: readonly TagRecord[]): string | null {
  const colors = new Map(catalogue.map((t) => [t.name.toLowerCase(), t.color]));
  for (const tag of entry.tags) {
    const c = colors.get(tag.toLowerCase());
    if (c && c.toLowerCase() !== DEFAULT_TAG_COLOR) return c;
  }
  return null;
}

/** Next state of a tag in the popover: off → include → exclude → off. */
export function cycleTag(filter: TagFilter, tag: string): TagFilter {
  const lower = tag.toLowerCase();
  const without = (list: string[]) => list.filter((t) => t.toLowerCase() !== lower);
  if (filter.include.some((t) => t.toLowerCase() === lower)) {
    return { ...filter, include: without(filter.include), exclude: [...without(filter.exclude), tag] };
  }
  if (filter.exclude.some((t) => t.toLowerCase() === lower)) return { ...filter, exclude: without(filter.exclude) };
  return { ...filter, include: [...filter.include, tag] };
}

/** The popover's list: tags of the given entries with counts (most first, then by name), chosen tags always in. */
export function tagCounts(entries: ReadonlyArray<{ tags: readonly string[] }>, filter: TagFilter): Array<{ name: string; count: number }> {
  const counts = new Map<string, { name: string; count: number }>();
  const bump = (name: string, by: number) => {
    const key = name.toLowerCase();
    const row = counts.get(key) ?? { name, count: 0 };
    row.count += by;
    counts.set(key, row);
  };
  for (const e of entries) for (const t of e.tags) bump(t, 1);
  for (const t of [...filter.include, ...filter.exclude]) bump(t, 0);
  return [...counts.values()].sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
}

/** Chosen tags that neither the catalogue nor any entry knows are dropped. */
export function dropUnknownTags(filter: TagFilter, known: Iterable<string>): TagFilter {
  const names = new Set([...known].map((t) => t.toLowerCase()));
  const keep = (list: string[]) => list.filter((t) => names.has(t.toLowerCase()));
  return { ...filter, include: keep(filter.include), exclude: keep(filter.exclude) };
}

/** The period line's filter summary: "#a + #b" (all) or "#a or #b" (any), then "not #c", groups joined by ", ". */
export function tagFilterSummary(filter: TagFilter): string {
  const groups: string[] = [];
  if (filter.include.length > 0) groups.push(filter.include.map((t) => `#${t}`).join(filter.mode === 'all' ? ' + ' : ' or '));
  for (const t of filter.exclude) groups.push(`not #${t}`);
  return groups.join(', ');
}
