import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, nextTick, type App } from 'vue';
import { i18n } from '../frame/i18n';
import { reloadEverything } from '../frame/vault';
import { entry } from '../notes/fixture';
import { useNotes, type NoteEntry } from '../notes/store';
import { registerFlush } from '../notes/flush';
import NoteSidebar from './NoteSidebar.vue';

// Every row draws its colour through leafStyle: the calls count the rows drawn.
const drawn = vi.hoisted(() => ({ rows: 0 }));
vi.mock('../header/colors', async (original) => {
  const colors = await original<typeof import('../header/colors')>();
  return {
    ...colors,
    leafStyle: (color: string | null) => {
      drawn.rows++;
      return colors.leafStyle(color);
    },
  };
});

let answerList: (list: NoteEntry[]) => void = () => {};
let listed: NoteEntry[] = [];
let app: App | null = null;
let host: HTMLElement;

async function settle(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await nextTick();
}
const text = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent?.trim());

beforeEach(() => {
  window.__KVL__ = {
    invoke: (name) => {
      // The outline comes first; the full list asked for after it is the same list.
      if (name === 'get_notes_for_ref_lookup') {
        return new Promise((resolve) => {
          answerList = (list) => {
            listed = list;
            resolve(list);
          };
        });
      }
      if (name === 'get_all_notes') return Promise.resolve(listed);
      if (name === 'get_tags' || name === 'get_templates') return Promise.resolve([]);
      return Promise.resolve(null);
    },
    listen: () => Promise.reject('none'),
  };
  host = document.createElement('div');
  const popups = document.createElement('div');
  popups.id = 'kvl-popups';
  document.body.append(host, popups);
  app = createApp(NoteSidebar);
  app.use(i18n);
  app.mount(host);
});
afterEach(() => {
  app?.unmount();
  host.remove();
  document.getElementById('kvl-popups')?.remove();
});

describe('the note tree', () => {
  it('shows that the list is loading, not an empty vault, until the first list has arrived', async () => {
    const reload = reloadEverything();
    await settle();
    expect(text('.kvl-empty')).toEqual(['Loading notes…']);
    answerList([]);
    await reload;
    await settle();
    expect(text('.kvl-empty')).toEqual(['No notes yet — create one!']);
  });

  it('draws again only the rows whose selection changed', async () => {
    const reload = reloadEverything();
    await settle();
    answerList(Array.from({ length: 40 }, (_, i) => entry({ id: `n${i}`, sort_order: i })));
    await reload;
    await settle();
    expect(host.querySelectorAll('[data-note-id]').length).toBeGreaterThan(10);
    const notes = useNotes();
    notes.select('n3');
    await settle();
    drawn.rows = 0;
    notes.select('n5');
    await settle();
    expect(host.querySelector('.kvl-tree-row.selected')?.getAttribute('data-note-id')).toBe('n5');
    expect(drawn.rows).toBe(2);
  });

  it('marks a clicked row at once and takes the mark back when the open note cannot be saved', async () => {
    const reload = reloadEverything();
    await settle();
    answerList(Array.from({ length: 10 }, (_, i) => entry({ id: `n${i}`, sort_order: i })));
    await reload;
    await settle();
    const marked = () => [...host.querySelectorAll('.kvl-tree-row.selected')].map((r) => r.getAttribute('data-note-id'));
    useNotes().select('n3');
    await settle();
    const unregister = registerFlush(() => Promise.reject(new Error('disk full')));
    try {
      (host.querySelector('[data-note-id="n5"] .kvl-tree-title') as HTMLElement).click();
      await nextTick();
      expect(marked()).toEqual(['n5']);
      await new Promise((resolve) => setTimeout(resolve, 100));
      await settle();
      expect(useNotes().selectedId.value).toBe('n3');
      expect(marked()).toEqual(['n3']);
    } finally {
      unregister();
    }
  });
});
