import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NoteEntry } from '../notes/store';
import { createSaveRoutine, kSaveContext, kSyncRetryMs, kSyncRunningText, type SaveDeps } from './save';

function entry(id: string, title: string, content: string): NoteEntry {
  return {
    id,
    parent_id: null,
    title,
    content,
    sort_order: 0,
    created_at: '',
    updated_at: '',
    view_state: '{}',
    history_id: `h-${id}`,
    auto_checkpoint_enabled: true,
    leaf_color: null,
    note_color: null,
    note_color_treatment: null,
    tags: null,
  };
}

function fixture(answer: () => Promise<unknown> = () => Promise.resolve(false)) {
  const list = new Map([
    ['a', entry('a', 'A', 'alpha')],
    ['b', entry('b', 'B', 'beta')],
  ]);
  const sent: Array<Record<string, unknown>> = [];
  const deps: SaveDeps = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      expect(name).toBe('update_note');
      sent.push(args);
      return answer();
    }) as SaveDeps['invoke'],
    byId: (id) => list.get(id),
    replaceEntry: (e) => list.set(e.id, e),
    checkpointTaken: vi.fn(),
    reportError: vi.fn(),
  };
  const routine = createSaveRoutine(deps);
  routine.openNote(list.get('a')!);
  return { routine, deps, sent, list };
}

type Routine = ReturnType<typeof fixture>['routine'];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('save timers', () => {
  it.each([
    ['title', 300, (r: Routine, text: string) => r.setTitle(text)],
    ['raw', 300, (r: Routine, text: string) => r.setContent(text, 'raw')],
    ['rich', 500, (r: Routine, text: string) => r.setContent(text, 'rich')],
  ])('%s changes are saved once, %i ms after the last one', async (_name, ms, edit) => {
    const { routine, sent } = fixture();
    edit(routine, 'x');
    await vi.advanceTimersByTimeAsync(ms - 50);
    edit(routine, 'xy');
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent).toHaveLength(1);
  });

  it('a rich change written out only when the save begins is saved once, 500 ms after the last change', async () => {
    const { routine, sent } = fixture();
    let doc = 'alpha';
    routine.setSync(() => routine.putContent(doc));
    for (const next of ['alpha1', 'alpha12']) {
      doc = next;
      routine.touchRich();
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([{ id: 'a', title: 'A', content: 'alpha12' }]);
    expect(routine.edited.value).toBe(true);
  });

  it('title and raw editor share one timer; blur saves at once', async () => {
    const { routine, sent } = fixture();
    routine.setTitle('A2');
    await vi.advanceTimersByTimeAsync(200);
    routine.setContent('alpha2', 'raw');
    await routine.blur();
    expect(sent).toEqual([{ id: 'a', title: 'A2', content: 'alpha2' }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(1);
  });

  it('opening another note cancels the pending short timer and clears the edited flag', async () => {
    const { routine, sent, list } = fixture();
    routine.setTitle('A2');
    expect(routine.edited.value).toBe(true);
    routine.openNote(list.get('b')!);
    expect(routine.edited.value).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(0);
  });

  it('a torn-down rich editor saves nothing by itself; the text goes out with the next trigger', async () => {
    const { routine, sent } = fixture();
    routine.setContent('alpha2', 'rich');
    routine.cancelRichTimer();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toHaveLength(0);
    await routine.flush();
    expect(sent).toEqual([{ id: 'a', title: 'A', content: 'alpha2' }]);
  });
});

describe('the routine', () => {
  it('sends nothing when title and text equal the list entry, also after typing back', async () => {
    const { routine, sent } = fixture();
    await routine.save();
    routine.setContent('alpha!', 'raw');
    routine.setContent('alpha', 'raw');
    await vi.advanceTimersByTimeAsync(1000);
    await routine.flush();
    expect(sent).toHaveLength(0);
  });

  it('patches the list entry so a second trigger sends nothing', async () => {
    const { routine, sent, list } = fixture();
    routine.setContent('alpha2', 'raw');
    await Promise.all([routine.flush(), routine.flush()]);
    expect(sent).toHaveLength(1);
    expect(list.get('a')!.content).toBe('alpha2');
  });

  it('a true answer asks for the checkpoint label only while the same note is open', async () => {
    let release!: (v: boolean) => void;
    const { routine, deps, list } = fixture(() => new Promise((r) => (release = r)));
    routine.setContent('alpha2', 'raw');
    let done = routine.flush();
    await vi.advanceTimersByTimeAsync(0);
    release(true);
    await done;
    expect(deps.checkpointTaken).toHaveBeenCalledTimes(1);
    routine.setContent('alpha3', 'raw');
    done = routine.flush();
    await vi.advanceTimersByTimeAsync(0);
    routine.openNote(list.get('b')!);
    release(true);
    await done;
    expect(deps.checkpointTaken).toHaveBeenCalledTimes(1);
  });

  it('a failed save keeps the typed text and reports; the next trigger tries again', async () => {
    let fail = true;
    const { routine, deps, sent, list } = fixture(() => (fail ? Promise.reject('Note not found') : Promise.resolve(false)));
    routine.setContent('alpha2', 'raw');
    await routine.flush();
    expect(deps.reportError).toHaveBeenCalledWith(kSaveContext, 'Note not found');
    expect(list.get('a')!.content).toBe('alpha');
    expect(routine.open.value!.content).toBe('alpha2');
    fail = false;
    await routine.blur();
    expect(sent).toHaveLength(2);
    expect(list.get('a')!.content).toBe('alpha2');
  });

  it('a restore moves the restore version and saves at once', async () => {
    const { routine, sent } = fixture();
    await routine.restore('Old', 'old text');
    expect(routine.restoreVersion.value).toBe(1);
    expect(sent).toEqual([{ id: 'a', title: 'Old', content: 'old text' }]);
  });

  it('a save triggered just before another note opens still saves the note that was left', async () => {
    const { routine, sent, list } = fixture();
    routine.setContent('alpha2', 'raw');
    const done = routine.flush();
    routine.openNote(list.get('b')!);
    await done;
    expect(sent).toEqual([{ id: 'a', title: 'A', content: 'alpha2' }]);
  });

  it('a note that left the list is not saved again when the next note opens', async () => {
    const { routine, sent, list, deps } = fixture();
    routine.setTitle('A2');
    await routine.flush();
    list.delete('a');
    routine.setTitle('A3');
    await routine.flush();
    expect(sent).toEqual([{ id: 'a', title: 'A2', content: 'alpha' }]);
    expect(deps.reportError).not.toHaveBeenCalled();
  });

  it('after a vault change the stored text replaces the open one only when the page has no unsaved change', () => {
    const { routine, list } = fixture();
    const before = list.get('a')!;
    const stored = { ...before, content: 'from elsewhere' };
    expect(routine.refreshed(before, { ...before })).toBe(false);
    expect(routine.refreshed(before, stored)).toBe(true);
    expect([routine.open.value!.content, routine.restoreVersion.value]).toEqual(['from elsewhere', 1]);
    routine.openNote(before);
    routine.setContent('mine', 'raw');
    expect(routine.refreshed(before, stored)).toBe(false);
    expect(routine.open.value!.content).toBe('mine');
    expect(routine.refreshed(before, null)).toBe(true);
    expect(routine.open.value).toBeNull();
  });

  it('an external text change reaches only the open copy of its note and rebuilds the editor', () => {
    const { routine } = fixture();
    routine.applyExternal('b', 'other');
    expect([routine.open.value!.content, routine.restoreVersion.value]).toEqual(['alpha', 0]);
    routine.applyExternal('a', 'moved');
    expect([routine.open.value!.content, routine.restoreVersion.value]).toEqual(['moved', 1]);
  });

  it('nothing happens without an open note', async () => {
    const { routine, sent } = fixture();
    routine.openNote(null);
    routine.setContent('x', 'raw');
    await routine.flush();
    expect(sent).toHaveLength(0);
  });

  it('a save refused while a sync runs goes out again until it is stored, reported once, also after leaving the note', async () => {
    let refusals = 3;
    const { routine, deps, sent, list } = fixture(() => (refusals-- > 0 ? Promise.reject(kSyncRunningText) : Promise.resolve(false)));
    routine.setContent('alpha edited', 'raw');
    await routine.flush();
    routine.openNote(list.get('b')!);
    await vi.advanceTimersByTimeAsync(kSyncRetryMs * 3);
    expect(sent.map((s) => s.content)).toEqual(['alpha edited', 'alpha edited', 'alpha edited', 'alpha edited']);
    expect(list.get('a')!.content).toBe('alpha edited');
    expect(deps.reportError).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(kSyncRetryMs * 3);
    expect(sent).toHaveLength(4);
  });

  it('any other refusal is reported and not tried again', async () => {
    const { routine, deps, sent } = fixture(() => Promise.reject('Note not found'));
    routine.setContent('x', 'raw');
    await routine.flush();
    await vi.advanceTimersByTimeAsync(kSyncRetryMs * 3);
    expect(sent).toHaveLength(1);
    expect(deps.reportError).toHaveBeenCalledWith(kSaveContext, 'Note not found');
  });
});
