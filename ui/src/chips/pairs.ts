// Key-value contents of "#ref[…]" parameters and "@rel[…]" mentions.
//
//   pairs = pair *("|" pair),  pair = key "=" value
// Reading splits at "|" and each piece at its first "=", trims both sides, skips a piece without "=" or with an empty
// key, and lets a later key replace an earlier one. Writing puts the pairs in a fixed key order, leaves out empty
// values and joins them with "|", no spaces.

export function readPairs(content: string): Map<string, string> {
  const pairs = new Map<string, string>();
  for (const piece of content.split('|')) {
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    const key = piece.slice(0, eq).trim();
    if (key === '') continue;
    pairs.set(key, piece.slice(eq + 1).trim());
  }
  return pairs;
}

export function writePairs(keys: readonly string[], values: Record<string, string | undefined>): string {
  return keys
    .filter((key) => (values[key] ?? '') !== '')
    .map((key) => `${key}=${values[key]}`)
    .join('|');
}

/** A note mention: the mentioned note's history id, its title when the chip was made, and an optional heading. */
export interface Mention {
  id: string;
  title: string;
  heading?: string;
}

const MENTION_KEYS = ['id', 'title', 'heading'] as const;

/** Title and heading texts are cleaned before writing so they cannot break the chip: [ ] | become ( ) /. */
export function cleanMentionText(text: string): string {
  return text.replace(/\[/g, '(').replace(/\]/g, ')').replace(/\|/g, '/').trim();
}

export function readMention(content: string): Mention {
  const pairs = readPairs(content);
  const heading = pairs.get('heading');
  return { id: pairs.get('id') ?? '', title: pairs.get('title') ?? '', ...(heading ? { heading } : {}) };
}

/** The content of an "@rel" chip for a mention. */
export function writeMention(mention: Mention): string {
  return writePairs(MENTION_KEYS, {
    id: mention.id,
    title: cleanMentionText(mention.title),
    heading: mention.heading === undefined ? undefined : cleanMentionText(mention.heading),
  });
}

export interface MentionTarget {
  history_id: string;
  title: string;
  content: string;
}

export type MentionState = 'missing' | 'drifted' | 'ok';

function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** ATX heading texts of a note, whitespace collapsed. */
export function headingTexts(content: string): string[] {
  const out: string[] = [];
  for (const line of content.split('\n')) {
    const m = /^#{1,6} (.*)$/.exec(line);
    if (m) out.push(collapse(m[1]));
  }
  return out;
}

/** How a mention stands against the note list. */
export function resolveMention(
  mention: Mention,
  notes: readonly MentionTarget[],
): { state: MentionState; headingMissing: boolean; note?: MentionTarget } {
  const note = notes.find((n) => n.history_id === mention.id);
  if (!note) return { state: 'missing', headingMissing: false };
  const state = cleanMentionText(note.title) !== mention.title ? 'drifted' : 'ok';
  const headingMissing =
    mention.heading !== undefined && !headingTexts(note.content).includes(collapse(mention.heading));
  return { state, headingMissing, note };
}
