// The cross-mode marker: a short text taken at the cursor when the editor mode switches, which the other editor looks
// for to put its cursor near the same spot.
export const kMarkerLength = 60;

// Leading Markdown markers of a raw line: heading hashes, bullets and numbers (each with an optional task box) and
// quote markers, each followed by white space, in any sequence.
const kLeadingMarkers = /^\s*(?:(?:#{1,6}|[-*+](?:\s+\[[ xX]\])?|\d{1,9}[.)](?:\s+\[[ xX]\])?|>)\s+)*/;

export function rawLineMarker(line: string): string | null {
  const text = line.replace(kLeadingMarkers, '').replace(/[*_~`]/g, '').trim().slice(0, kMarkerLength);
  return text === '' ? null : text;
}

export function blockMarker(blockText: string): string | null {
  const text = blockText.trim().slice(0, kMarkerLength);
  return text === '' ? null : text;
}

/** The line of `text` that holds offset `at`. */
export function lineAt(text: string, at: number): string {
  const start = text.lastIndexOf('\n', at - 1) + 1;
  const end = text.indexOf('\n', at);
  return text.slice(start, end < 0 ? text.length : end);
}
