// Orderings and lists of the ref and note pickers, and the preview of a mentioned note.

import { notesById, UNTITLED, type NoteLike, type RefIndexEntry } from './refindex';

/** Notes depth-first by the tree, children in list order; a note whose parent is unknown counts as a root. */
export function depthFirst<T extends NoteLike>(notes: readonly T[]): T[] {
  const ids = new Set(notes.map((n) => n.id));
  const children = new Map<string | null, T[]>();
  for (const n of notes) {
    const parent = n.parent_id !== null && ids.has(n.parent_id) ? n.parent_id : null;
    const list = children.get(parent);
    if (list) list.push(n);
    else children.set(parent, [n]);
  }
  const out: T[] = [];
  const seen = new Set<string>();
  const visit = (parent: string | null) => {
    for (const n of children.get(parent) ?? []) {
      if (seen.has(n.id)) continue;
      seen.add(n.id);
      out.push(n);
      visit(n.id);
    }
  };
  visit(null);
  return out;
}

/**
 * The note picker's lists for the current note: the same-tree list (its descendants, its siblings, its ancestors from
 * the parent up, then the other notes under the same root) and the rest.
 */
export function notePickerLists<T extends NoteLike>(notes: readonly T[], currentId: string | null): { sameTree: T[]; rest: T[] } {
  const ordered = depthFirst(notes);
  const byId = new Map(ordered.map((n) => [n.id, n]));
  const current = currentId !== null ? byId.get(currentId) : undefined;
  if (!current) return { sameTree: [], rest: ordered };
  const parentOf = (n: T) => (n.parent_id !== null && byId.has(n.parent_id) ? n.parent_id : null);
  const ancestors: T[] = [];
  for (let p = parentOf(current); p !== null && ancestors.length < 64; ) {
    const a = byId.get(p)!;
    if (a === current || ancestors.includes(a)) break;
    ancestors.push(a);
    p = parentOf(a);
  }
  const root = ancestors[ancestors.length - 1] ?? current;
  const under = (n: T, top: T) => {
    for (let p: string | null = n.id, steps = 0; p !== null && steps <= 64; steps++) {
      if (p === top.id) return true;
      p = parentOf(byId.get(p)!);
    }
    return false;
  };
  const taken = new Set<string>([current.id]);
  const take = (list: T[]) => {
    const out: T[] = [];
    for (const n of list) {
      if (taken.has(n.id)) continue;
      taken.add(n.id);
      out.push(n);
    }
    return out;
  };
  const descendants = take(ordered.filter((n) => n !== current && under(n, current)));
  const siblings = take(ordered.filter((n) => parentOf(n) === parentOf(current)));
  const up = take(ancestors);
  const sameRoot = take(ordered.filter((n) => under(n, root)));
  return { sameTree: [...descendants, ...siblings, ...up, ...sameRoot], rest: ordered.filter((n) => !taken.has(n.id)) };
}

/** Case-insensitive substring match on the title or any breadcrumb element. */
export function noteMatches(note: NoteLike, breadcrumb: readonly string[], query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return [note.title, ...breadcrumb].some((t) => t.toLowerCase().includes(q));
}

/** Ref picker: entries of the current note and its ancestors first ("this note's tree"), the others after. */
export function refPickerScopes(
  index: readonly RefIndexEntry[],
  notes: readonly NoteLike[],
  currentId: string | null,
  query: string,
): { tree: RefIndexEntry[]; outside: RefIndexEntry[] } {
  const byId = notesById(notes);
  const inTree = new Set<string>();
  for (let at = currentId, steps = 0; at !== null && steps < 64; steps++) {
    if (inTree.has(at)) break;
    inTree.add(at);
    at = byId.get(at)?.parent_id ?? null;
  }
  const q = query.trim().toLowerCase();
  const hit = (e: RefIndexEntry) => q === '' || e.alias.toLowerCase().includes(q) || e.name.toLowerCase().includes(q);
  const matching = index.filter(hit);
  return { tree: matching.filter((e) => inTree.has(e.noteId)), outside: matching.filter((e) => !inTree.has(e.noteId)) };
}

/** The group title of a picker row: the last breadcrumb element, or "(untitled)". */
export function groupTitle(breadcrumb: readonly string[]): string {
  return breadcrumb[breadcrumb.length - 1] || UNTITLED;
}

/** The first six non-blank lines of a note, without heading, list, box and quote markers or "*", "_", "~", "`". */
export function mentionPreview(content: string): string[] {
  return content
    .split('\n')
    .map((l) =>
      l
        .replace(/^\s*(?:>\s*)*(?:#{1,6}\s+)?(?:(?:[-*+]|\d+[.)])\s+)?(?:\[[ xX]\]\s*)?/, '')
        .replace(/[*_~`]/g, '')
        .trim(),
    )
    .filter((l) => l !== '')
    .slice(0, 6);
}
