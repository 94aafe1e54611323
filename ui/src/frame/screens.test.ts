import { beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { BackNavigation } from './backNav';
import { fakeHistory } from './fakeHistory';

const h = fakeHistory();
const nav = new BackNavigation(h.port);
vi.mock('./backNav', async (original) => ({
  ...(await original<typeof import('./backNav')>()),
  backNavigation: () => nav,
}));

const { wide } = await import('./layout');
const screens = await import('./screens');
const { useNotes } = await import('../notes/store');
screens.followScreenLayers();

async function settle(): Promise<void> {
  await nextTick();
  h.settle();
  await nextTick();
}

describe('the screens of the two layouts', () => {
  beforeEach(async () => {
    wide.value = false;
    screens.noteScreenShown.value = false;
    screens.calendarShown.value = false;
    await settle();
  });

  it('the focused note screen is a layer; a list view steps back out of it before it runs', async () => {
    screens.showNoteScreen();
    await settle();
    expect(nav.depth).toBe(1);
    const ran = vi.fn();
    screens.onTheList(ran)();
    expect(ran).toHaveBeenCalledOnce();
    await settle();
    expect(screens.noteScreenShown.value).toBe(false);
    expect(nav.depth).toBe(0);
    // From the list there is nothing to step back from.
    screens.onTheList(ran)();
    await settle();
    expect(ran).toHaveBeenCalledTimes(2);
    expect(nav.depth).toBe(0);
  });

  it('the calendar over the note screen closes one layer; an entry opened from it reopens the screen after the step', async () => {
    screens.showNoteScreen();
    await settle();
    screens.toggleCalendar();
    await settle();
    expect(nav.depth).toBe(2);
    screens.closeCalendar();
    await settle();
    expect([screens.calendarShown.value, screens.noteScreenShown.value, nav.depth]).toEqual([false, true, 1]);

    // Opening an entry from the list: the calendar's step is still under way when the note is selected.
    screens.closeNoteScreen();
    await settle();
    screens.showCalendar();
    await settle();
    screens.closeCalendar();
    screens.showNoteScreen();
    await settle();
    expect([screens.calendarShown.value, screens.noteScreenShown.value, nav.depth]).toEqual([false, true, 1]);
  });

  it('the full layout switches the calendar without layers, and a narrowing window makes it one', async () => {
    wide.value = true;
    await settle();
    screens.toggleCalendar();
    await settle();
    expect([screens.calendarShown.value, nav.depth]).toEqual([true, 0]);
    wide.value = false;
    await settle();
    expect(nav.depth).toBe(1);
    wide.value = true;
    await settle();
    expect(nav.depth).toBe(0);
    screens.toggleCalendar();
    expect(screens.calendarShown.value).toBe(false);
  });

  it('losing the selected note returns to the list', async () => {
    const notes = useNotes();
    notes.select('n1');
    screens.showNoteScreen();
    await settle();
    notes.select(null);
    await settle();
    expect([screens.noteScreenShown.value, nav.depth]).toEqual([false, 0]);
  });
});
