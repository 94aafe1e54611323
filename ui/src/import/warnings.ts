// The preview's warnings grouped by kind, the groups in order of first appearance, each listing a bounded number of
// its items.
import type { ImportWarning } from './plan';

export const kShownPerGroup = 50;

export const kLabelledKinds = [
  'unresolved_link',
  'ambiguous_link',
  'missing_attachment',
  'oversize_image',
  'unsupported_attachment',
  'oversize_file',
  'invalid_utf8',
  'unknown_task_state',
  'total_too_large',
  'html_note',
] as const;

export interface WarningGroup {
  kind: string;
  items: ImportWarning[];
}

export function groupWarnings(warnings: readonly ImportWarning[]): WarningGroup[] {
  const groups = new Map<string, WarningGroup>();
  for (const w of warnings) {
    const group = groups.get(w.kind);
    if (group) group.items.push(w);
    else groups.set(w.kind, { kind: w.kind, items: [w] });
  }
  return [...groups.values()];
}

// The items an expanded group lists and how many are left out.
export function shownItems(group: WarningGroup, limit = kShownPerGroup): { items: ImportWarning[]; more: number } {
  return { items: group.items.slice(0, limit), more: Math.max(0, group.items.length - limit) };
}

// A group's label key in the catalogue, or null when the kind has none (then the kind itself is shown).
export function labelKey(kind: string): string | null {
  return (kLabelledKinds as readonly string[]).includes(kind) ? `importDialog.warnings.kinds.${kind}` : null;
}
