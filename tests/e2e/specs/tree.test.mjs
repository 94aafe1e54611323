// The note tree, search and the note screen around the editor in the real program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke, reloadPage } from '../lib/app.mjs';
import {
  allNotes, byTitle, confirmDialog, createInTree, dragRow, row, selectRow, waitForOpen,
} from '../lib/notes.mjs';

const text = (browser, selector) => browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

async function addTerm(browser, term) {
  await (await browser.$('[data-test="search-term"]')).setValue(term);
  await browser.keys('Enter');
}

async function noteFromBackend(browser, title, content, parentId = null) {
  const id = (await invoke(browser, 'create_note', { title, parentId })).ok;
  assert.ok(id, `create_note ${title}`);
  if (content !== undefined) assert.equal((await invoke(browser, 'update_note', { id, title, content })).err, undefined);
  return id;
}

test('notes created in the tree and dropped below the last child take the next sort order', async () => {
  await withApp('tree-create-drag', freshDataDir(), async (browser) => {
    const root = await createInTree(browser, 'Root');
    const first = await createInTree(browser, 'First', { child: true });
    await selectRow(browser, root.id);
    const second = await createInTree(browser, '  ', { child: true });
    assert.equal(second.title, 'Untitled');
    assert.equal(second.parent_id, root.id);
    const loose = await createInTree(browser, 'Loose');
    assert.equal(loose.parent_id, null);

    await dragRow(browser, loose.id, second.id, 0.9);
    await browser.waitUntil(async () => (await byTitle(browser, 'Loose')).parent_id === root.id, { timeout: 5000 });
    const children = (await allNotes(browser)).filter((n) => n.parent_id === root.id).map((n) => [n.title, n.sort_order]);
    assert.deepEqual(children, [['First', first.sort_order], ['Untitled', second.sort_order], ['Loose', second.sort_order + 1]]);

    // A drop on the note itself or on its own descendant moves nothing: no note changes, not even its time.
    const before = await allNotes(browser);
    await dragRow(browser, root.id, first.id, 0.5);
    await dragRow(browser, root.id, root.id, 0.9);
    await browser.pause(300);
    assert.deepEqual(await allNotes(browser), before);
  });
});

test('a subtree delete while a descendant is open saves it first, clears it and selects the parent', async () => {
  await withApp('tree-delete-subtree', freshDataDir(), async (browser) => {
    const top = await noteFromBackend(browser, 'Top');
    const middle = await noteFromBackend(browser, 'Middle', '', top);
    const leaf = await noteFromBackend(browser, 'Leaf', '', middle);
    await reloadPage(browser);
    await browser.execute(() => localStorage.setItem('korvalune-toggled-ids', 'not json'));
    await (await browser.$(`[data-test="row-${top}"] [data-test="chevron"]`)).click();
    await (await browser.$(`[data-test="row-${middle}"] [data-test="chevron"]`)).click();
    await selectRow(browser, leaf);
    const title = await browser.$('[data-test="note-title"]');
    await title.setValue('Leaf edited');
    await (await browser.$(`[data-test="row-${middle}"]`)).moveTo();
    await (await browser.$(`[data-test="row-${middle}"] [data-test="delete"]`)).click();
    const message = await text(browser, '.kvl-confirm-message');
    assert.deepEqual(message, ['Delete "Middle"? Its latest state will remain recoverable from Settings → Deleted notes.']);
    assert.deepEqual(await text(browser, '.kvl-confirm-option'), ['Also delete its 1 sub-note']);
    await confirmDialog(browser, { option: true });
    await waitForOpen(browser, top);
    assert.deepEqual((await allNotes(browser)).filter((n) => n.title !== 'Vault Details').map((n) => n.title), ['Top']);
    // The title typed a moment before the delete reached the note before it went.
    const deleted = (await invoke(browser, 'get_deleted_note_histories')).ok;
    assert.ok(JSON.stringify(deleted).includes('Leaf edited'), JSON.stringify(deleted));
    // The toggled set lost the deleted note, and its unreadable start read as empty.
    assert.deepEqual(JSON.parse(await browser.execute(() => localStorage.getItem('korvalune-toggled-ids'))), [top]);
  });
});

test('search steps narrow to lines, count one hit per line and find nothing after recents', async () => {
  await withApp('tree-search', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Plain', 'foo alone\nfoo and bar\nbar alone\nfoo foo twice');
    await noteFromBackend(browser, 'Other', 'nothing here');
    await reloadPage(browser);
    await (await browser.$('[data-test="open-search"]')).click();
    await addTerm(browser, 'foo');
    assert.equal(await (await browser.$(`[data-test="row-${id}"] .kvl-hit-badge`)).getText(), '3');
    assert.deepEqual(await text(browser, '[data-test^="row-"] .kvl-tree-title'), ['Plain']);
    await addTerm(browser, 'bar');
    assert.deepEqual(await text(browser, '[data-test="trail-chip"]'), ['F:foo ✕', 'H:bar ✕']);
    assert.deepEqual(await text(browser, `[data-test="row-${id}"] [data-test="hit"]`), ['foo and bar']);
    const tooltip = await (await browser.$$('[data-test="trail-chip"]'))[1].getAttribute('title');
    assert.equal(tooltip, 'Represents a narrowing search — only within the lines the previous step already found, for a term matching "bar". Click ✕ to remove from step 2 onward.');

    await (await browser.$('[data-test="clear-search"]')).click();
    await addTerm(browser, 'twice');
    assert.deepEqual(await text(browser, `[data-test="row-${id}"] [data-test="hit"]`), ['foo foo twice']);

    await (await browser.$('[data-test="clear-search"]')).click();
    await (await browser.$('[data-test="search-options"]')).click();
    await (await browser.$('[data-test="add-recents"]')).click();
    assert.equal(await (await browser.$('[data-test="scope-hits"]')).isSelected(), true);
    await addTerm(browser, 'foo');
    assert.deepEqual(await text(browser, '[data-test="trail-chip"]'), ['R7 ✕', 'H:foo ✕']);
    assert.deepEqual(await text(browser, '.kvl-empty'), ['No notes match the current filter.']);
  });
});

test('note colour: treatment then no colour, and a colour that is not one changes no other style', async () => {
  await withApp('header-color', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Painted', 'text');
    await reloadPage(browser);
    await selectRow(browser, id);
    await (await browser.$('[data-test="note-color-button"]')).click();
    await (await browser.$('[data-test="treatment-border"]')).click();
    await browser.waitUntil(async () => (await byTitle(browser, 'Painted')).note_color_treatment === 'border', { timeout: 5000 });
    await (await browser.$('[data-test="note-no-color"]')).click();
    await browser.pause(300);
    const note = await byTitle(browser, 'Painted');
    assert.equal(note.note_color, null);
    assert.equal(note.note_color_treatment, 'border');

    const hostile = 'red;background:url(x)';
    for (const treatment of ['wash', 'header', 'border']) {
      assert.equal((await invoke(browser, 'update_note_color', { noteId: id, color: hostile, treatment })).err, undefined);
      assert.equal((await invoke(browser, 'update_note_leaf_color', { noteId: id, color: hostile })).err, undefined);
      await reloadPage(browser);
      await selectRow(browser, id);
      const styles = await browser.execute(() =>
        [...document.querySelectorAll('#app [style], #kvl-popups [style]')].map((e) => e.getAttribute('style')),
      );
      assert.ok(styles.every((s) => !/url|background:|red/.test(s)), styles.join(' | '));
    }
    // A real colour paints with its translucent mix.
    await invoke(browser, 'update_note_color', { noteId: id, color: '#ff0000', treatment: 'wash' });
    await invoke(browser, 'update_note_leaf_color', { noteId: id, color: 'green' });
    await reloadPage(browser);
    await selectRow(browser, id);
    const wash = await browser.execute(() => getComputedStyle(document.querySelector('[data-test="note-wash"]')).backgroundColor);
    assert.match(wash, /^(rgba\(255, 0, 0, 0\.1|color\(srgb 1 0 0 \/ 0\.1)/);
    const leaf = await browser.execute((id) => document.querySelector(`[data-test="row-${id}"]`).style.backgroundImage, id);
    assert.match(leaf, /color-mix\(in srgb, green 34\.51%, transparent\)/);
  });
});

test('"New tag…" creates and ticks the tag, and an emptied tag list is sent as null', async () => {
  await withApp('header-tags', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Tagged', 'text');
    await reloadPage(browser);
    await selectRow(browser, id);
    await (await browser.$('[data-test="note-tags-button"]')).click();
    assert.deepEqual(await text(browser, '[data-test="note-tags-popover"] p'), ['No tags yet']);
    await (await browser.$('[data-test="new-note-tag"]')).setValue('<b>Ops</b>');
    await browser.keys('Enter');
    await browser.waitUntil(async () => (await byTitle(browser, 'Tagged')).tags?.length === 1, { timeout: 5000 });
    const tags = (await invoke(browser, 'get_tags')).ok;
    assert.deepEqual(tags.map((t) => [t.name, t.color]), [['<b>Ops</b>', '#cdd6f4']]);
    assert.deepEqual((await byTitle(browser, 'Tagged')).tags, [tags[0].id]);
    assert.equal(await (await browser.$('[data-test="tag-option"] input')).isSelected(), true);
    assert.deepEqual(await text(browser, '[data-test="note-tag-chips"]'), ['<b>Ops</b>']);
    assert.equal(await browser.execute(() => document.querySelector('[data-test="note-tag-chips"] b')), null);

    await (await browser.$('[data-test="tag-option"] input')).click();
    await browser.waitUntil(async () => (await byTitle(browser, 'Tagged')).tags === null, { timeout: 5000 });
    assert.equal(await (await browser.$('[data-test="tag-option"] input')).isSelected(), false);
    assert.equal(await browser.$('[data-test="note-tag-chips"]').isExisting(), false);
  });
});

test('"Extract as Subnote" on a long line makes a child with a cut title', async () => {
  await withApp('header-extract', freshDataDir(), async (browser) => {
    const line = `- ${'abcdefghij'.repeat(6)}${'klmnopqr'}`;
    assert.equal(line.length, 70);
    const id = await noteFromBackend(browser, 'Source', `${line}\nrest`);
    await reloadPage(browser);
    await selectRow(browser, id);
    // The first line selected in the raw editor.
    await (await browser.$('[data-test="mode-raw"]')).click();
    const content = await browser.$('.kvl-raw-editor .cm-content');
    await content.waitForExist({ timeout: 5000 });
    await content.click();
    await browser.keys(['Control', 'Home']);
    await browser.keys(['Shift', 'End']);
    // The menu opens on the selection, as a right-click inside it does.
    await browser.execute(() => {
      const area = document.querySelector('.kvl-raw-editor .cm-content');
      const box = area.getBoundingClientRect();
      area.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));
    });
    const count = (await allNotes(browser)).length;
    await (await browser.$('[data-test="menu-extract"]')).click();
    await browser.waitUntil(async () => (await allNotes(browser)).length === count + 1, { timeout: 5000 });
    const child = (await allNotes(browser)).find((n) => n.parent_id === id);
    assert.ok(child, JSON.stringify(await allNotes(browser)));
    assert.equal(child.title, `${'abcdefghij'.repeat(6)}…`);
    assert.equal(child.content, line);
    assert.equal((await byTitle(browser, 'Source')).content, '\nrest');
    assert.ok(await (await browser.$(`[data-test="row-${child.id}"]`)).isDisplayed());
  });
});

test('A− stops at 60 % and 100 % removes the text size override', async () => {
  await withApp('header-text-size', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Sized');
    await reloadPage(browser);
    await selectRow(browser, id);
    const overrides = () => browser.execute(() => JSON.parse(localStorage.getItem('korvalune-css-overrides') ?? '{}'));
    const smaller = await browser.$('[data-test="text-smaller"]');
    for (let i = 0; i < 6; i++) await smaller.click();
    assert.equal(await (await browser.$('[data-test="text-size"]')).getText(), '60%');
    assert.deepEqual(await overrides(), { '--font-size-editor': '0.6rem' });
    const larger = await browser.$('[data-test="text-larger"]');
    for (let i = 0; i < 4; i++) await larger.click();
    assert.equal(await (await browser.$('[data-test="text-size"]')).getText(), '100%');
    assert.deepEqual(await overrides(), {});
    assert.equal(await browser.execute(() => document.documentElement.style.getPropertyValue('--font-size-editor')), '');
  });
});

test('a long tree has only the rows in view in the page, at every scroll position', async () => {
  await withApp('tree-long', freshDataDir(), async (browser) => {
    await browser.executeAsync(async (done) => {
      for (let i = 0; i < 400; i++) await window.__KVL__.invoke('create_note', { title: `Row ${i}`, parentId: null });
      done();
    });
    await reloadPage(browser);
    // The rendered rows, in page order, and whether they cover the list's box from its top to its bottom.
    const shown = () =>
      browser.execute(() => {
        const list = document.querySelector('[data-test="note-tree"]');
        const box = list.getBoundingClientRect();
        const rows = [...list.querySelectorAll('[data-note-id]')];
        const first = rows[0].getBoundingClientRect();
        const last = rows.at(-1).getBoundingClientRect();
        return {
          titles: rows.map((r) => r.querySelector('.kvl-tree-title').textContent),
          covered: first.top <= box.top + 2 && last.bottom >= box.bottom - 2,
          height: list.scrollHeight,
        };
      });
    await browser.waitUntil(async () => browser.execute(() => document.querySelectorAll('[data-note-id]').length > 0), { timeout: 5000 });
    const top = await shown();
    assert.deepEqual(top.titles.slice(0, 2), ['Vault Details', 'Row 0']);
    assert.ok(top.titles.length < 100, `${top.titles.length} rows in the page`);
    assert.ok(top.height >= 400 * 24, `the list is ${top.height} px high`);
    for (const at of [0.37, 1]) {
      await browser.execute((at) => {
        const list = document.querySelector('[data-test="note-tree"]');
        list.scrollTop = (list.scrollHeight - list.clientHeight) * at;
      }, at);
      await browser.pause(100);
      const now = await shown();
      assert.ok(now.covered, `rows ${now.titles[0]} to ${now.titles.at(-1)} leave part of the list empty at ${at}`);
      assert.ok(now.titles.length < 100, `${now.titles.length} rows in the page`);
      assert.ok(!now.titles.includes('Row 0'), now.titles.join());
    }
    assert.equal((await shown()).titles.at(-1), 'Row 399');
    const last = (await allNotes(browser)).find((n) => n.title === 'Row 399');
    await selectRow(browser, last.id);
    assert.ok(await (await row(browser, last.id)).getAttribute('class').then((c) => c.includes('selected')));
  });
});

test('in a locked vault the create field and its buttons take nothing', async () => {
  const dir = freshDataDir();
  await withApp('tree-locked-seal', dir, async (browser) => {
    assert.ok((await invoke(browser, 'reencrypt_database', { newPath: null, passphrase: 'words', kdfTier: 'standard' })).ok);
  });
  await withApp('tree-locked', dir, async (browser) => {
    await (await browser.$('.kvl-passphrase')).waitForExist({ timeout: 5000 });
    await (await browser.$('.kvl-passphrase')).$('button=Cancel').click();
    await browser.waitUntil(async () => !(await browser.$('.kvl-passphrase').isExisting()), { timeout: 3000 });
    const disabled = await browser.execute(() =>
      ['new-note', 'create-root', 'create-child'].map((t) => document.querySelector(`[data-test="${t}"]`).matches(':disabled')),
    );
    assert.deepEqual(disabled, [true, true, true]);
  });
});

test('the search field shows its whole placeholder and the meta row keeps its items apart, also beside history', async () => {
  await withApp('tree-layout', freshDataDir(), async (browser) => {
    const id = await noteFromBackend(browser, 'Laid out', 'text');
    await reloadPage(browser);
    await (await browser.$('[data-test="open-search"]')).click();
    const placeholder = await browser.execute(() => {
      const input = document.querySelector('[data-test="search-term"]');
      const style = getComputedStyle(input);
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = style.font;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { text: input.placeholder, needed: ctx.measureText(input.placeholder).width, room };
    });
    assert.equal(placeholder.text, 'Search term…');
    assert.ok(placeholder.needed <= placeholder.room, JSON.stringify(placeholder));
    await selectRow(browser, id);
    for (const panel of ['closed', 'open']) {
      if (panel === 'open') await (await browser.$('[data-test="open-history"]')).click();
      await browser.pause(300);
      const meta = await browser.execute(() => {
        const label = document.querySelector('[data-test="auto-checkpoints"]').closest('label').getBoundingClientRect();
        const last = document.querySelector('[data-test="last-checkpoint"]');
        const box = last.getBoundingClientRect();
        const style = getComputedStyle(last);
        const line = Number.parseFloat(style.lineHeight) || Number.parseFloat(style.fontSize) * 1.3;
        return { apart: box.top >= label.bottom - 1 || box.left - label.right >= 4, lines: box.height / line, text: last.textContent };
      });
      assert.ok(meta.apart, `${panel}: ${JSON.stringify(meta)}`);
      assert.ok(meta.lines < 1.5, `${panel}: "${meta.text}" takes ${meta.lines} lines`);
    }
  });
});

test('the tag catalogue closes from its own close button', async () => {
  await withApp('tags-close', freshDataDir(), async (browser) => {
    await (await browser.$('[data-test="toolbar-tags"]')).click();
    await (await browser.$('[data-test="tag-catalogue"]')).waitForDisplayed({ timeout: 5000 });
    await (await browser.$('[data-test="tag-catalogue-close"]')).click();
    await browser.waitUntil(async () => !(await browser.$('[data-test="tag-catalogue"]').isExisting()), { timeout: 3000 });
  });
});
