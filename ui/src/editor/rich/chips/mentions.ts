// What a note mention's card shows about the mentioned note: where it sits in the tree and its first lines.
import type { NoteEntry } from '../../../notes/store';

const kUntitled = '(untitled)';

/** Titles of the note's ancestors from the root down, then its own ("(untitled)" for a missing or empty one). */
export function breadcrumbOf(note: NoteEntry, byId: (id: string) => NoteEntry | undefined): string[] {
  const chain: string[] = [note.title || kUntitled];
  const seen = new Set([note.id]);
  for (let parent = note.parent_id; parent !== null && !seen.has(parent); ) {
    seen.add(parent);
    const up = byId(parent);
    chain.unshift(up?.title || kUntitled);
    parent = up?.parent_id ?? null;
  }
  return chain;
}

/** The first six non-blank lines, without leading heading, list, box and quote markers and "*", "_", "~", "`". */
export function mentionPreview(content: string): string[] {
  const out: string[] = [];
  for (const line of content.split('\n')) {
    if (out.length === 6) break;
    const text = line
      .replace(/^\s*(?:(?:#{1,6}|>|[-*+]|\d{1,9}[.)])\s+)*(?:\[[ xX]\]\s+)?/, '')
      .replace(/[*_~`]/g, '')
      .trim();
    if (text !== '') out.push(text);
  }
  return out;
}
