// Chips in a Markdown syntax tree.
//
// The Markdown reader delivers text nodes with their escapes already resolved; chips are found in those text nodes
// only (paragraphs, headings, emphasis, links…), never in inline code or code blocks, which are not text nodes. A
// found chip becomes a node of its own, `chip`, which the writer puts out raw, so its brackets get no backslash;
// number, duration and plan chips are written in their normal form.

import type { Nodes, Parent, Root, Text } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { toMarkdown, type Handle, type Options as ToMarkdownOptions } from 'mdast-util-to-markdown';
import { normalContent, scanChips, writeChip, type Chip, type ChipKind } from './grammar';

export interface ChipNode {
  type: 'chip';
  kind: ChipKind;
  content: string;
  position?: Root['position'];
}

declare module 'mdast' {
  interface PhrasingContentMap {
    chip: ChipNode;
  }
  interface RootContentMap {
    chip: ChipNode;
  }
}

function splitText(node: Text): Array<Text | ChipNode> {
  const chips = scanChips(node.value);
  if (chips.length === 0) return [node];
  const out: Array<Text | ChipNode> = [];
  let at = 0;
  for (const chip of chips) {
    if (chip.start > at) out.push({ type: 'text', value: node.value.slice(at, chip.start) });
    out.push({ type: 'chip', kind: chip.kind, content: chip.content });
    at = chip.end;
  }
  if (at < node.value.length) out.push({ type: 'text', value: node.value.slice(at) });
  return out;
}

/** Replaces, in place, every chip inside the tree's text nodes by a chip node. */
export function liftChips<T extends Nodes>(tree: T): T {
  const walk = (parent: Parent) => {
    const children: Parent['children'] = [];
    for (const child of parent.children) {
      if (child.type === 'text') children.push(...(splitText(child) as Parent['children']));
      else {
        if ('children' in child) walk(child as Parent);
        children.push(child);
      }
    }
    parent.children = children;
  };
  if ('children' in tree) walk(tree as Parent);
  return tree;
}

/** Reads Markdown into a tree with its chips lifted. */
export function readMarkdown(source: string): Root {
  return liftChips(fromMarkdown(source));
}

const writeChipNode: Handle = (node) => {
  const chip = node as ChipNode;
  return writeChip(chip.kind, normalContent(chip.kind, chip.content));
};

/** Writer options that put chips out raw; other nodes follow the writer's usual rules. */
export const chipWriterOptions: ToMarkdownOptions = {
  handlers: { chip: writeChipNode },
  bullet: '*',
  rule: '*',
};

export function writeMarkdown(tree: Root, options: ToMarkdownOptions = {}): string {
  return toMarkdown(tree, {
    ...chipWriterOptions,
    ...options,
    handlers: { ...chipWriterOptions.handlers, ...options.handlers },
  });
}

/** The plain text of a node, chips in their written form. */
export function nodeText(node: Nodes): string {
  if (node.type === 'chip') return writeChip(node.kind, node.content);
  if (node.type === 'break') return '\n';
  if ('value' in node && typeof node.value === 'string' && node.type !== 'html') return node.value;
  if ('children' in node) return (node.children as Nodes[]).map(nodeText).join('');
  return '';
}

/** The plain text of a node with its lifted chips, each chip's offsets pointing into that text. */
export function textWithChips(node: Nodes): { text: string; chips: Chip[] } {
  let text = '';
  const chips: Chip[] = [];
  const walk = (n: Nodes) => {
    if (n.type === 'chip') {
      const written = writeChip(n.kind, n.content);
      chips.push({ kind: n.kind, content: n.content, start: text.length, end: text.length + written.length, escaped: false });
      text += written;
    } else if ('children' in n) (n.children as Nodes[]).forEach(walk);
    else text += nodeText(n);
  };
  walk(node);
  return { text, chips };
}
