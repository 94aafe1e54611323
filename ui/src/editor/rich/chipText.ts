// The Markdown writer's text handler for the rich editor: chips inside a text run (and text shaped like a chip that
// its kind's check rejects, such as "#tag[]") are written as they stand, so their brackets get no backslash; the
// text around them is escaped as usual. A chip-shaped text right before "(" or ":" keeps its escapes, since raw it
// would read back as a link. Spaces and tabs at the end of a line are no part of the text once Markdown is read, so
// they are left out instead of being written as character references ("&#x20;").
import type { Handle } from 'mdast-util-to-markdown';
import type { Text } from 'mdast';

const kChipShape = /[#@!+=][a-z]+\[[^\]\n]*\]/g;

function rawRanges(value: string): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  for (const m of value.matchAll(kChipShape)) {
    const end = m.index + m[0].length;
    if (value[end] === '(' || value[end] === ':') continue;
    out.push([m.index, end]);
  }
  return out;
}

const kLineBreak = /^[\r\n]/;

function withoutLineEnds(value: string, after: string): string {
  const out = value.replace(/[ \t]+(?=\r?\n)/g, '');
  return kLineBreak.test(after) ? out.replace(/[ \t]+$/, '') : out;
}

export const chipAwareText: Handle = (node, _parent, state, info) => {
  const value = withoutLineEnds((node as Text).value, info.after);
  const ranges = rawRanges(value);
  if (ranges.length === 0) return state.safe(value, info);
  let out = '';
  let at = 0;
  const plain = (from: number, to: number) => {
    if (to <= from) return '';
    return state.safe(value.slice(from, to), {
      ...info,
      before: from === 0 ? info.before : value[from - 1],
      after: to === value.length ? info.after : value[to],
    });
  };
  for (const [start, end] of ranges) {
    out += plain(at, start) + value.slice(start, end);
    at = end;
  }
  return out + plain(at, value.length);
};
