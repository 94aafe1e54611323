// Start-up with a large vault in the real program: the tree is drawn before the note texts are in, and what reads
// the texts (search, the calendar, the editor) finds them all the same when it is used at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { withApp, freshDataDir, invoke } from '../lib/app.mjs';

const kNotes = 3000;
const kContent = 'zebra stripes\n- !when[2026-03-02]\n  - Meeting !when[10:00-11:00]';

// A vault of `kNotes` notes of 2 KB written straight into the file, and one note with a word and a calendar entry,
// moved to the top of the tree.
async function largeVault() {
  const fill = join(dirname(process.env.KVL_APP), 'bench', 'kvl-fill-vault');
  assert.ok(existsSync(fill), `${fill} is missing: build with -DKVL_BUILD_BENCH=ON`);
  const dataDir = freshDataDir();
  const filled = spawnSync(fill, [join(dataDir, 'korvalune.vault'), String(kNotes), '--body-bytes=2048'], { stdio: 'inherit' });
  assert.equal(filled.status, 0);
  const id = await withApp('startup-fill', dataDir, async (browser) => {
    const id = (await invoke(browser, 'create_note', { title: 'Needle', parentId: null })).ok;
    assert.equal((await invoke(browser, 'update_note', { id, title: 'Needle', content: kContent })).err, undefined);
    assert.equal((await invoke(browser, 'move_note', { noteId: id, newParentId: null, newSortOrder: 0 })).err, undefined);
    await browser.execute(() => localStorage.setItem('korvaluneCalendar', JSON.stringify({ scope: 'week', anchor: '2026-03-04' })));
    return id;
  });
  return { dataDir, id };
}

// Starts the program and waits only for the first tree rows.
function atFirstRows(name, dataDir, body) {
  return withApp(name, dataDir, async (browser) => {
    await (await browser.$('.kvl-tree-row')).waitForExist({ timeout: 15000 });
    return body(browser);
  }, { waitForPage: false });
}

test('right after start the tree is drawn, and search, the calendar and the editor find the note texts', async () => {
  const { dataDir, id } = await largeVault();

  await atFirstRows('startup-search', dataDir, async (browser) => {
    // The term is typed as soon as the field is there, and every text the tree shows in place of rows is kept.
    const early = await browser.executeAsync((done) => {
      window.__treeTexts = [];
      const seen = () => {
        for (const p of document.querySelectorAll('.kvl-tree .kvl-empty')) window.__treeTexts.push(p.textContent.trim());
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
      document.querySelector('[data-test="open-search"]').click();
      const type = () => {
        const input = document.querySelector('[data-test="search-term"]');
        if (!input) return requestAnimationFrame(type);
        input.value = 'zebra';
        input.dispatchEvent(new Event('input'));
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        done(document.querySelector('.kvl-app[data-booted]') === null);
      };
      type();
    });
    const badge = await browser.$(`[data-test="row-${id}"] .kvl-hit-badge`);
    await badge.waitForExist({ timeout: 15000 });
    assert.equal(await badge.getText(), '1');
    const titles = await browser.execute(() => [...document.querySelectorAll('[data-test^="row-"] .kvl-tree-title')].map((e) => e.textContent));
    assert.deepEqual(titles, ['Needle']);
    const shown = await browser.execute(() => window.__treeTexts);
    assert.ok(!shown.includes('No notes match the current filter.'), `the tree said: ${shown.join(' / ')}`);
    console.log(`search asked for ${early ? 'before' : 'after'} the note texts were in; the tree said: ${[...new Set(shown)].join(' / ')}`);
  });

  await atFirstRows('startup-calendar', dataDir, async (browser) => {
    await (await browser.$('[data-test="toolbar-calendar"]')).click();
    const meeting = await browser.$(`[data-test="cal-entry-${id}:2"]`);
    await meeting.waitForExist({ timeout: 15000 });
    assert.match(await browser.execute((el) => el.textContent, meeting), /Meeting/);
  });

  // The note is opened at once: the editor shows its text, and nothing is saved over it.
  await atFirstRows('startup-editor', dataDir, async (browser) => {
    await (await browser.$(`[data-test="row-${id}"]`)).click();
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('[data-test="editor-area"]')?.textContent.includes('zebra stripes') ?? false),
      { timeout: 15000, timeoutMsg: 'the editor never showed the note text' },
    );
    await browser.waitUntil(() => browser.execute(() => document.querySelector('.kvl-app[data-booted]') !== null), { timeout: 15000 });
    await browser.pause(1000);
    assert.equal((await invoke(browser, 'get_note', { id })).ok.content, kContent);
  });
});
