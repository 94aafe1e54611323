// The integrity check of the rich editor: which words of the stored Markdown the editor's written-back Markdown
// would lose.
//
// Words are maximal runs of Unicode letters and digits, lower-cased and counted with multiplicity, after list
// markers at line starts, HTML character references and HTML tags are replaced by spaces. A word is lost when it
// occurs fewer times in the written-back text than in the stored one.

const kListMarker = /^([ \t>]*)(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/gm;
const kCharReference = /&(?:#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{0,31});/g;
const kTag = /<\/?[A-Za-z][^<>]*>/g;
const kWord = /[\p{L}\p{N}]+/gu;

export function wordCounts(markdown: string): Map<string, number> {
  const text = markdown.replace(kListMarker, '$1 ').replace(kCharReference, ' ').replace(kTag, ' ');
  const counts = new Map<string, number>();
  for (const match of text.matchAll(kWord)) {
    const word = match[0].toLowerCase();
    counts.set(word, (counts.get(word) ?? 0) + 1);
  }
  return counts;
}

/** The words that `written` holds fewer times than `stored`, in the order they first occur in `stored`. */
export function lostWords(stored: string, written: string): string[] {
  const after = wordCounts(written);
  const lost: string[] = [];
  for (const [word, count] of wordCounts(stored)) if ((after.get(word) ?? 0) < count) lost.push(word);
  return lost;
}

/** The lines of `text` (0-based) holding one of `words` as a whole word, case-insensitively. */
export function linesWithWords(text: string, words: readonly string[]): number[] {
  const wanted = new Set(words.map((w) => w.toLowerCase()));
  const lines: number[] = [];
  text.split('\n').forEach((line, at) => {
    for (const match of line.matchAll(kWord)) {
      if (wanted.has(match[0].toLowerCase())) {
        lines.push(at);
        return;
      }
    }
  });
  return lines;
}
