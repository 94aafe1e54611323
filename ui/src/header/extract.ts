// "Extract as subnote": the title the new note takes from the extracted text.
export const kMaxExtractTitle = 60;
export const kUntitled = 'Untitled';

// The first non-blank line, trimmed, without one leading heading, list, quote or numbered marker, trimmed again; cut
// to 60 characters (then trimmed and followed by "…"); "Untitled" when nothing is left.
export function extractedTitle(text: string): string {
  const first = text.split('\n').find((l) => l.trim() !== '') ?? '';
  const bare = first
    .trim()
    .replace(/^(?:#{1,6}\s+|[-*+]\s+|>\s+|\d+\.\s+)/, '')
    .trim();
  if (bare === '') return kUntitled;
  const chars = [...bare];
  if (chars.length <= kMaxExtractTitle) return bare;
  return `${chars.slice(0, kMaxExtractTitle).join('').trimEnd()}…`;
}
