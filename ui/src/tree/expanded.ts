// Expanded state of tree rows. Local storage holds, under "korvalune-toggled-ids", the ids the user toggled away from
// the default (the setting "expand new notes by default"): a row is expanded when exactly one of "default expanded"
// and "toggled" holds.
export const kToggledIdsKey = 'korvalune-toggled-ids';

// The stored set; anything unreadable or not an array reads as empty, members that are not text are dropped.
export function parseToggled(text: string | null): Set<string> {
  if (text === null) return new Set();
  try {
    const data: unknown = JSON.parse(text);
    if (!Array.isArray(data)) return new Set();
    return new Set(data.filter((v): v is string => typeof v === 'string'));
  } catch {
    return new Set();
  }
}

export function isExpanded(toggled: ReadonlySet<string>, expandByDefault: boolean, id: string): boolean {
  return toggled.has(id) !== expandByDefault;
}

// The set after forcing `ids` expanded (or collapsed): ids go in or out according to the default.
export function withExpanded(
  toggled: ReadonlySet<string>,
  expandByDefault: boolean,
  ids: Iterable<string>,
  expanded: boolean,
): Set<string> {
  const out = new Set(toggled);
  const member = expanded !== expandByDefault;
  for (const id of ids) {
    if (member) out.add(id);
    else out.delete(id);
  }
  return out;
}

export function withToggled(toggled: ReadonlySet<string>, id: string): Set<string> {
  const out = new Set(toggled);
  if (!out.delete(id)) out.add(id);
  return out;
}
