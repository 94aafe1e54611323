// Snippet boxes and their fields.
//
//   open marker  = a line whose trimmed text is ":::" [spaces] "snippet" [spaces]
//   close marker = ":::" followed only by spaces
//   field        = "{{" name "}}" | "{{" name ":" label "}}"   name: ASCII letters, digits, "_"; label up to "}"
// The same name used twice is one field, labelled by its first occurrence; an empty label means the name.

export function isSnippetOpen(line: string): boolean {
  return /^:::\s*snippet\s*$/.test(line.trim());
}

export function isSnippetClose(line: string): boolean {
  return /^:::\s*$/.test(line);
}

const FIELD_RE = /\{\{([A-Za-z0-9_]+)(?::([^}]*))?\}\}/g;

export interface SnippetField {
  name: string;
  label: string;
}

export function snippetFields(texts: readonly string[]): SnippetField[] {
  const fields = new Map<string, SnippetField>();
  for (const text of texts) {
    for (const m of text.matchAll(FIELD_RE)) {
      if (fields.has(m[1])) continue;
      const label = (m[2] ?? '').trim();
      fields.set(m[1], { name: m[1], label: label === '' ? m[1] : label });
    }
  }
  return [...fields.values()];
}

/** One top-level block of a box: code blocks keep their tokens unfilled. */
export interface SnippetSegment {
  text: string;
  code: boolean;
}

/** The filled text: segments joined by a blank line, each field by its value, or `empty` when it has none. */
export function fillSnippet(segments: readonly SnippetSegment[], values: Readonly<Record<string, string>>, empty: string): string {
  return segments
    .map((s) => (s.code ? s.text : s.text.replace(FIELD_RE, (_m, name: string) => (values[name] ? values[name] : empty))))
    .join('\n\n');
}

export const previewSnippet = (segments: readonly SnippetSegment[], values: Readonly<Record<string, string>>) =>
  fillSnippet(segments, values, '…');

export const copySnippet = (segments: readonly SnippetSegment[], values: Readonly<Record<string, string>>) =>
  fillSnippet(segments, values, '');

/** A field token the Markdown writer may leave unescaped. */
export function isPlainFieldToken(name: string, label?: string): boolean {
  return /^[A-Za-z0-9]+(?:_[A-Za-z0-9]+)*$/.test(name) && (label === undefined || !/[}_*`[\]<>&\\!#|~]/.test(label));
}
