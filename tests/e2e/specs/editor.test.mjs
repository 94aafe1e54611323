// The note editor in the real program: when edits are saved, what opening a note does, the integrity lock, images,
// math, cursor positions, folding and find and replace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';
import { createNote, getNote, must, openNote, richReady } from '../lib/editor.mjs';

async function rawMode(browser) {
  await (await browser.$('[data-test="mode-raw"]')).click();
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-raw-editor .cm-content')), { timeout: 5000 });
}

// Records, in the page, every stored content of a note, polling `get_note` until `stop()`.
async function startWatching(browser, id) {
  await browser.execute((id) => {
    const seen = [];
    window.__watch = { seen, keys: [], stop: false };
    document.addEventListener('keydown', () => window.__watch.keys.push(performance.now()), true);
    const poll = async () => {
      if (window.__watch.stop) return;
      const note = await window.__KVL__.invoke('get_note', { id });
      const last = seen[seen.length - 1];
      if (!last || last.content !== note.content || last.title !== note.title) seen.push({ at: performance.now(), content: note.content, title: note.title });
      setTimeout(poll, 15);
    };
    void poll();
  }, id);
}
const watched = (browser) => browser.execute(() => ({ seen: window.__watch.seen, keys: window.__watch.keys }));

test('raw editor: one save about 300 ms after typing stops', async () => {
  await withApp('raw-save', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Raw', 'start');
    await openNote(browser, id);
    await rawMode(browser);
    await (await browser.$('.kvl-raw-editor .cm-content')).click();
    await browser.keys(['End']);
    await startWatching(browser, id);
    for (const key of 'abcde') {
      await browser.keys([key]);
      await browser.pause(80);
    }
    await browser.pause(1200);
    const { seen, keys } = await watched(browser);
    assert.deepEqual(seen.map((s) => s.content), ['start', 'startabcde']);
    const delay = seen[1].at - keys[keys.length - 1];
    assert.ok(delay >= 280 && delay < 800, `saved ${delay} ms after the last key`);
  });
});

test('a title typed and left for the editor is saved at once on blur', async () => {
  await withApp('title-blur', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'T', 'body');
    await openNote(browser, id);
    await rawMode(browser);
    await startWatching(browser, id);
    await (await browser.$('[data-test="note-title"]')).click();
    await browser.keys(['End', 'x', 'y']);
    await (await browser.$('.kvl-raw-editor .cm-content')).click();
    await browser.pause(1000);
    const { seen, keys } = await watched(browser);
    assert.deepEqual(seen.map((s) => s.title), ['T', 'Txy']);
    const delay = seen[1].at - keys[keys.length - 1];
    assert.ok(delay < 280, `saved ${delay} ms after the last key`);
  });
});

test('opening and leaving a note that the rich editor normalises sends no save', async () => {
  await withApp('open-leave', freshDataDir(), async (browser) => {
    const content = 'Title\n===\n\n* item\n+ other\n\nText with trailing  \n';
    const id = await createNote(browser, 'Norm', content);
    const other = await createNote(browser, 'Other', 'other');
    const before = await getNote(browser, id);
    await openNote(browser, id);
    await richReady(browser);
    await browser.pause(1000);
    await openNote(browser, other, { reload: false });
    await browser.pause(800);
    const after = await getNote(browser, id);
    assert.equal(after.content, content);
    assert.equal(after.updated_at, before.updated_at);
  });
});

test('text typed just before the page goes away is kept', async () => {
  await withApp('pagehide-keeps', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Close', 'kept');
    await openNote(browser, id);
    await rawMode(browser);
    await (await browser.$('.kvl-raw-editor .cm-content')).click();
    await browser.keys(['End', ' ', 'l', 'a', 's', 't']);
    // Well within the save timer: only the pagehide flush can have saved it.
    await browser.refresh();
    assert.equal((await getNote(browser, id)).content, 'kept last');
  });
});

test('text typed just before the window is closed is kept when the app starts again', async () => {
  const dataDir = freshDataDir();
  let id;
  await withApp('close-keeps', dataDir, async (browser) => {
    id = await createNote(browser, 'Close', 'kept');
    await openNote(browser, id);
    await richReady(browser);
    await browser.execute(() => {
      window.__kvlRecordedCommands = [];
      const paragraph = document.querySelector('.kvl-rich-host .ProseMirror p');
      const range = document.createRange();
      range.selectNodeContents(paragraph);
      range.collapse(false);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    });
    await browser.keys([' ', 'l', 'a', 's', 't']);
    // The rich editor's save timer is still running: the window's closing has to save the text.
    const sentBefore = await browser.execute(() => {
      const names = window.__kvlRecordedCommands.map((c) => c.name);
      void window.__KVL__.invoke('e2e_close_window', {});
      return names;
    });
    assert.ok(!sentBefore.includes('update_note'), `saved before the close: ${sentBefore.join(', ')}`);
    // The process ends with its window; the session goes with it.
    await browser.waitUntil(() => browser.getTitle().then(() => false, () => true), {
      timeout: 10000,
      timeoutMsg: 'the window did not close',
    });
  });
  await withApp('close-reopen', dataDir, async (browser) => {
    assert.equal((await getNote(browser, id)).content, 'kept last\n');
    await openNote(browser, id, { reload: false });
    await richReady(browser);
    assert.equal(await browser.execute(() => document.querySelector('.kvl-rich-host .ProseMirror').textContent), 'kept last');
  });
});

test('a note the rich editor would lose words of opens read-only and the raw view marks the lines', async () => {
  await withApp('lock', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Lock', 'First line\n\n[keepme]: https://example.com\n\nlast line');
    await openNote(browser, id);
    await richReady(browser);
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('[data-test="lock-banner"]')), { timeout: 5000 });
    const state = await browser.execute(() => ({
      editable: document.querySelector('.kvl-rich-host .ProseMirror').getAttribute('contenteditable'),
      banner: document.querySelector('[data-test="lock-banner"]').textContent,
    }));
    assert.equal(state.editable, 'false');
    assert.match(state.banner, /Rich view did not load this note completely.*4 words would be lost/);
    await (await browser.$('[data-test="highlight-in-raw"]')).click();
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-raw-lost-line')), { timeout: 5000 });
    const marked = await browser.execute(() => [...document.querySelectorAll('.kvl-raw-lost-line')].map((l) => l.textContent));
    assert.deepEqual(marked, ['[keepme]: https://example.com']);
    assert.match(await browser.execute(() => document.querySelector('[data-test="highlight-notice"]').textContent), /highlighted below: keepme, https, example, com/);
  }, { frontendErrors: 1 });
});

test('TeX between dollar signs renders without a policy violation', async () => {
  await withApp('math', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Math', 'Before $x^2$ after\n\n```latex\n\\frac{a}{b}\n```\n');
    await openNote(browser, id);
    await richReady(browser);
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-math .katex')), { timeout: 5000 });
    assert.ok(await browser.execute(() => !!document.querySelector('.kvl-math .katex sup, .kvl-math .katex .msupsub')));
  });
});

test('the raw cursor survives a reopen and a position past the end is clamped', async () => {
  await withApp('raw-position', freshDataDir(), async (browser) => {
    const text = 'line one\nline two\nline three';
    const id = await createNote(browser, 'Pos', text);
    const other = await createNote(browser, 'Other', 'x');
    const stored = async () => JSON.parse((await getNote(browser, id)).view_state).position?.raw;
    // Each visit reports the cursor when the note is left: a restored cursor that was not moved comes back as it went.
    // After a reload the raw mode is chosen on the other note, so no mode-switch marker decides the cursor.
    const visit = async (reload) => {
      if (reload) {
        await openNote(browser, other);
        await rawMode(browser);
      }
      await openNote(browser, id, { reload: false });
      await openNote(browser, other, { reload: false });
    };
    await openNote(browser, id);
    await rawMode(browser);
    await (await browser.$('.kvl-raw-editor .cm-content')).click();
    await browser.keys(['ArrowLeft', 'ArrowLeft']);
    await openNote(browser, other, { reload: false });
    let first;
    await browser.waitUntil(async () => (first = await stored()) > 0, { timeout: 5000, timeoutMsg: 'the cursor was not stored' });
    await visit(false);
    await browser.pause(300);
    assert.equal(await stored(), first);
    await must(browser, 'update_note_view_position', { noteId: id, position: { raw: 9999 } });
    await visit(true);
    await browser.waitUntil(async () => (await stored()) === text.length, { timeout: 5000, timeoutMsg: `stored ${await stored()}` });
  });
});

// Drops a file built in the page on the rich editor.
async function dropImage(browser, kind) {
  await browser.execute(async (kind) => {
    let blob;
    if (kind === 'png') {
      const canvas = document.createElement('canvas');
      canvas.width = 4000;
      canvas.height = 3000;
      const g = canvas.getContext('2d');
      g.fillStyle = '#336699';
      g.fillRect(0, 0, 4000, 3000);
      blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    } else {
      const gif = 'R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
      blob = new Blob([Uint8Array.from(atob(gif), (c) => c.charCodeAt(0))], { type: 'image/gif' });
    }
    const file = new File([blob], `x.${kind}`, { type: blob.type });
    const data = new DataTransfer();
    data.items.add(file);
    const target = document.querySelector('.kvl-rich-host .ProseMirror p');
    const box = target.getBoundingClientRect();
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true, clientX: box.left + 2, clientY: box.top + 2 }));
  }, kind);
}

test('a dropped 4000 × 3000 PNG is stored at 1600 × 1200 and a GIF byte for byte', async () => {
  await withApp('images', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Images', 'text');
    await openNote(browser, id);
    await richReady(browser);
    const blobIds = async () => [...(await getNote(browser, id)).content.matchAll(/kvl-blob:([0-9a-f]{32})/g)].map((m) => m[1]);
    await dropImage(browser, 'png');
    await browser.waitUntil(async () => (await blobIds()).length === 1, { timeout: 8000, timeoutMsg: 'the PNG was not saved into the note' });
    const png = await must(browser, 'get_image_blob', { id: (await blobIds())[0] });
    assert.equal(png.mime, 'image/png');
    const size = await browser.execute(async (b64) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
      return [bitmap.width, bitmap.height];
    }, png.bytesBase64);
    assert.deepEqual(size, [1600, 1200]);
    await dropImage(browser, 'gif');
    await browser.waitUntil(async () => (await blobIds()).length === 2, { timeout: 8000, timeoutMsg: 'the GIF was not saved into the note' });
    const blobs = await Promise.all((await blobIds()).map((x) => must(browser, 'get_image_blob', { id: x })));
    const gif = blobs.find((b) => b.mime === 'image/gif');
    assert.equal(gif?.bytesBase64, 'R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==');
    assert.match((await getNote(browser, id)).content, /!\[1\.00,center\]\(kvl-blob:[0-9a-f]{32}\)/);
  });
});

test('raw to rich on a task line with a bold word lands in that block', async () => {
  await withApp('marker', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Marker', 'intro\n\n- [ ] **bold** task\n- [ ] other task\n');
    await openNote(browser, id);
    await rawMode(browser);
    const lines = await browser.$$('.kvl-raw-editor .cm-line');
    for (const line of lines) if ((await line.getText()).includes('bold')) await line.click();
    await browser.keys(['End']);
    await (await browser.$('[data-test="mode-rich"]')).click();
    await richReady(browser);
    await browser.pause(300);
    const block = await browser.execute(() => {
      const node = window.getSelection().anchorNode;
      if (!node) return `no selection; active ${document.activeElement?.className}`;
      const el = node.nodeType === 1 ? node : node.parentElement;
      return el.closest('li')?.textContent ?? `outside a list: ${el.outerHTML.slice(0, 200)}`;
    });
    assert.match(block, /bold task/);
  });
});

test('two level-1 headings "Notes" fold under h/1:Notes and h/1:Notes#2', async () => {
  await withApp('fold-keys', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Folds', '# Notes\n\none\n\n# Notes\n\ntwo\n');
    await openNote(browser, id);
    await richReady(browser);
    await (await browser.$('[data-test="folding-switch"]')).click();
    const keys = () => browser.execute(() => [...document.querySelectorAll('.kvl-fold-arrow')].map((b) => b.dataset.foldKey));
    await browser.waitUntil(async () => (await keys()).length === 2, { timeout: 5000 });
    assert.deepEqual(await keys(), ['h/1:Notes', 'h/1:Notes#2']);
    await browser.execute(() => document.querySelectorAll('.kvl-fold-arrow')[1].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true })));
    await browser.waitUntil(async () => JSON.parse((await getNote(browser, id)).view_state).folds?.['h/1:Notes#2'] === true, { timeout: 5000 });
    const state = JSON.parse((await getNote(browser, id)).view_state);
    assert.equal(state.folds_enabled, true);
    assert.equal(await browser.execute(() => document.querySelectorAll('.kvl-fold-hidden').length), 1);
  });
});

test('Replace All replaces every match in the raw editor and saves', async () => {
  await withApp('replace-all', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Replace', 'cat Cat\ncatalog');
    await openNote(browser, id);
    await rawMode(browser);
    await (await browser.$('.kvl-raw-editor .cm-content')).click();
    await browser.keys(['Control', 'h']);
    await (await browser.$('[data-test="find-query"]')).setValue('cat');
    assert.equal(await (await browser.$('[data-test="find-count"]')).getText(), '1 of 3');
    await (await browser.$('[data-test="find-replacement"]')).setValue('dog');
    await (await browser.$('[data-test="find-replace-all"]')).click();
    await browser.waitUntil(async () => (await getNote(browser, id)).content === 'dog dog\ndogalog', { timeout: 5000 });
  });
});

test('a branch filter hides checked rows and is stored on its note even when another note opens at once', async () => {
  await withApp('filters', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Filters', '- parent\n  - [x] done row\n  - [ ] open row\n  - plain row\n');
    const other = await createNote(browser, 'Other', 'x');
    await openNote(browser, id);
    await richReady(browser);
    await (await browser.$('[data-test="filters-switch"]')).click();
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-filter-funnel')), { timeout: 5000 });
    const key = await browser.execute(() => {
      const funnel = document.querySelector('.kvl-filter-funnel');
      funnel.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
      return funnel.dataset.branchKey;
    });
    assert.equal(key, 'li/h:#parent');
    await (await browser.$('[data-test="filter-boxes"]')).selectByAttribute('value', 'open');
    const hidden = await browser.execute(() => [...document.querySelectorAll('.kvl-filter-hidden')].map((e) => e.textContent));
    assert.deepEqual(hidden, ['done row']);
    await openNote(browser, other, { reload: false });
    await browser.waitUntil(async () => JSON.parse((await getNote(browser, id)).view_state).filters?.[key]?.boxes === 'open', { timeout: 5000 });
    assert.equal(JSON.parse((await getNote(browser, id)).view_state).filters_enabled, true);
    assert.equal(JSON.parse((await getNote(browser, other)).view_state).filters, undefined);
  });
});

test('an image is aligned from its tools and an alt text of another form shows at scale 1, centred', async () => {
  await withApp('image-tools', freshDataDir(), async (browser) => {
    const gif = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
    const id = await createNote(browser, 'Image', `text\n\n![photo](${gif})\n`);
    await openNote(browser, id);
    await richReady(browser);
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-image-block')), { timeout: 5000 });
    assert.deepEqual(
      await browser.execute(() => [document.querySelector('.kvl-image-block').dataset.align, document.querySelector('.kvl-image').dataset.scale]),
      ['center', '1.00'],
    );
    await browser.execute(() =>
      document.querySelector('.kvl-image-tools button[aria-label="Align left"]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true })),
    );
    await browser.waitUntil(async () => (await getNote(browser, id)).content.includes(`![1.00,left](${gif})`), { timeout: 5000 });
  });
});
