// The calendar in the real program: drag edits, placing, finishing tasks and edits of a note changed meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke, reloadPage } from '../lib/app.mjs';
import { allNotes } from '../lib/notes.mjs';

// The week of 2 to 8 March 2026, far from today, so nothing is overdue or running by accident.
const kWeek = { scope: 'week', anchor: '2026-03-04' };

async function noteFromBackend(browser, title, content) {
  const id = (await invoke(browser, 'create_note', { title, parentId: null })).ok;
  assert.ok(id, `create_note ${title}`);
  assert.equal((await invoke(browser, 'update_note', { id, title, content })).err, undefined);
  return id;
}

const contentOf = async (browser, id) => (await allNotes(browser)).find((n) => n.id === id).content;

async function waitForContent(browser, id, expected) {
  await browser.waitUntil(async () => (await contentOf(browser, id)) === expected, {
    timeout: 5000,
    timeoutMsg: `note never read:\n${expected}\nit reads:\n${await contentOf(browser, id)}`,
  });
}

// Opens the calendar on the test week, once the page has read the notes the test made.
async function openCalendar(browser) {
  await browser.execute((state) => localStorage.setItem('korvaluneCalendar', JSON.stringify(state)), kWeek);
  await reloadPage(browser);
  await (await browser.$('[data-test="toolbar-calendar"]')).click();
  await (await browser.$('[data-test="calendar"]')).waitForDisplayed({ timeout: 5000 });
}

async function entry(browser, id) {
  const el = await browser.$(`[data-test="cal-entry-${id}"]`);
  await el.waitForExist({ timeout: 5000 });
  return el;
}

// The text of an entry as drawn, also where the grid is scrolled away from it.
async function entryText(browser, id) {
  await entry(browser, id);
  return browser.execute((sel) => document.querySelector(sel)?.textContent ?? '', `[data-test="cal-entry-${id}"]`);
}

// WebDriver cannot drive pointer drags here: the page gets the pointer events a drag would send. The entry is
// grabbed 10 px below its top and let go at `minutes` past midnight of `day` plus the same 10 px.
async function dragEntry(browser, entryId, day, minutes) {
  await entry(browser, entryId);
  await browser.execute(
    (entryId, day, minutes) => {
      const el = document.querySelector(`[data-test="cal-entry-${entryId}"]`);
      const box = el.getBoundingClientRect();
      const fire = (target, type, x, y) =>
        target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1, clientX: x, clientY: y }));
      const x0 = box.left + 5;
      const y0 = box.top + 10;
      fire(el, 'pointerdown', x0, y0);
      fire(window, 'pointermove', x0 + 2, y0 + 1);
      // Past the 4 px the drag starts, and the unplaced lane may open above the grid: the day is measured after it.
      fire(window, 'pointermove', x0 + 2, y0 + 6);
      const column = document.querySelector(`[data-test="cal-day-${day}"]`).getBoundingClientRect();
      const x1 = column.left + column.width / 2;
      const y1 = column.top + (minutes / 60) * 48 + 10;
      fire(window, 'pointermove', x1, y1);
      fire(window, 'pointerup', x1, y1);
    },
    entryId,
    day,
    minutes,
  );
}

test('calendar: a dateless entry dragged to another day gets the date; within its own day it stays dateless', async () => {
  await withApp('calendar-move', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Plans', '- !when[2026-03-02]\n  - Meeting !when[10:00-11:00]');
    await openCalendar(browser);
    assert.equal(await (await browser.$('[data-test="cal-range"]')).getText(), '2 – 8 March 2026 · Week 10');
    const text = await entryText(browser, `${id}:1`);
    assert.match(text, /10:00–11:00 · 01:00 Meeting/);

    // A press that moves less than 4 px is no drag: nothing is written.
    await browser.execute((sel) => {
      const el = document.querySelector(sel);
      const box = el.getBoundingClientRect();
      const fire = (target, type, dy) =>
        target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: box.left + 5, clientY: box.top + 10 + dy }));
      fire(el, 'pointerdown', 0);
      fire(window, 'pointermove', 3);
      fire(window, 'pointerup', 3);
    }, `[data-test="cal-entry-${id}:1"]`);
    await browser.pause(300);
    assert.equal(await contentOf(browser, id), '- !when[2026-03-02]\n  - Meeting !when[10:00-11:00]');

    await dragEntry(browser, `${id}:1`, '2026-03-02', 15 * 60);
    await waitForContent(browser, id, '- !when[2026-03-02]\n  - Meeting !when[15:00-16:00]');

    await dragEntry(browser, `${id}:1`, '2026-03-05', 14 * 60);
    await waitForContent(browser, id, '- !when[2026-03-02]\n  - Meeting !when[2026-03-05T14:00-15:00]');
    // The calendar read the note again and draws it on its new day.
    await browser.waitUntil(async () => (await browser.$(`[data-test="cal-day-2026-03-05"] [data-test="cal-entry-${id}:1"]`)).isExisting(), { timeout: 5000 });
  });
});

test('calendar: placing a line with two durations turns the first into the time and removes the second', async () => {
  await withApp('calendar-place', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Work', '- !when[2026-03-03]\n  - Fix bug +tnum[01:00] review +tnum[00:30]');
    await openCalendar(browser);
    assert.match(await entryText(browser, `${id}:1`), /01:30 Fix bug review/);
    assert.match(await (await browser.$('[data-test="cal-total-2026-03-03"]')).getText(), /01:30 · 01:30 unplaced/);
    // Nothing else is on the day: the working day's start is where placing begins.
    await (await browser.$('[data-test="cal-place-all-2026-03-03"]')).click();
    await waitForContent(browser, id, '- !when[2026-03-03]\n  - Fix bug !when[09:00-10:30] review');
  });
});

test('calendar: "Done" removes the status chips and the parent total is recomputed', async () => {
  await withApp('calendar-done', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(
      browser,
      'Tasks',
      '- Sprint =tsum[00:00]\n\t- [ ] Write !when[2026-03-04T09:00-10:00] !status[waiting] +tnum[01:15]\n\t- Review +tnum[00:30]\n- After +tnum[02:00]',
    );
    await openCalendar(browser);
    assert.match(await entryText(browser, `${id}:1`), /☐ Write/);
    await browser.execute((sel) => {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 5, clientY: r.top + 5 }));
    }, `[data-test="cal-entry-${id}:1"]`);
    const menu = await browser.$('[data-test="cal-menu"]');
    await menu.waitForDisplayed({ timeout: 5000 });
    assert.match(await menu.getText(), /^Tasks\s*Open at line\s*Done\s*Set when…\s*Remove the when$/);
    await (await browser.$('[data-test="cal-menu-done"]')).click();
    await waitForContent(
      browser,
      id,
      '- Sprint =tsum[01:45]\n\t- [x] Write !when[2026-03-04T09:00-10:00] +tnum[01:15]\n\t- Review +tnum[00:30]\n- After +tnum[02:00]',
    );
    await browser.waitUntil(async () => /☑ Write/.test(await entryText(browser, `${id}:1`)), { timeout: 5000 });
  });
});

test('calendar: an edit of a note changed since the calendar read it writes nothing and says so', async () => {
  await withApp('calendar-stale', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Calls', '- Call !when[2026-03-04T11:00-12:00]');
    await openCalendar(browser);
    await entry(browser, `${id}:0`);
    // Another writer changes the line behind the calendar's back.
    const changed = '- Call Bob !when[2026-03-04T11:00-12:00]';
    assert.equal((await invoke(browser, 'update_note', { id, title: 'Calls', content: changed })).err, undefined);
    await dragEntry(browser, `${id}:0`, '2026-03-04', 13 * 60);
    const toast = await browser.$('.kvl-toast');
    await toast.waitForDisplayed({ timeout: 5000 });
    assert.match(
      await toast.getText(),
      /That line has changed since the calendar read it\. Nothing was written; the calendar now shows the note as it is\./,
    );
    assert.equal(await contentOf(browser, id), changed);
    await browser.waitUntil(async () => /Call Bob/.test(await entryText(browser, `${id}:0`)), { timeout: 5000 });
  });
});

test('calendar: "Set when…" opens the when form, whose Confirm waits for a value that parses', async () => {
  await withApp('calendar-set-when', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Talks', '- Talk !when[2026-03-05T10:00-11:00]');
    await openCalendar(browser);
    await entry(browser, `${id}:0`);
    await browser.execute((sel) => {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 5, clientY: r.top + 5 }));
    }, `[data-test="cal-entry-${id}:0"]`);
    await (await browser.$('[data-test="cal-menu-setWhen"]')).click();
    const form = await browser.$('[data-test="when-form"]');
    await form.waitForDisplayed({ timeout: 5000 });
    const confirm = await browser.$('[data-test="when-confirm"]');
    assert.equal(await (await browser.$('[data-test="when-end"]')).getValue(), '11:00');
    assert.equal(await confirm.isEnabled(), true);
    for (const [end, enabled] of [['tomorrow 3pm', false], ['25:99', false], ['12:30', true]]) {
      await (await browser.$('[data-test="when-end"]')).setValue(end);
      assert.equal(await confirm.isEnabled(), enabled, `end "${end}"`);
    }
    await confirm.click();
    await waitForContent(browser, id, '- Talk !when[2026-03-05T10:00-12:30]');
    assert.equal(await form.isExisting(), false);
  });
});
