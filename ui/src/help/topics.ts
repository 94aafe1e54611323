// Help documents.
//
// One Markdown document per language: a level-1 heading starts a category; a level-2 heading starts a topic whose id
// is an HTML comment "<!-- id: {id} -->" as the very next block; level-3 headings start the topic's sections,
// recognised without case after dropping trailing colons: "what is…" (the introduction), "how to use it", "example"
// and "in short". Any other level-3 heading ends the current section, and its blocks belong to no section. The
// document is read into a syntax tree and its blocks stay tree nodes: nothing is ever turned into an HTML string.

import type { Code, List, ListItem, PhrasingContent, Root, RootContent } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';

export type SectionName = 'intro' | 'howTo' | 'example' | 'inShort';

export interface HelpTopic {
  id: string;
  category: string;
  heading: string;
  sections: Partial<Record<SectionName, RootContent[]>>;
}

const BLOCK_PARENTS = new Set(['root', 'list', 'listItem', 'blockquote']);

/** The text of a node's text-bearing parts in order; blocks are kept apart by a space. */
function plain(node: RootContent | PhrasingContent | Root): string {
  if ('value' in node && typeof node.value === 'string' && node.type !== 'html') return node.value;
  if ('children' in node) {
    const parts = (node.children as Array<RootContent | PhrasingContent>).map(plain);
    return parts.join(BLOCK_PARENTS.has(node.type) ? ' ' : '');
  }
  return '';
}

function sectionOf(heading: string): SectionName | null {
  const h = heading.trim().replace(/:+$/, '').trim().toLowerCase();
  if (h.startsWith('what is')) return 'intro';
  if (h === 'how to use it') return 'howTo';
  if (h === 'example') return 'example';
  if (h === 'in short') return 'inShort';
  return null;
}

const ID_RE = /^<!--\s*id:\s*([^\s]+)\s*-->$/;

export function parseHelp(source: string): HelpTopic[] {
  const topics: HelpTopic[] = [];
  let category = '';
  let topic: HelpTopic | null = null;
  let section: SectionName | null = null;
  const blocks = fromMarkdown(source).children;
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i];
    if (block.type === 'heading' && block.depth === 1) {
      category = plain(block).trim();
      topic = null;
      section = null;
    } else if (block.type === 'heading' && block.depth === 2) {
      const next = blocks[i + 1];
      const id = next?.type === 'html' ? ID_RE.exec(next.value.trim())?.[1] : undefined;
      if (id !== undefined) i++;
      topic = { id: id ?? '', category, heading: plain(block).trim(), sections: {} };
      topics.push(topic);
      section = null;
    } else if (block.type === 'heading' && block.depth === 3) {
      section = sectionOf(plain(block));
    } else if (topic && section) {
      (topic.sections[section] ??= []).push(block);
    }
  }
  return topics;
}

/**
 * The topic list of a language: the English topics in order, each replaced by the same-id topic of the language where
 * it has one, always with the English example.
 */
export function localizedTopics(english: readonly HelpTopic[], own: readonly HelpTopic[] | null): HelpTopic[] {
  if (!own) return [...english];
  const byId = new Map(own.filter((t) => t.id !== '').map((t) => [t.id, t]));
  return english.map((en) => {
    const t = byId.get(en.id);
    if (!t) return en;
    const sections = { ...t.sections };
    if (en.sections.example) sections.example = en.sections.example;
    else delete sections.example;
    return { ...t, sections };
  });
}

/** The "In short" text of a topic flattened, white space collapsed; null when it is missing or empty. */
export function shortHelp(topics: readonly HelpTopic[], id: string): string | null {
  const blocks = topics.find((t) => t.id === id)?.sections.inShort;
  if (!blocks) return null;
  const text = blocks.map((b) => plain(b)).join(' ').replace(/\s+/g, ' ').trim();
  return text === '' ? null : text;
}

/** Topics whose heading holds the trimmed query (any case); every topic for an empty query. */
export function searchTopics(topics: readonly HelpTopic[], query: string): HelpTopic[] {
  const q = query.trim().toLowerCase();
  return q === '' ? [...topics] : topics.filter((t) => t.heading.toLowerCase().includes(q));
}

/** Topics grouped by category, in the order categories first appear. */
export function groupByCategory(topics: readonly HelpTopic[]): Array<{ category: string; topics: HelpTopic[] }> {
  const groups = new Map<string, HelpTopic[]>();
  for (const t of topics) {
    const list = groups.get(t.category);
    if (list) list.push(t);
    else groups.set(t.category, [t]);
  }
  return [...groups].map(([category, list]) => ({ category, topics: list }));
}

/** The notes "Insert examples" makes: one per topic whose example is exactly one code block. */
export function exampleNotes(topics: readonly HelpTopic[]): Array<{ title: string; content: string }> {
  return topics
    .filter((t) => t.sections.example?.length === 1 && t.sections.example[0].type === 'code')
    .map((t) => ({ title: t.heading, content: (t.sections.example![0] as Code).value }));
}

/** What a help section shows, as a tree the panel renders node by node with text bindings. */
export type HelpInline =
  | { type: 'text'; value: string }
  | { type: 'strong' | 'emphasis'; children: HelpInline[] }
  | { type: 'code'; value: string };

export type HelpBlock =
  | { type: 'paragraph'; children: HelpInline[] }
  | { type: 'code'; value: string }
  | { type: 'list'; ordered: boolean; items: Array<HelpInline[] | HelpBlock[]> };

function inline(nodes: readonly PhrasingContent[]): HelpInline[] {
  const out: HelpInline[] = [];
  for (const n of nodes) {
    if (n.type === 'text') out.push({ type: 'text', value: n.value });
    else if (n.type === 'break') out.push({ type: 'text', value: '\n' });
    else if (n.type === 'inlineCode') out.push({ type: 'code', value: n.value });
    else if (n.type === 'strong' || n.type === 'emphasis') out.push({ type: n.type, children: inline(n.children) });
    else if ('children' in n) out.push(...inline(n.children as PhrasingContent[]));
  }
  return out;
}

function listItem(item: ListItem): HelpInline[] | HelpBlock[] {
  if (item.children.length === 1 && item.children[0].type === 'paragraph') return inline(item.children[0].children);
  return renderBlocks(item.children as RootContent[]);
}

/** Paragraphs, strong and emphasised text, inline code, code blocks and lists; every other element is left out. */
export function renderBlocks(blocks: readonly RootContent[]): HelpBlock[] {
  const out: HelpBlock[] = [];
  for (const b of blocks) {
    if (b.type === 'paragraph') out.push({ type: 'paragraph', children: inline(b.children) });
    else if (b.type === 'code') out.push({ type: 'code', value: b.value });
    else if (b.type === 'list') out.push({ type: 'list', ordered: (b as List).ordered === true, items: b.children.map(listItem) });
  }
  return out;
}
