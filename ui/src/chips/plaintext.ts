// The plain-text copy of a selection already written as Markdown: every note mention becomes "[" its title "]",
// and every "#tag", "+num", "=sum", "+tnum", "=tsum", "=plan", "!deadline", "@ref" and "@secret" chip becomes
// "[" its content "]" (a backslash before "[" accepted). "!when", "!status", "#ref" and all other text stay.

import { replaceChips, type ChipKind } from './grammar';
import { readMention } from './pairs';

const BRACKETED: readonly ChipKind[] = ['tag', 'num', 'sum', 'tnum', 'tsum', 'plan', 'deadline', 'ref', 'secret'];

export function plainTextCopy(markdown: string): string {
  return replaceChips(
    markdown,
    (chip) => {
      if (chip.kind === 'rel') return `[${readMention(chip.content).title}]`;
      return BRACKETED.includes(chip.kind) ? `[${chip.content}]` : undefined;
    },
    { escaped: true },
  );
}
