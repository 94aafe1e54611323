import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerConfirm, pendingConfirm } from '../frame/confirm';
import { dismissToast, toasts } from '../frame/toasts';
import { afterImport, connectNoteViews, exportMarkdown, removeImport } from './outcome';
import type { ImportResult, NoteInfo } from './plan';
import { useNotes } from '../notes/store';
import { catalogue } from '../tags/catalogue';

const note = (id: string): NoteInfo => ({ id, history_id: `h${id}`, title: id, parent_id: null });

// A backend holding `present` notes that answers each command by `answers`, recording the calls.
function backend(present: string[], answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: string[] = [];
  window.__KVL__ = {
    invoke: async (name, args) => {
      calls.push(name === 'delete_note_subtree' ? `delete ${args.id}` : name);
      if (name === 'get_all_notes') return present.map(note);
      const answer = answers[name];
      return answer ? answer(args) : null;
    },
    listen: () => Promise.reject('none'),
  };
  return calls;
}

const result = (over: Partial<ImportResult> = {}): ImportResult => ({
  createdIds: ['a', 'a1', 'b', 'r'],
  branchHeadIds: ['a', 'b'],
  reportNoteId: 'r',
  primaryNoteId: null,
  notes: 3,
  images: 0,
  skipped: 0,
  warnings: 0,
  ...over,
});

const shown = () => toasts.map((t) => [t.context, t.message, t.action?.label ?? null]);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  connectNoteViews({});
});
afterEach(() => {
  for (const t of [...toasts]) dismissToast(t.id);
  answerConfirm({ confirmed: false, option: false });
  vi.restoreAllMocks();
});

describe('after an import', () => {
  it.each([
    [1, 0, 'Imported 1 note', 'No warnings — the report note has the details.'],
    [3, 1, 'Imported 3 notes', '1 warning — see the report note.'],
    [2, 7, 'Imported 2 notes', '7 warnings — see the report note.'],
  ])('%i notes and %i warnings: %s, %s', async (notes, warnings, title, text) => {
    backend([]);
    await afterImport(result({ notes, warnings }));
    expect(shown()).toEqual([[title, text, 'Remove this import']]);
  });

  it("reloads the page's note list and tag catalogue and opens the main note there", async () => {
    const calls = backend(['a', 'r'], { get_tags: () => [{ id: 't', name: 'imported', color: '#cdd6f4', created_at: '' }] });
    await afterImport(result({ primaryNoteId: 'a' }));
    await vi.waitFor(() => expect(useNotes().selectedId.value).toBe('a'));
    expect(useNotes().entries.value.map((n) => n.id)).toEqual(['a', 'r']);
    expect(catalogue.value.map((tag) => tag.name)).toEqual(['imported']);
    expect(calls).toContain('get_tags');
  });

  it('opens the main note when there is one', async () => {
    backend([]);
    const opened: string[] = [];
    connectNoteViews({ openNote: (id) => opened.push(id) });
    await afterImport(result({ primaryNoteId: 'a' }));
    await afterImport(result());
    expect(opened).toEqual(['a']);
  });
});

describe('removing an import', () => {
  it('deletes the branch heads, then the report, skipping what is already gone, and closes an imported open note', async () => {
    const calls = backend(['a', 'r', 'x']);
    let closed = 0;
    connectNoteViews({ openNoteId: () => 'a1', closeOpenNote: () => {
        closed++;
      } });
    await removeImport(result());
    expect(calls.filter((c) => c.startsWith('delete'))).toEqual(['delete a', 'delete r']);
    expect(calls.at(-1)).toBe('get_all_notes');
    expect(closed).toBe(1);
    expect(toasts).toHaveLength(0);
  });

  it("redraws the page's note list without the removed notes", async () => {
    const present = ['a', 'r', 'x'];
    backend(present, { delete_note_subtree: (args) => void present.splice(present.indexOf(args.id as string), 1) });
    await useNotes().reload();
    await removeImport(result());
    expect(useNotes().entries.value.map((n) => n.id)).toEqual(['x']);
  });

  it('stops at the first failure and reports it, reloading the list all the same', async () => {
    const calls = backend(['a', 'b', 'r'], {
      delete_note_subtree: (args) => (args.id === 'a' ? Promise.reject('Note a is locked') : null),
    });
    let closed = 0;
    connectNoteViews({ openNoteId: () => 'elsewhere', closeOpenNote: () => {
        closed++;
      } });
    await removeImport(result());
    expect(calls.filter((c) => c.startsWith('delete'))).toEqual(['delete a']);
    expect(calls.at(-1)).toBe('get_all_notes');
    expect(closed).toBe(0);
    expect(toasts.map((t) => [t.kind, t.context, t.message])).toEqual([['error', 'Could not delete that note', 'Note a is locked']]);
  });
});

describe('the Markdown export', () => {
  async function exportWith(answer: () => unknown, confirmed = true) {
    const calls = backend([], { export_markdown: answer });
    const done = exportMarkdown();
    expect(pendingConfirm.value?.confirmLabel).toBe('Choose folder…');
    answerConfirm({ confirmed, option: false });
    await done;
    return calls;
  }

  it.each([
    [0, 'Written to /out — no attachments.'],
    [1, 'Written to /out, with 1 attachment.'],
    [2, 'Written to /out, with 2 attachments.'],
  ])('%i attachments: %s', async (attachments, text) => {
    await exportWith(() => ({ root: '/out', notes: 1, attachments }));
    expect(shown()).toEqual([['Exported 1 note', text, null]]);
  });

  it('a refusal calls nothing, a closed picker shows nothing', async () => {
    expect(await exportWith(() => ({}), false)).toEqual([]);
    expect(await exportWith(() => Promise.reject('CANCELLED'))).toEqual(['export_markdown']);
    expect(toasts).toHaveLength(0);
  });

  it('reports any other failure with its text', async () => {
    const refusal = 'The chosen folder is not empty — pick or create an empty one.';
    await exportWith(() => Promise.reject(refusal));
    expect(toasts.map((t) => [t.kind, t.context, t.message])).toEqual([
      ['error', `Could not export notes: ${refusal}`, refusal],
    ]);
    expect(console.error).toHaveBeenCalledWith('Markdown export failed:', refusal);
  });
});
