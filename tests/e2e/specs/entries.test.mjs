// Structured entries and ref chips in the real program: the entry form with a template and what it stores, the
// template dialog, shared aliases, following a ref chip and how often a note full of ref chips asks for the index.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, reloadPage } from '../lib/app.mjs';
import { selectRow, waitForOpen } from '../lib/notes.mjs';
import { must } from '../lib/editor.mjs';

async function createNote(browser, title, content, parentId = null) {
  const id = await must(browser, 'create_note', { title, parentId });
  await must(browser, 'update_note', { id, title, content });
  return id;
}

async function openNote(browser, id) {
  await browser.waitUntil(
    () => browser.execute((id) => !!document.querySelector(`[data-test="row-${id}"]`), id),
    { timeout: 5000, timeoutMsg: 'the note never reached the tree' },
  );
  await selectRow(browser, id);
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.kvl-rich-editor[data-ready] .ProseMirror[contenteditable="true"]')), {
    timeout: 8000,
    timeoutMsg: 'the rich editor did not get ready',
  });
}

const entryNote = (name, alias) => `***\n\n### ${name} #ref[alias=${alias}]\n\n\\*\\*Outline:\\*\\* about ${name}\n\n***\n`;

// Sets a form control's value as typing would.
async function fill(browser, selector, value) {
  await browser.execute(
    (selector, value) => {
      const el = document.querySelector(selector);
      el.value = value;
      el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    },
    selector,
    value,
  );
}

const hover = (browser, selector) =>
  browser.execute((selector) => document.querySelector(selector).dispatchEvent(new MouseEvent('mouseenter')), selector);

test('an entry made in the form from a template is stored in its written form and reads back the same', async () => {
  await withApp('entry-form', freshDataDir(), async (browser) => {
    const id = await createNote(browser, 'Machines', 'Intro\n');
    await reloadPage(browser);
    // The template comes from the template dialog of the toolbar.
    await (await browser.$('[data-test="toolbar-templates"]')).click();
    await (await browser.$('[data-test="template-manager"]')).waitForDisplayed({ timeout: 5000 });
    await fill(browser, '[data-test="template-new-name"]', 'Machine');
    await fill(browser, '[data-test="template-new-fields"]', 'CPU, Tags');
    await (await browser.$('[data-test="template-add"]')).click();
    const reserved = await browser.$('.kvl-template-error');
    await reserved.waitForDisplayed({ timeout: 3000 });
    assert.equal(await reserved.getText(), '"Tags" is a reserved field name.');
    await fill(browser, '[data-test="template-new-fields"]', ' CPU , RAM,, ');
    await (await browser.$('[data-test="template-add"]')).click();
    await browser.waitUntil(async () => (await must(browser, 'get_templates')).length === 1, { timeout: 5000 });
    const [template] = await must(browser, 'get_templates');
    assert.deepEqual([template.name, template.fields], ['Machine', ['CPU', 'RAM']]);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('[data-test="template-row"]').length === 1), { timeout: 3000 });
    await (await browser.$('[data-test="toolbar-templates"]')).click();

    await openNote(browser, id);
    await (await browser.$('.kvl-rich-host .ProseMirror p')).click();
    assert.equal(await browser.execute(() => window.__kvlRunChipAction('ref-entry')), true);
    await (await browser.$('[data-test="ref-entry-form"]')).waitForDisplayed({ timeout: 5000 });
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('[data-test="ref-entry-template"] option').length === 2), { timeout: 5000 });
    assert.deepEqual(await browser.execute(() => [...document.querySelectorAll('[data-test="ref-entry-template"] option')].map((o) => o.textContent)), ['None', 'Machine']);
    await fill(browser, '[data-test="ref-entry-template"]', template.id);
    await fill(browser, '[data-test="ref-entry-name"]', 'Battle Station');
    assert.equal(await browser.execute(() => document.querySelector('[data-test="ref-entry-alias"]').value), 'B.S.');
    await fill(browser, '[data-test="ref-entry-outline"]', 'My main dev machine');
    await fill(browser, '[data-test="ref-entry-notes"]', 'line one\n\nline two');
    await fill(browser, '[data-test="ref-entry-tags"]', '#tag[Ops]');
    await browser.execute(() => {
      const [cpu, ram] = document.querySelectorAll('[data-test="ref-entry-field"]');
      for (const [row, value] of [[cpu, 'Ryzen'], [ram, '64 GB']]) {
        const input = row.querySelectorAll('input')[1];
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    // A reserved name is refused as a new field.
    await fill(browser, '[data-test="ref-entry-new-field"]', 'alias');
    await (await browser.$('[data-test="ref-entry-add-field"]')).click();
    assert.equal(await (await browser.$('.kvl-ref-form-error')).getText(), '"alias" is a reserved field name.');
    await (await browser.$('[data-test="ref-entry-confirm"]')).click();

    const expected = [
      'Intro',
      '',
      '***',
      '',
      '### Battle Station #ref[alias=B.S.|color=#89b4fa]',
      '',
      '\\*\\*Outline:\\*\\* My main dev machine',
      '',
      '\\*\\*Notes:\\*\\* line one',
      '',
      'line two',
      '',
      '\\*\\*Tags:\\*\\* #tag[Ops]',
      '',
      '\\*\\*CPU:\\*\\* Ryzen',
      '',
      '\\*\\*RAM:\\*\\* 64 GB',
      '',
      '***',
      '',
    ].join('\n');
    await browser.waitUntil(async () => (await must(browser, 'get_note', { id })).content === expected, {
      timeout: 8000,
      timeoutMsg: `stored: ${JSON.stringify((await must(browser, 'get_note', { id })).content)}`,
    });

    // Read back: the card and the edit form show the same fields.
    await reloadPage(browser);
    await openNote(browser, id);
    const card = await browser.$('.kvl-ref-entry');
    await card.waitForDisplayed({ timeout: 5000 });
    assert.equal(await (await browser.$('.kvl-ref-entry-name')).getText(), 'Battle Station');
    assert.equal(await (await browser.$('.kvl-ref-entry-alias')).getText(), '(B.S.)');
    assert.equal(await (await browser.$('.kvl-ref-entry-outline')).getText(), 'My main dev machine');
    await card.click();
    await (await browser.$('[data-test="ref-entry-form"]')).waitForDisplayed({ timeout: 5000 });
    const shown = await browser.execute(() => ({
      name: document.querySelector('[data-test="ref-entry-name"]').value,
      alias: document.querySelector('[data-test="ref-entry-alias"]').value,
      color: document.querySelector('[data-test="ref-entry-color"]').value,
      outline: document.querySelector('[data-test="ref-entry-outline"]').value,
      notes: document.querySelector('[data-test="ref-entry-notes"]').value,
      tags: document.querySelector('[data-test="ref-entry-tags"]').value,
      fields: [...document.querySelectorAll('[data-test="ref-entry-field"]')].map((r) => [...r.querySelectorAll('input')].map((i) => i.value)),
      template: !!document.querySelector('[data-test="ref-entry-template"]'),
    }));
    assert.deepEqual(shown, {
      name: 'Battle Station',
      alias: 'B.S.',
      color: '#89b4fa',
      outline: 'My main dev machine',
      notes: 'line one\n\nline two',
      tags: '#tag[Ops]',
      fields: [['CPU', 'Ryzen'], ['RAM', '64 GB']],
      template: false,
    });
    // Saving the edit unchanged stores the same text.
    await (await browser.$('[data-test="ref-entry-confirm"]')).click();
    await browser.pause(1000);
    assert.equal((await must(browser, 'get_note', { id })).content, expected);
  });
});

test('two entries with one alias leave its ref chips unresolved and the form warns', async () => {
  await withApp('entry-alias', freshDataDir(), async (browser) => {
    const home = await createNote(browser, 'Home', entryNote('Alpha Beta', 'A.B.'));
    const work = await createNote(browser, 'Work', '');
    await createNote(browser, 'Lab', entryNote('Another Box', 'A.B.'), work);
    const refs = await createNote(browser, 'Refs', 'See @ref[A.B.] and @ref[missing]\n');
    await reloadPage(browser);
    await openNote(browser, refs);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('.kvl-chip-ref.kvl-chip-unresolved').length === 2), {
      timeout: 5000,
      timeoutMsg: 'the ref chips did not turn unresolved',
    });
    await hover(browser, '.kvl-chip-ref[data-chip-content="A.B."]');
    const card = await browser.$('[data-test="ref-info-card"]');
    await card.waitForDisplayed({ timeout: 3000 });
    assert.match(await card.getText(), /⚠ 2 entries share this alias:/);
    await browser.execute(() => document.querySelector('.kvl-chip-ref').dispatchEvent(new MouseEvent('mouseleave')));
    await browser.waitUntil(() => browser.execute(() => !document.querySelector('[data-test="ref-info-card"]')), { timeout: 2000 });
    await hover(browser, '.kvl-chip-ref[data-chip-content="missing"]');
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('[data-test="ref-info-card"]')?.textContent.includes('No matching entry found — it may have been renamed or removed.')),
      { timeout: 3000 },
    );

    await openNote(browser, home);
    await (await browser.$('.kvl-ref-entry')).click();
    const warning = await browser.$('[data-test="ref-entry-alias-warning"]');
    await warning.waitForDisplayed({ timeout: 5000 });
    const text = await warning.getText();
    assert.match(text, /⚠ also used by:/);
    assert.match(text, /Another Box/);
    assert.match(text, /Work › Lab/);
    assert.doesNotMatch(text, /Alpha Beta/);
  });
});

test('a note with 200 ref chips asks for the ref index once, and a click on a chip opens its entry', async () => {
  await withApp('entry-lookups', freshDataDir(), async (browser) => {
    const target = await createNote(browser, 'Target', `${'filler\n\n'.repeat(80)}${entryNote('Server Room', 'SRV')}`);
    const refs = await createNote(browser, 'Many refs', `${Array.from({ length: 200 }, (_, i) => `@ref[SRV] item ${i}`).join('\n\n')}\n`);
    await reloadPage(browser);
    await browser.execute(() => {
      window.__kvlRecordedCommands = [];
    });
    await openNote(browser, refs);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('.kvl-chip-ref.kvl-chip-resolved').length === 200), {
      timeout: 8000,
      timeoutMsg: 'the ref chips were not resolved',
    });
    const lookups = await browser.execute(() => window.__kvlRecordedCommands.filter((c) => c.name === 'get_notes_for_ref_lookup').length);
    assert.equal(lookups, 1);

    await (await browser.$('.kvl-chip-ref')).click();
    await waitForOpen(browser, target);
    await browser.waitUntil(
      () =>
        browser.execute(() => {
          const card = document.querySelector('.kvl-ref-entry');
          const scroller = document.querySelector('.kvl-editor-scroll');
          if (!card || !scroller) return false;
          const box = card.getBoundingClientRect();
          const view = scroller.getBoundingClientRect();
          return box.top >= view.top && box.bottom <= view.bottom;
        }),
      { timeout: 5000, timeoutMsg: 'the entry was not scrolled into view' },
    );
  });
});

test('the ref picker searches this note\'s tree first, Tab searches everywhere, picking inserts the chip', async () => {
  await withApp('ref-picker', freshDataDir(), async (browser) => {
    const parent = await createNote(browser, 'Parent', entryNote('Parent Thing', 'P.T.'));
    const child = await createNote(browser, 'Child', `Start\n\n${entryNote('Child Thing', 'C.T.')}`, parent);
    await createNote(browser, 'Elsewhere', `${entryNote('Far Thing', 'F.T.')}\n${entryNote('Far Other', 'F.O.')}`);
    await browser.execute((parent) => localStorage.setItem('korvalune-toggled-ids', JSON.stringify([parent])), parent);
    await reloadPage(browser);
    await openNote(browser, child);
    await (await browser.$('.kvl-rich-host .ProseMirror p')).click();
    assert.equal(await browser.execute(() => window.__kvlRunChipAction('ref-chip')), true);
    const picker = await browser.$('[data-test="ref-picker"]');
    await picker.waitForDisplayed({ timeout: 5000 });
    const rows = () => browser.execute(() => [...document.querySelectorAll('[data-test="ref-picker-row"] .kvl-ref-picker-alias')].map((e) => e.textContent));
    await browser.waitUntil(async () => (await rows()).length === 2, { timeout: 5000 });
    assert.deepEqual((await rows()).sort(), ['(C.T.)', '(P.T.)']);
    assert.equal(await (await browser.$('[data-test="ref-picker-scope"]')).getText(), "Searching this note's tree");
    assert.equal(await (await browser.$('[data-test="ref-picker-more"]')).getText(), "+2 more outside this note's tree");
    await browser.keys('Tab');
    await browser.waitUntil(async () => (await rows()).length === 4, { timeout: 3000 });
    assert.equal(await (await browser.$('[data-test="ref-picker-scope"]')).getText(), 'Searching everywhere');
    await browser.keys(['f', 'a', 'r', ' ', 'o']);
    await browser.waitUntil(async () => JSON.stringify(await rows()) === '["(F.O.)"]', { timeout: 3000 });
    await browser.keys('Enter');
    await browser.waitUntil(async () => (await must(browser, 'get_note', { id: child })).content.startsWith('Start@ref[F.O.]'), {
      timeout: 8000,
      timeoutMsg: 'the chip was not inserted',
    });
  });
});
