// Checkpoint labels, snapshot choices and the history cleanup request.

export const SNAPSHOT_KINDS = {
  manual: { glyph: '◆', name: 'Manual' },
  automatic: { glyph: '↶', name: 'Automatic' },
  deletion: { glyph: '×', name: 'Deletion' },
  conflict: { glyph: '⚠', name: 'Conflict' },
} as const;

export const MAX_LABEL_LENGTH = 120;

/** A backend time read as UTC: a space before the time reads as "T", and a text without a zone gets "Z". */
export function parseUtc(text: string): Date | null {
  let t = text.trim().replace(' ', 'T');
  if (!/(?:Z|[+-]\d{2}:?\d{2})$/i.test(t)) t += 'Z';
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? null : d;
}

export type CheckpointAge =
  | { unit: 'none' }
  | { unit: 'justNow' }
  | { unit: 'minutes' | 'hours' | 'days'; n: number };

/** How long ago the last checkpoint was, for the meta row's label. */
export function checkpointAge(createdAt: string | null, now: Date): CheckpointAge {
  const at = createdAt === null ? null : parseUtc(createdAt);
  if (!at) return { unit: 'none' };
  const m = Math.floor((now.getTime() - at.getTime()) / 60_000);
  if (m < 1) return { unit: 'justNow' };
  if (m < 60) return { unit: 'minutes', n: m };
  const h = Math.floor(m / 60);
  if (h < 24) return { unit: 'hours', n: h };
  return { unit: 'days', n: Math.floor(h / 24) };
}

/** What saving a label sends: nothing when unchanged, null for an empty (trimmed) label, else the trimmed text. */
export function labelToSend(current: string | null, typed: string): { send: false } | { send: true; label: string | null } {
  const label = typed.trim();
  if (label === (current ?? '')) return { send: false };
  return { send: true, label: label === '' ? null : label };
}

/** The snapshot kept chosen after a reload: the same one when it is still there, else the newest (first). */
export function keepChoice<T extends { id: string }>(list: readonly T[], chosen: string | null): string | null {
  if (chosen !== null && list.some((s) => s.id === chosen)) return chosen;
  return list[0]?.id ?? null;
}

/** The cleanup cutoff: N days before now on the UTC calendar, as an ISO time with milliseconds; null for all history. */
export function cleanupCutoff(days: number | null, now: Date): string | null {
  if (days === null) return null;
  const d = new Date(now.getTime());
  d.setUTCDate(d.getUTCDate() - days);
  return d.toISOString();
}

/** B below 1024, KiB with one decimal below 1048576, MiB with one decimal above; "—" when unknown. */
export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '—';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1_048_576).toFixed(1)} MiB`;
}

/** Ticking or unticking a note applies the same choice to all its current descendants. */
export function toggleWithDescendants(
  selected: ReadonlySet<string>,
  noteId: string,
  on: boolean,
  notes: ReadonlyArray<{ history_id: string; id: string; parent_id: string | null }>,
): Set<string> {
  const children = new Map<string, string[]>();
  for (const n of notes) if (n.parent_id !== null) children.set(n.parent_id, [...(children.get(n.parent_id) ?? []), n.id]);
  const historyOf = new Map(notes.map((n) => [n.id, n.history_id]));
  const next = new Set(selected);
  const seen = new Set<string>();
  const visit = (id: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    const h = historyOf.get(id);
    if (h !== undefined) {
      if (on) next.add(h);
      else next.delete(h);
    }
    for (const c of children.get(id) ?? []) visit(c);
  };
  visit(noteId);
  return next;
}

/** Drops selected history ids whose notes are gone. */
export function pruneSelection(selected: ReadonlySet<string>, notes: ReadonlyArray<{ history_id: string }>): Set<string> {
  const live = new Set(notes.map((n) => n.history_id));
  return new Set([...selected].filter((h) => live.has(h)));
}
