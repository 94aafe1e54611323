// Long notes load into the rich editor piece by piece: the Markdown is cut where a new top-level block starts that
// nothing before it can reach into, each piece is parsed in a task of its own and appended, so the page stays
// responsive, and the parse (which grows faster than the text) runs on short texts. The pieces parse to the same
// document as the whole text; a text where that is not certain is parsed whole.
import type { Node, Schema } from '@milkdown/kit/prose/model';

// Below this size a note is parsed in one go.
export const kChunkBytes = 24 * 1024;

// A link or footnote definition reaches across the whole text: such a text is never cut.
const kDefinition = /^[ \t>*+\-\d.)]*\[[^\]\n]*\]:/m;
const kFence = /^ {0,3}(`{3,}|~{3,})/;
// HTML blocks that a blank line does not end, with what ends them.
const kOpenHtml: Array<[RegExp, RegExp]> = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:\s|>|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];
// A line after a blank line that starts a block of its own: an ATX heading, or text that starts with a letter or a
// digit and is no ordered-list marker. It ends every open list, quote and table.
const kHeading = /^#{1,6}(?:[ \t]|$)/;
const kStartsText = /^[\p{L}\p{N}]/u;
const kOrderedMarker = /^\d{1,9}[.)]/;

function startsBlock(line: string): boolean {
  return kHeading.test(line) || (kStartsText.test(line) && !kOrderedMarker.test(line));
}

/** `text` cut into pieces of about `target` characters at points where a new independent block starts. */
export function markdownChunks(text: string, target = kChunkBytes): string[] {
  if (text.length <= target || kDefinition.test(text)) return [text];
  const lines = text.split('\n');
  const chunks: string[] = [];
  let start = 0; // line index where the current piece starts
  let size = 0;
  let fence: string | null = null;
  let html: RegExp | null = null;
  let blankBefore = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence === null && html === null && blankBefore && size >= target && startsBlock(line)) {
      chunks.push(`${lines.slice(start, i).join('\n')}\n`);
      start = i;
      size = 0;
    }
    size += line.length + 1;
    if (fence !== null) {
      const closing = kFence.exec(line);
      if (closing && closing[1][0] === fence[0] && closing[1].length >= fence.length && line.trim() === closing[0].trim()) fence = null;
    } else if (html !== null) {
      if (html.test(line)) html = null;
    } else {
      const opening = kFence.exec(line);
      if (opening) fence = opening[1];
      else {
        const open = kOpenHtml.find(([begins]) => begins.test(line));
        if (open && !open[1].test(line.replace(open[0], ''))) html = open[1];
      }
    }
    blankBefore = line.trim() === '';
  }
  chunks.push(lines.slice(start).join('\n'));
  return chunks;
}

/** A turn for the page between two pieces of work. */
export const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Writes `doc` out piece by piece (a task for each), for the integrity check's word count: the pieces hold the same
 * words as the whole text, though the separators between blocks may differ; `exact` when it was written in one piece.
 */
export async function writeInPieces(
  doc: Node,
  schema: Schema,
  write: (doc: Node) => string,
  target = kChunkBytes,
): Promise<{ text: string; exact: boolean }> {
  const pieces: string[] = [];
  let nodes: Node[] = [];
  let size = 0;
  const flush = () => {
    if (nodes.length > 0) pieces.push(write(schema.topNodeType.create(null, nodes)));
    nodes = [];
    size = 0;
  };
  for (let i = 0; i < doc.childCount; i++) {
    const node = doc.child(i);
    nodes.push(node);
    size += node.nodeSize;
    if (size >= target && i + 1 < doc.childCount) {
      flush();
      await nextTask();
    }
  }
  flush();
  return { text: pieces.join('\n\n'), exact: pieces.length <= 1 };
}
