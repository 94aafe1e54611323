// Structured entries.
//
// Written form, each item a Markdown block of its own:
//   ***
//   ### {name} #ref[alias=…|color=…]          the parameters raw, empty ones left out
//   \*\*Outline:\*\* {outline}                 each line only when its value is not empty; the label is ordinary
//   \*\*Notes:\*\* {notes}                     text, so its asterisks are escaped; a blank line in the notes
//   \*\*Tags:\*\* {tagsText}                   starts a paragraph of its own; the tags are written raw
//   \*\*{label}:\*\* {value}                   every extra field whose label or value is not empty
//   ***
// Reading walks the top-level blocks: a thematic break, the next thematic break, and between them a first heading
// whose text ends in "#ref[…]" make an entry; otherwise the scan moves on one block (the second break may open an
// entry). After the heading, a paragraph whose text reads "**label:** value" is a field line: "outline", "notes"
// and "tags" (any case) set that field and make it current, any other label adds an extra field; a paragraph that
// is no field line continues the current field after a blank line. Other blocks are not part of the entry.

import type { Heading, Paragraph, PhrasingContent, Root, RootContent } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { nodeText } from './markdown';
import { readPairs, writePairs } from './pairs';

export const DEFAULT_ENTRY_COLOR = '#89b4fa';
export const RESERVED_FIELD_NAMES = ['Outline', 'Notes', 'Tags', 'Name', 'Alias'] as const;

export interface ExtraField {
  label: string;
  value: string;
}

export interface EntryFields {
  name: string;
  alias: string;
  color: string;
  outline: string;
  notes: string;
  tagsText: string;
  extraFields: ExtraField[];
}

export interface ReadEntry extends EntryFields {
  /** Index of the opening and closing breaks among the root's children. */
  firstBlock: number;
  lastBlock: number;
  /** Source offsets of the whole entry, end exclusive. */
  start: number;
  end: number;
}

export function isReservedFieldName(label: string): boolean {
  const l = label.trim().toLowerCase();
  return RESERVED_FIELD_NAMES.some((r) => r.toLowerCase() === l);
}

/** The alias that follows a name: "" for none, "S." for one word, first and last initials for several. */
export function aliasFromName(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return '';
  const initial = (w: string) => `${[...w][0].toUpperCase()}.`;
  return words.length === 1 ? initial(words[0]) : initial(words[0]) + initial(words[words.length - 1]);
}

const PARAMETER_KEYS = ['alias', 'color'] as const;

export function writeEntryParameters(fields: Pick<EntryFields, 'alias' | 'color'>): string {
  return `#ref[${writePairs(PARAMETER_KEYS, { alias: fields.alias.trim(), color: fields.color.trim() })}]`;
}

function raw(value: string): PhrasingContent {
  // An html node is written as it stands: the writer adds no escapes to it.
  return { type: 'html', value };
}

function fieldParagraphs(label: string, value: string, rawValue = false): Paragraph[] {
  const [first, ...rest] = value.split(/\n[ \t]*\n/);
  const head: PhrasingContent[] = rawValue
    ? [{ type: 'text', value: `**${label}:** ` }, raw(first)]
    : [{ type: 'text', value: `**${label}:** ${first}` }];
  return [
    { type: 'paragraph', children: head },
    ...rest.filter((p) => p.trim() !== '').map((p): Paragraph => ({ type: 'paragraph', children: [{ type: 'text', value: p }] })),
  ];
}

/** The blocks of an entry in its written form. */
export function entryBlocks(fields: EntryFields): RootContent[] {
  const name = fields.name.trim();
  const heading: Heading = {
    type: 'heading',
    depth: 3,
    children: [
      ...(name !== '' ? [{ type: 'text', value: `${name} ` } as PhrasingContent] : []),
      raw(writeEntryParameters(fields)),
    ],
  };
  const blocks: RootContent[] = [{ type: 'thematicBreak' }, heading];
  if (fields.outline.trim() !== '') blocks.push(...fieldParagraphs('Outline', fields.outline.trim()));
  if (fields.notes.trim() !== '') blocks.push(...fieldParagraphs('Notes', fields.notes.trim()));
  if (fields.tagsText.trim() !== '') blocks.push(...fieldParagraphs('Tags', fields.tagsText.trim(), true));
  for (const f of fields.extraFields) {
    if (f.label.trim() === '' && f.value.trim() === '') continue;
    blocks.push(...fieldParagraphs(f.label.trim(), f.value.trim()));
  }
  blocks.push({ type: 'thematicBreak' });
  return blocks;
}

const PARAMETERS_RE = /#ref\[([^\]]*)\]\s*$/;
const FIELD_RE = /^\*\*([^:*]+):\*\*\s*([\s\S]*)$/;

type FieldKey = 'outline' | 'notes' | 'tagsText';
const NAMED_FIELDS: Record<string, FieldKey> = { outline: 'outline', notes: 'notes', tags: 'tagsText' };

function readEntryBlocks(blocks: RootContent[], heading: Heading, headingText: string): EntryFields {
  const m = PARAMETERS_RE.exec(headingText)!;
  const pairs = readPairs(m[1]);
  const entry: EntryFields = {
    name: headingText.slice(0, m.index).trim(),
    alias: pairs.get('alias') ?? '',
    color: pairs.get('color') ?? '',
    outline: '',
    notes: '',
    tagsText: '',
    extraFields: [],
  };
  let current: FieldKey | null = null;
  for (const block of blocks.slice(blocks.indexOf(heading) + 1)) {
    if (block.type !== 'paragraph') continue;
    const text = nodeText(block);
    const field = FIELD_RE.exec(text);
    if (field) {
      const key = NAMED_FIELDS[field[1].trim().toLowerCase()];
      if (key) {
        entry[key] = field[2].trim();
        current = key;
      } else {
        entry.extraFields.push({ label: field[1].trim(), value: field[2].trim() });
        current = null;
      }
    } else if (current !== null && text.trim() !== '') {
      entry[current] += `\n\n${text}`;
    }
  }
  return entry;
}

/** The entries of a parsed note, in order. */
export function readEntries(tree: Root): ReadEntry[] {
  const blocks = tree.children;
  const entries: ReadEntry[] = [];
  for (let i = 0; i < blocks.length; i++) {
    if (blocks[i].type !== 'thematicBreak') continue;
    const j = blocks.findIndex((b, k) => k > i && b.type === 'thematicBreak');
    if (j < 0) break;
    const inner = blocks.slice(i + 1, j);
    const heading = inner.find((b): b is Heading => b.type === 'heading');
    const headingText = heading ? nodeText(heading) : '';
    if (!heading || !PARAMETERS_RE.test(headingText)) continue;
    entries.push({
      ...readEntryBlocks(inner, heading, headingText),
      firstBlock: i,
      lastBlock: j,
      start: blocks[i].position?.start.offset ?? 0,
      end: blocks[j].position?.end.offset ?? 0,
    });
    i = j;
  }
  return entries;
}

/** True when a note's text may hold an entry (also the escaped form an older writer produced). */
export function mayHoldEntries(content: string): boolean {
  return content.includes('#ref[') || content.includes('#ref\\[');
}

export function readEntriesOfMarkdown(source: string): ReadEntry[] {
  return readEntries(fromMarkdown(source));
}

export type TemplateFieldsResult = { ok: true; fields: string[] } | { ok: false; reserved: string };

/** Field names typed as a comma-separated list: trimmed, empty pieces dropped, reserved names refused. */
export function readTemplateFields(text: string): TemplateFieldsResult {
  const fields = text
    .split(',')
    .map((f) => f.trim())
    .filter((f) => f !== '');
  const reserved = fields.find(isReservedFieldName);
  return reserved !== undefined ? { ok: false, reserved } : { ok: true, fields };
}
