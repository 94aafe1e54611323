// The ref index: every structured entry of the vault, with the note it lives in and that note's breadcrumb.

import { mayHoldEntries, readEntriesOfMarkdown, type EntryFields } from './entry';
import { readPairs } from './pairs';

export const UNTITLED = '(untitled)';
const MAX_DEPTH = 64;

export interface NoteLike {
  id: string;
  parent_id: string | null;
  title: string;
  content?: string | null;
}

export interface RefIndexEntry extends EntryFields {
  noteId: string;
  breadcrumb: string[];
}

/** Titles of a note's ancestors from the root down, then its own; an ancestor missing from the list reads "(untitled)". */
export function breadcrumbOf(noteId: string, notes: ReadonlyMap<string, NoteLike>): string[] {
  const note = notes.get(noteId);
  if (!note) return [UNTITLED];
  const trail = [note.title];
  const seen = new Set([noteId]);
  for (let parent = note.parent_id; parent !== null && trail.length < MAX_DEPTH; ) {
    const p = notes.get(parent);
    if (!p) {
      trail.push(UNTITLED);
      break;
    }
    if (seen.has(p.id)) break;
    seen.add(p.id);
    trail.push(p.title);
    parent = p.parent_id;
  }
  return trail.reverse();
}

export function notesById(notes: readonly NoteLike[]): Map<string, NoteLike> {
  return new Map(notes.map((n) => [n.id, n]));
}

/** The index built from the lookup list; a note that cannot be read is left out. */
export function buildRefIndex(notes: readonly NoteLike[]): RefIndexEntry[] {
  const byId = notesById(notes);
  const index: RefIndexEntry[] = [];
  for (const note of notes) {
    if (!note.content || !mayHoldEntries(note.content)) continue;
    let entries;
    try {
      entries = readEntriesOfMarkdown(note.content);
    } catch {
      continue;
    }
    const breadcrumb = breadcrumbOf(note.id, byId);
    for (const { firstBlock: _f, lastBlock: _l, start: _s, end: _e, ...fields } of entries) {
      index.push({ ...fields, noteId: note.id, breadcrumb });
    }
  }
  return index;
}

/** Entries whose alias is exactly `alias`; a blank alias finds nothing. */
export function entriesForAlias(index: readonly RefIndexEntry[], alias: string): RefIndexEntry[] {
  if (alias.trim() === '') return [];
  return index.filter((e) => e.alias === alias);
}

/** A ref chip resolves when exactly one entry carries its alias. */
export function resolveRef(index: readonly RefIndexEntry[], alias: string): RefIndexEntry | null {
  const found = entriesForAlias(index, alias);
  return found.length === 1 ? found[0] : null;
}

const ENTRY_HEADING_RE = /^#{1,6}[ \t]+(.*?)#ref\\?\[([^\]\n]*)\][ \t]*$/;

/**
 * The other entries of the vault that use `alias`, from each note's heading lines that end in "#ref[…]". The entries
 * of the current note that carry the edited entry's original alias are left out.
 */
export function aliasUsers(
  alias: string,
  notes: readonly NoteLike[],
  currentNoteId: string | null,
  originalAlias?: string,
): { name: string; breadcrumb: string[] }[] {
  if (alias === '') return [];
  const byId = notesById(notes);
  const users: { name: string; breadcrumb: string[] }[] = [];
  for (const note of notes) {
    if (!note.content || !mayHoldEntries(note.content)) continue;
    for (const line of note.content.split('\n')) {
      const m = ENTRY_HEADING_RE.exec(line);
      if (!m || readPairs(m[2]).get('alias') !== alias) continue;
      if (note.id === currentNoteId && originalAlias !== undefined && alias === originalAlias) continue;
      users.push({ name: m[1].trim() || UNTITLED, breadcrumb: breadcrumbOf(note.id, byId) });
    }
  }
  return users;
}
