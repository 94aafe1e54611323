// The ref index as the rich editor's drawings, pickers and forms read it: fetched anew for every use, with the
// lookups started in one frame sharing one request (a note with many ref chips draws them all in one frame).
import { invoke } from '../../../frame/ipc';
import { t } from '../../../frame/i18n';
import { reportError } from '../../../frame/report';
import { sharedPerFrame } from '../../../chips/lookup';
import { buildRefIndex, type NoteLike, type RefIndexEntry } from '../../../chips/refindex';
import { scanChips } from '../../../chips/grammar';
import type { Tag } from '../../../tags/catalogue';

export interface RefLookup {
  /** The lookup list: every note, with its content only where it holds an entry marker. */
  notes: NoteLike[];
  index: RefIndexEntry[];
}

async function requestIndex(): Promise<RefLookup> {
  try {
    const notes = await invoke<NoteLike[]>('get_notes_for_ref_lookup');
    return { notes, index: buildRefIndex(notes) };
  } catch (e) {
    // Reported once for every caller that shares this request.
    reportError(t('entries.lookupFailed'), e);
    throw e;
  }
}

/** A fresh ref index; failures are already reported when the promise rejects. */
export const fetchRefIndex = sharedPerFrame(requestIndex);

export const UNKNOWN_TAG_COLOR = '#6c7086';

/** The "#tag[…]" names of an entry's tags text, each with its catalogue colour. */
export function entryTags(tagsText: string, catalogue: readonly Tag[]): { name: string; color: string; known: boolean }[] {
  const byName = new Map(catalogue.map((tag) => [tag.name, tag.color]));
  return scanChips(tagsText)
    .filter((c) => c.kind === 'tag')
    .map((c) => ({ name: c.content, color: byName.get(c.content) ?? UNKNOWN_TAG_COLOR, known: byName.has(c.content) }));
}
