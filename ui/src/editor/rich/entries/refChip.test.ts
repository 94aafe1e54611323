import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadRich } from '../testing';
import { entry } from '../../../notes/fixture';
import { useNotes } from '../../../notes/store';
import { setRichActions } from '../../session';
import { followRef } from './navigate';

const kEntryNote = (alias: string, color: string) => `***\n\n### Server #ref[alias=${alias}|color=${color}]\n\n***\n`;

// The backend's lookup list: the notes given, and a count of the requests.
function backend(notes: { id: string; content: string }[]) {
  const calls = { lookups: 0 };
  window.__KVL__ = {
    invoke: async (name: string) => {
      if (name !== 'get_notes_for_ref_lookup') throw new Error(`unexpected ${name}`);
      calls.lookups++;
      return notes.map((n) => ({ ...n, parent_id: null, title: n.id }));
    },
    listen: async () => async () => {},
  };
  return calls;
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const chips = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('.kvl-chip-ref')];

afterEach(() => {
  delete window.__KVL__;
  document.body.replaceChildren();
});

describe('ref chip drawings', () => {
  it('many chips drawn in one frame share one lookup; each takes the colour of its one entry', async () => {
    const calls = backend([{ id: 'a', content: kEntryNote('SRV', '#f38ba8') }]);
    const { view } = await loadRich(`${Array.from({ length: 200 }, () => '@ref[SRV]').join(' ')} @ref[none]\n`);
    await frame();
    expect(calls.lookups).toBe(1);
    const drawn = chips(view.dom);
    expect(drawn).toHaveLength(201);
    expect(drawn[0].textContent).toBe('🔗SRV');
    expect(drawn[0].style.color).toBe('#f38ba8');
    expect(drawn[200].classList.contains('kvl-chip-unresolved')).toBe(true);
  });

  it('a drawing in a later frame asks again and sees the new answer', async () => {
    const notes = [{ id: 'a', content: kEntryNote('SRV', '#f38ba8') }];
    const calls = backend(notes);
    const { view } = await loadRich('@ref[SRV]\n');
    await frame();
    notes.push({ id: 'b', content: kEntryNote('SRV', '#a6e3a1') });
    view.dispatch(view.state.tr.insertText(' @ref[SRV]', view.state.doc.content.size - 1));
    await frame();
    expect(calls.lookups).toBe(2);
    const drawn = chips(view.dom);
    expect(drawn).toHaveLength(2);
    // Two entries share the alias now: the new drawing is unresolved.
    expect(drawn[1].classList.contains('kvl-chip-unresolved')).toBe(true);
  });

  it('a changed alias looks up again and applies only its own answer', async () => {
    const calls = backend([{ id: 'a', content: kEntryNote('SRV', '#f38ba8') }]);
    const { view } = await loadRich('@ref[other]\n');
    await frame();
    const pos = 1;
    const node = view.state.doc.nodeAt(pos)!;
    view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { content: 'SRV' }));
    expect(node.attrs.content).toBe('other');
    await frame();
    expect(calls.lookups).toBe(2);
    const [chip] = chips(view.dom);
    expect(chip.textContent).toBe('🔗SRV');
    expect(chip.classList.contains('kvl-chip-unresolved')).toBe(false);
    expect(chip.style.color).toBe('#f38ba8');
  });
});

describe('following a ref chip', () => {
  it('scrolls the editor host to the entry when it is in the open note', async () => {
    backend([{ id: 'a', content: kEntryNote('SRV', '#f38ba8') }]);
    const notes = useNotes();
    notes.replaceEntry(entry({ id: 'a' }));
    notes.select('a');
    const scrollToEntry = vi.fn(() => true);
    setRichActions({ noteId: 'a', navigateToHit: () => false, scrollToHeading: () => false, scrollToEntry });
    try {
      await followRef('SRV');
      expect(scrollToEntry).toHaveBeenCalledWith('SRV');
    } finally {
      setRichActions(null);
      notes.select(null);
    }
  });
});
