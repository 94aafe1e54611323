// Scans and repairs of chip tokens in stored note text.
//
// Code is left alone by both: a fenced block opens at a line whose first non-blank characters are three or more
// backticks or tildes and closes at a line starting (after blanks) with a fence of the same character at least as
// long; inline code is a run of backticks up to the next occurrence of the same run on the same line.
//   escaped token = sigil "\[" content "]"   (content without "]"), repaired to sigil "[" content "]" with the
//                   backslash dropped before every ASCII punctuation character of the content
//   old chip      = "@deadline" | "@status" | "@num" | "@sum" followed by "[" or "\[", renamed to
//                   "!deadline", "!status", "+num", "=sum"

export type Range = [number, number];

/** The code regions of a text, in order, end exclusive. */
export function codeRanges(text: string): Range[] {
  const ranges: Range[] = [];
  let offset = 0;
  let fence: { char: string; length: number; start: number } | null = null;
  for (const line of text.split('\n')) {
    const end = offset + line.length;
    const marker = /^[ \t]*(`{3,}|~{3,})/.exec(line);
    if (fence) {
      if (marker && marker[1][0] === fence.char && marker[1].length >= fence.length) {
        ranges.push([fence.start, end]);
        fence = null;
      }
    } else if (marker) {
      fence = { char: marker[1][0], length: marker[1].length, start: offset };
    } else {
      for (let i = 0; i < line.length; ) {
        if (line[i] !== '`') {
          i++;
          continue;
        }
        let j = i;
        while (line[j] === '`') j++;
        const run = line.slice(i, j);
        const close = line.indexOf(run, j);
        if (close < 0) {
          i = j;
          continue;
        }
        ranges.push([offset + i, offset + close + run.length]);
        i = close + run.length;
      }
    }
    offset = end + 1;
  }
  if (fence) ranges.push([fence.start, text.length]);
  return ranges;
}

function outsideCode(ranges: readonly Range[], start: number, end: number): boolean {
  return !ranges.some(([s, e]) => start < e && end > s);
}

const ESCAPED_RE = /(#tag|\+num|=sum|\+tnum|=tsum|=plan|!deadline|@ref|@secret|@rel|#ref|!status)\\\[([^\]]*)\]/g;
const OLD_RE = /@(deadline|status|num|sum)(?=\\?\[)/g;
const NEW_SIGIL: Record<string, string> = { deadline: '!deadline', status: '!status', num: '+num', sum: '=sum' };

function rewriteOutsideCode(text: string, re: RegExp, replace: (m: RegExpExecArray) => string): { text: string; count: number } {
  const code = codeRanges(text);
  let out = '';
  let at = 0;
  let count = 0;
  for (const m of text.matchAll(re)) {
    const start = m.index;
    const end = start + m[0].length;
    if (!outsideCode(code, start, end)) continue;
    out += text.slice(at, start) + replace(m as RegExpExecArray);
    at = end;
    count += 1;
  }
  return { text: out + text.slice(at), count };
}

export function repairEscapedTokens(text: string): { text: string; count: number } {
  return rewriteOutsideCode(text, ESCAPED_RE, (m) => `${m[1]}[${m[2].replace(/\\([!-/:-@[-`{-~])/g, '$1')}]`);
}

export function repairOldChips(text: string): { text: string; count: number } {
  return rewriteOutsideCode(text, OLD_RE, (m) => NEW_SIGIL[m[1]]);
}

export interface ScanResult {
  noteIds: string[];
  tokenCount: number;
}

/** The notes with at least one match of a repair, and the number of matches. */
export function scanNotes(
  notes: ReadonlyArray<{ id: string; content: string }>,
  repair: (text: string) => { count: number },
): ScanResult {
  const result: ScanResult = { noteIds: [], tokenCount: 0 };
  for (const n of notes) {
    const { count } = repair(n.content);
    if (count === 0) continue;
    result.noteIds.push(n.id);
    result.tokenCount += count;
  }
  return result;
}

export const KNOWN_PROBLEMS = ['meta-unreadable', 'meta-malformed', 'body-unreadable', 'body-missing', 'body-not-text', 'blob-id-mismatch'] as const;

/** A vault check problem: a known code (its text is in the catalogue), or the raw code " — " detail. */
export function describeProblem(p: { problem: string; detail: string }): { code: (typeof KNOWN_PROBLEMS)[number] } | { raw: string } {
  return (KNOWN_PROBLEMS as readonly string[]).includes(p.problem)
    ? { code: p.problem as (typeof KNOWN_PROBLEMS)[number] }
    : { raw: `${p.problem} — ${p.detail}` };
}
