// Line shapes the calendar reads in a note's Markdown text, and the cleaning of a line into a title.
//
//   fence   = optional white space, then "```" or "~~~"       opens or closes a code fence
//   list    = indent, "-" | "*" | "+" | digits ".", white space, optional box "[ ]" | "[x]" | "[X]", text
//   heading = one to six "#", white space, text

import { readPairs } from '../chips/pairs';

export interface ListLine {
  type: 'list';
  indent: number;
  /** Offset where the text after the marker (and the box) starts. */
  textStart: number;
  box: { checked: boolean; at: number } | null;
  text: string;
}

export interface HeadingLine {
  type: 'heading';
  level: number;
  text: string;
}

export interface OtherLine {
  type: 'other';
}

const LIST_RE = /^([ \t]*)([-*+]|\d+\.)[ \t]+(?:(\[[ xX]\])(?:[ \t]+|$))?/;
const HEADING_RE = /^(#{1,6})[ \t]+(.*)$/;
const FENCE_RE = /^[ \t]*(```|~~~)/;

export function isFenceLine(line: string): boolean {
  return FENCE_RE.test(line);
}

export function readLine(line: string): ListLine | HeadingLine | OtherLine {
  const list = LIST_RE.exec(line);
  if (list) {
    const box = list[3] ? { checked: list[3] !== '[ ]', at: list[0].indexOf('[', list[1].length) } : null;
    return { type: 'list', indent: list[1].length, textStart: list[0].length, box, text: line.slice(list[0].length) };
  }
  const heading = HEADING_RE.exec(line);
  if (heading) return { type: 'heading', level: heading[1].length, text: heading[2] };
  return { type: 'other' };
}

/** Width of a line's leading white space, a tab counting as four spaces. */
export function indentWidth(line: string): number {
  let width = 0;
  for (const c of line) {
    if (c === ' ') width += 1;
    else if (c === '\t') width += 4;
    else break;
  }
  return width;
}

/** Calls `visit` for every line outside code fences (fence lines themselves are left out). */
export function forEachUnfencedLine(lines: readonly string[], visit: (line: string, index: number) => void): void {
  let fenced = false;
  lines.forEach((line, index) => {
    if (isFenceLine(line)) fenced = !fenced;
    else if (!fenced) visit(line, index);
  });
}

/**
 * A line as a title: markers and the box removed; "!", "+" and "=" chips removed; "#tag" chips as "#" and the name;
 * "@rel", "@atak" and "@ref" as the title field of their value (or the value); other "#" chips removed; "**" and
 * backtick spans unwrapped; white space collapsed.
 */
export function cleanLine(line: string): string {
  return line
    .replace(/^[ \t]*#{1,6}[ \t]+/, '')
    .replace(/^[ \t]*(?:[-*+]|\d+\.)[ \t]+(?:\[[ xX]\](?=[ \t]|$))?/, '')
    .replace(/[!+=][a-z]+\\?\[[^\]\n]*\]/g, '')
    .replace(/#tag\\?\[([^\]\n]*)\]/g, '#$1')
    .replace(/@(?:rel|atak|ref)\\?\[([^\]\n]*)\]/g, (_m, value: string) => readPairs(value).get('title') ?? value)
    .replace(/#[a-z]+\\?\[[^\]\n]*\]/g, '')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
}
