// Chip text form.
//
//   chip    = sigil name "[" content "]"
//   sigil   = "#" | "@" | "!" | "+" | "="
//   name    = lower-case letters; no space before the bracket
//   content = any characters up to the first "]" (never "]" itself, never a line break)
// The kinds below are chips; any other sigil and name ("@deadline", "@num", "#ref" outside an entry heading) is plain
// text. A chip whose content fails its kind's check stays plain text: `!when`, `=plan` and the number and duration
// chips check their content; `#tag`, `@ref`, `@secret`, `!deadline` and `!status` need one character or more; `@rel`
// takes any content. The editor writes chips raw, without escapes. Text scanned outside the editor may carry one
// backslash right before the opening bracket ("#tag\[x]"), the form an older writer produced.

import { formatNumber, parseNumber } from '../values/numbers';
import { formatDuration, parseDuration } from '../values/durations';
import { parseWhen } from '../values/when';
import { parsePlan, writePlan } from '../values/plan';

export type ChipKind =
  | 'tag'
  | 'ref'
  | 'rel'
  | 'secret'
  | 'deadline'
  | 'when'
  | 'status'
  | 'num'
  | 'sum'
  | 'tnum'
  | 'tsum'
  | 'plan';

/** Sigil and name of every chip kind, as written. */
export const CHIP_TOKENS: Record<ChipKind, string> = {
  tag: '#tag',
  ref: '@ref',
  rel: '@rel',
  secret: '@secret',
  deadline: '!deadline',
  when: '!when',
  status: '!status',
  num: '+num',
  sum: '=sum',
  tnum: '+tnum',
  tsum: '=tsum',
  plan: '=plan',
};

const KIND_OF_TOKEN = new Map<string, ChipKind>(
  (Object.entries(CHIP_TOKENS) as [ChipKind, string][]).map(([kind, token]) => [token, kind]),
);

export interface Chip {
  kind: ChipKind;
  content: string;
  /** Offsets into the scanned text, end exclusive. */
  start: number;
  end: number;
  /** Written with a backslash before "[" (only when scanning with `escaped`). */
  escaped: boolean;
}

/** True when `content` is a valid content for a chip of `kind`. */
export function contentFits(kind: ChipKind, content: string): boolean {
  switch (kind) {
    case 'rel':
      return true;
    case 'when':
      return parseWhen(content) !== null;
    case 'num':
    case 'sum':
      return parseNumber(content) !== null;
    case 'tnum':
    case 'tsum':
      return parseDuration(content) !== null;
    case 'plan':
      return parsePlan(content).ok;
    default:
      return content.length > 0;
  }
}

const CHIP_RE = /([#@!+=])([a-z]+)(\\?)\[([^\]\n]*)\]/g;

export interface ScanOptions {
  /** Accept "\[" for "[" (text read outside the editor). */
  escaped?: boolean;
  /** Only these kinds. */
  kinds?: readonly ChipKind[];
}

/** The chips of one run of text, in order. */
export function scanChips(text: string, options: ScanOptions = {}): Chip[] {
  const chips: Chip[] = [];
  CHIP_RE.lastIndex = 0;
  for (let m = CHIP_RE.exec(text); m; m = CHIP_RE.exec(text)) {
    const kind = KIND_OF_TOKEN.get(m[1] + m[2]);
    const escaped = m[3] === '\\';
    const ok =
      kind !== undefined &&
      (!escaped || options.escaped === true) &&
      (options.kinds === undefined || options.kinds.includes(kind)) &&
      contentFits(kind, m[4]);
    if (!ok) {
      // Resume one character on so that a chip starting inside a rejected match ("##tag[x]") is still found.
      CHIP_RE.lastIndex = m.index + 1;
      continue;
    }
    chips.push({ kind: kind!, content: m[4], start: m.index, end: m.index + m[0].length, escaped });
  }
  return chips;
}

/** The written text of a chip: token "[" content "]", raw. */
export function writeChip(kind: ChipKind, content: string): string {
  return `${CHIP_TOKENS[kind]}[${content}]`;
}

/** Replaces each chip of `text` by what `replace` returns for it (undefined keeps the chip). */
export function replaceChips(
  text: string,
  replace: (chip: Chip) => string | undefined,
  options: ScanOptions = {},
): string {
  let out = '';
  let at = 0;
  for (const chip of scanChips(text, options)) {
    const next = replace(chip);
    if (next === undefined) continue;
    out += text.slice(at, chip.start) + next;
    at = chip.end;
  }
  return out + text.slice(at);
}

/**
 * The content the editor writes back for a valid chip: numbers in shortest form ("1.50" → "1.5"), durations as
 * HH:MM ("001:30" → "01:30"), plans in their written form; every other kind as it stands.
 */
export function normalContent(kind: ChipKind, content: string): string {
  switch (kind) {
    case 'num':
    case 'sum':
      return formatNumber(parseNumber(content)!);
    case 'tnum':
    case 'tsum':
      return formatDuration(parseDuration(content)!);
    case 'plan': {
      const parsed = parsePlan(content);
      return parsed.ok ? writePlan(parsed.plan) : content;
    }
    default:
      return content;
  }
}

/** Chips of a text that the editor would write back with other words (the load check switches editing off then). */
export function chipsRewrittenOnSave(text: string): Chip[] {
  return scanChips(text).filter((c) => normalContent(c.kind, c.content) !== c.content);
}
