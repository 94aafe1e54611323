// Snippet boxes in the Markdown tree.
//
//   written: a paragraph "::: snippet", the box's blocks, a paragraph ":::"
// Reading splits top-level paragraphs into lines; a marker line (only text on it) becomes a paragraph of its own.
// An open marker starts a box and the blocks up to the next close marker are its content (an open marker inside a
// box stays a paragraph in it); an open marker never closed and a close marker without a box stay paragraphs; a box
// without content gets one empty paragraph.
import type { Paragraph, Parent, PhrasingContent, Root, RootContent, Text } from 'mdast';
import { isSnippetClose, isSnippetOpen } from '../../../chips/snippet';

export interface SnippetNode extends Parent {
  type: 'snippet';
  children: RootContent[];
}

declare module 'mdast' {
  interface RootContentMap {
    snippet: SnippetNode;
  }
}

export const kOpenMarker = '::: snippet';
export const kCloseMarker = ':::';

// A line of a paragraph, with what ended the line before it: a line break in the text, or a break node (the
// editor's reader turns soft line breaks into inline break nodes).
interface Line {
  nodes: PhrasingContent[];
  separator: PhrasingContent | null;
}

function lines(paragraph: Paragraph): Line[] {
  const out: Line[] = [{ nodes: [], separator: null }];
  for (const child of paragraph.children) {
    if (child.type === 'break') {
      out.push({ nodes: [], separator: child });
      continue;
    }
    if (child.type !== 'text' || !child.value.includes('\n')) {
      out[out.length - 1].nodes.push(child);
      continue;
    }
    child.value.split('\n').forEach((piece, i) => {
      if (i > 0) out.push({ nodes: [], separator: { type: 'text', value: '\n' } });
      if (piece !== '') out[out.length - 1].nodes.push({ type: 'text', value: piece });
    });
  }
  return out;
}

function markerOf(line: Line): 'open' | 'close' | null {
  if (!line.nodes.every((n) => n.type === 'text')) return null;
  const text = line.nodes.map((n) => (n as Text).value).join('');
  if (isSnippetOpen(text)) return 'open';
  if (isSnippetClose(text)) return 'close';
  return null;
}

function paragraphOf(group: Line[]): Paragraph {
  const children: PhrasingContent[] = [];
  group.forEach((line, i) => {
    if (i > 0 && line.separator) children.push(line.separator);
    children.push(...line.nodes);
  });
  // Neighbouring text pieces join again, as the reader gave them.
  const merged: PhrasingContent[] = [];
  for (const child of children) {
    const last = merged[merged.length - 1];
    if (child.type === 'text' && last?.type === 'text') merged[merged.length - 1] = { type: 'text', value: last.value + child.value };
    else merged.push(child);
  }
  return { type: 'paragraph', children: merged };
}

type Piece = { block: RootContent; marker: 'open' | 'close' | null };

// A paragraph with marker lines among others becomes paragraphs split around them.
function splitParagraph(paragraph: Paragraph): Piece[] {
  const all = lines(paragraph);
  if (!all.some((l) => markerOf(l) !== null)) return [{ block: paragraph, marker: null }];
  const pieces: Piece[] = [];
  let group: Line[] = [];
  const flush = () => {
    if (group.length > 0) pieces.push({ block: paragraphOf(group), marker: null });
    group = [];
  };
  for (const line of all) {
    const marker = markerOf(line);
    if (marker === null) {
      group.push(line);
      continue;
    }
    flush();
    pieces.push({ block: paragraphOf([line]), marker });
  }
  flush();
  return pieces;
}

/** Gathers the snippet boxes of a tree's top level, in place. */
export function liftSnippets(tree: Root): Root {
  const pieces = tree.children.flatMap((child) =>
    child.type === 'paragraph' ? splitParagraph(child) : [{ block: child, marker: null } as Piece],
  );
  const out: RootContent[] = [];
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i];
    const close = piece.marker === 'open' ? pieces.findIndex((p, j) => j > i && p.marker === 'close') : -1;
    if (close < 0) {
      out.push(piece.block);
      continue;
    }
    const content = pieces.slice(i + 1, close).map((p) => p.block);
    out.push({ type: 'snippet', children: content.length > 0 ? content : [{ type: 'paragraph', children: [] }] });
    i = close;
  }
  tree.children = out;
  return tree;
}
