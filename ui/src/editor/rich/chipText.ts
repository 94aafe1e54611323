// The Markdown writer's text handler for the rich editor: chips inside a text run are written as they stand, so
// their brackets get no backslash; the text around them is escaped as usual.
import type { Handle } from 'mdast-util-to-markdown';
import type { Text } from 'mdast';
import { scanChips } from '../../chips/grammar';

export const chipAwareText: Handle = (node, _parent, state, info) => {
  const value = (node as Text).value;
  const chips = scanChips(value);
  if (chips.length === 0) return state.safe(value, info);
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
  for (const chip of chips) {
    out += plain(at, chip.start) + value.slice(chip.start, chip.end);
    at = chip.end;
  }
  return out + plain(at, value.length);
};
