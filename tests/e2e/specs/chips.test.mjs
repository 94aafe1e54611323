// Chips in the rich editor of the real program: typed chip text is stored raw, and a note mention follows its note.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';
import { createNote, getNote, must, openNote, richReady, storedContent } from '../lib/editor.mjs';
import { waitForOpen } from '../lib/notes.mjs';

async function typeAtEnd(browser, text) {
  await (await browser.$('.kvl-rich-host .ProseMirror p')).click();
  await browser.keys(['End']);
  for (const ch of text) await browser.keys([ch]);
}

test('a tag chip typed in the rich editor is stored as typed, its card creates the missing tag, and "×" removes it', async () => {
  await withApp('chip-typed', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Chips', 'start');
    await openNote(browser, id);
    await richReady(browser);
    await typeAtEnd(browser, ' #tag[Ops] x');
    const stored = await storedContent(browser, id, (c) => c.includes('x'));
    assert.equal(stored, 'start #tag[Ops] x\n');
    const drawn = await browser.execute(() =>
      [...document.querySelectorAll('.kvl-rich-host .kvl-chip')].map((e) => [e.dataset.chipKind, e.querySelector('.kvl-chip-name')?.textContent]),
    );
    assert.deepEqual(drawn, [['tag', 'Ops']]);
    assert.equal(await browser.execute(() => document.querySelector('.kvl-chip-tag').classList.contains('kvl-chip-unknown')), true);
    await (await browser.$('.kvl-chip-tag .kvl-chip-name')).moveTo();
    const create = await browser.$('[data-test="tag-info-create"]');
    await create.waitForDisplayed({ timeout: 3000 });
    assert.equal(await create.getText(), 'Create a tag named “Ops”');
    await create.click();
    await browser.waitUntil(() => browser.execute(() => !document.querySelector('.kvl-chip-tag').classList.contains('kvl-chip-unknown')), {
      timeout: 3000,
      timeoutMsg: 'the chip did not take the new tag',
    });
    assert.deepEqual((await must(browser, 'get_tags')).map((t) => [t.name, t.color]), [['Ops', '#cdd6f4']]);
    assert.equal(await browser.$('[data-test="tag-info-card"]').isExisting(), false);
    await (await browser.$('.kvl-chip-tag .kvl-chip-remove')).click();
    assert.equal(await storedContent(browser, id, (c) => !c.includes('#tag')), 'start  x\n');
  });
});

test('a mention of a renamed note is drifted, "Update title" rewrites its title and a click opens the note at its heading', async () => {
  await withApp('chip-mention', freshDataDir(), async (browser) => {
    const target = await createNote(browser, 'Plan', '# Goals\n\nfirst line');
    const historyId = (await getNote(browser, target)).history_id;
    const id = await createNote(browser, 'Refs', `see @rel[id=${historyId}|title=Plan|heading=Goals] end`);
    await must(browser, 'update_note', { id: target, title: 'Plan B', content: '# Goals\n\nfirst line' });
    await openNote(browser, id);
    await richReady(browser);
    const state = await browser.execute(() => document.querySelector('.kvl-chip-rel')?.dataset.state);
    assert.equal(state, 'drifted');
    await (await browser.$('.kvl-chip-rel')).moveTo();
    const card = await browser.$('[data-test="rel-info-card"]');
    await card.waitForDisplayed({ timeout: 3000 });
    assert.match(await card.getText(), /Now titled:\s*Plan B/);
    await (await browser.$('[data-test="rel-update-title"]')).click();
    const stored = await storedContent(browser, id, (c) => c.includes('Plan B'));
    assert.equal(stored, `see @rel[id=${historyId}|title=Plan B|heading=Goals] end\n`);
    assert.equal(await browser.execute(() => document.querySelector('.kvl-chip-rel')?.dataset.state), 'ok');
    await (await browser.$('.kvl-chip-rel')).click();
    await waitForOpen(browser, target);
    await browser.waitUntil(
      () => browser.execute(() => window.getSelection()?.anchorNode?.parentElement?.closest('h1')?.textContent === 'Goals'),
      { timeout: 5000, timeoutMsg: 'the cursor did not reach the heading' },
    );
  });
});
