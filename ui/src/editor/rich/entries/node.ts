// The structured entry as one block of the rich editor: `ref_entry`, an atom whose attributes are the entry's fields.
// Reading turns the top-level blocks of an entry (thematic break, heading ending in "#ref[…]", field lines, thematic
// break) into one `refEntry` node of the syntax tree; writing puts the entry back in its written form.
import type { Root, RootContent } from 'mdast';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { $node, $remark } from '@milkdown/kit/utils';
import { entryBlocks, readEntries, type EntryFields, type ExtraField } from '../../../chips/entry';

export const REF_ENTRY = 'ref_entry';
const MDAST_TYPE = 'refEntry';

interface RefEntryNode {
  type: typeof MDAST_TYPE;
  fields: EntryFields;
}

/** Replaces every entry among the root's blocks with one `refEntry` node. */
export function liftEntries(tree: Root): void {
  const entries = readEntries(tree);
  for (let i = entries.length - 1; i >= 0; i--) {
    const { firstBlock, lastBlock, start: _s, end: _e, ...fields } = entries[i];
    const node: RefEntryNode = { type: MDAST_TYPE, fields };
    tree.children.splice(firstBlock, lastBlock - firstBlock + 1, node as unknown as RootContent);
  }
}

export const refEntriesRemark = $remark('kvlRefEntries', () => () => (tree: unknown) => {
  liftEntries(tree as Root);
});

export function fieldsOf(node: ProseNode): EntryFields {
  const a = node.attrs;
  return {
    name: a.name,
    alias: a.alias,
    color: a.color,
    outline: a.outline,
    notes: a.notes,
    tagsText: a.tagsText,
    extraFields: (a.extraFields as ExtraField[]).map((f) => ({ ...f })),
  };
}

export function attrsOf(fields: EntryFields): Record<string, unknown> {
  return { ...fields, extraFields: fields.extraFields.map((f) => ({ label: f.label, value: f.value })) };
}

const textAttr = { default: '' };
const TEXT_FIELDS = ['name', 'alias', 'color', 'outline', 'notes', 'tagsText'] as const;

// Pasted HTML is outside input: only texts and a list of text pairs are taken from it.
function attrsFromJson(json: string): Record<string, unknown> {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    return {};
  }
  if (typeof raw !== 'object' || raw === null) return {};
  const given = raw as Record<string, unknown>;
  const attrs: Record<string, unknown> = {};
  for (const key of TEXT_FIELDS) if (typeof given[key] === 'string') attrs[key] = given[key];
  if (Array.isArray(given.extraFields)) {
    attrs.extraFields = given.extraFields
      .filter((f): f is ExtraField => typeof f?.label === 'string' && typeof f?.value === 'string')
      .map((f) => ({ label: f.label, value: f.value }));
  }
  return attrs;
}

export const refEntrySchema = $node(REF_ENTRY, () => ({
  group: 'block',
  atom: true,
  selectable: true,
  draggable: false,
  defining: true,
  isolating: true,
  attrs: {
    name: textAttr,
    alias: textAttr,
    color: textAttr,
    outline: textAttr,
    notes: textAttr,
    tagsText: textAttr,
    extraFields: { default: [] },
  },
  parseDOM: [
    {
      tag: 'div[data-kvl-ref-entry]',
      getAttrs: (dom) => attrsFromJson((dom as HTMLElement).dataset.kvlRefEntry ?? ''),
    },
  ],
  toDOM: (node) => ['div', { 'data-kvl-ref-entry': JSON.stringify(node.attrs), class: 'kvl-ref-entry' }, node.attrs.name],
  parseMarkdown: {
    match: (node) => node.type === MDAST_TYPE,
    runner: (state, node, type) => {
      state.addNode(type, attrsOf((node as unknown as RefEntryNode).fields));
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === REF_ENTRY,
    runner: (state, node) => {
      for (const block of entryBlocks(fieldsOf(node))) {
        const { type, children, value, ...props } = block as RootContent & { children?: never[]; value?: string };
        state.addNode(type, children, value, props as Record<string, never>);
      }
    },
  },
}));
