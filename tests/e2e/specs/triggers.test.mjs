// The typed triggers, the insert menu and the toolbar groups together with the pickers and forms of every chip
// feature, in the rich editor of the real program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';
import { cursorAtEnd, openInRich, storedContent } from '../lib/editor.mjs';

const openRich = (browser, content) => openInRich(browser, 'Triggers', content);

// One key at a time, as a person types: a string sent at once loses repeated characters ("::" → ":") and never
// reaches a code block's own editor.
async function typeKeys(browser, text) {
  for (const key of text) await browser.keys([key]);
}

const shown = (browser, selector) => browser.execute((s) => !!document.querySelector(s), selector);
const popupCount = (browser) => browser.execute(() => document.querySelectorAll('#kvl-popups .kvl-popup').length);
const paragraphs = (browser) => browser.execute(() => [...document.querySelectorAll('.ProseMirror p')].map((p) => p.textContent.trimEnd()));
const focusInPopup = (browser) => browser.execute(() => document.activeElement?.closest('#kvl-popups .kvl-popup') != null);

async function waitShown(browser, selector, what) {
  await browser.waitUntil(() => shown(browser, selector), { timeout: 3000, timeoutMsg: `${what} did not open` });
}
async function waitGone(browser, selector, what) {
  await browser.waitUntil(() => shown(browser, selector).then((open) => !open), { timeout: 3000, timeoutMsg: `${what} did not close` });
}
async function waitNoPopup(browser) {
  await browser.waitUntil(async () => (await popupCount(browser)) === 0, { timeout: 3000, timeoutMsg: 'a popup stayed open' });
}

// Trigger, the block it is typed at the end of, what opens, whether the form takes the keyboard.
const kOpening = [
  ['#tag ', 'text', '[data-test="tag-picker"]', false],
  ['#ref ', 'text', '[data-test="ref-entry-form"]', true],
  ['@ref ', 'text', '[data-test="ref-picker"]', true],
  ['@rel ', 'text', '[data-test="rel-picker"]', true],
  ['@secret ', 'text', '[data-test="secret-form"]', true],
  ['!deadline ', 'text', '[data-test="deadline-form"]', true],
  ['!when ', 'text', '[data-test="when-form"]', true],
  ['!status ', 'text', '[data-test="status-picker"]', false],
  ['=plan ', 'item', '[data-test="plan-form"]', true],
];

test('every typed trigger opens its own picker or form, and Escape takes the trigger back out', async () => {
  await withApp('triggers-open', freshDataDir(), async (browser) => {
    await openRich(browser, '- item\n\ntext\n');
    for (const [trigger, block, selector, takesFocus] of kOpening) {
      await cursorAtEnd(browser, block);
      await typeKeys(browser, ` ${trigger}`);
      await waitShown(browser, selector, `"${trigger}"'s popup`);
      assert.equal(await popupCount(browser), 1, `"${trigger}" opened more than its own popup`);
      if (takesFocus) {
        await browser.waitUntil(() => focusInPopup(browser), { timeout: 3000, timeoutMsg: `"${trigger}"'s popup did not take the keyboard` });
      }
      await browser.keys('Escape');
      await waitNoPopup(browser);
      assert.deepEqual(await paragraphs(browser), ['item', 'text'], `Escape after "${trigger}"`);
    }

    // ":?" opens the menu; Escape leaves the typed text.
    await cursorAtEnd(browser, 'text');
    await typeKeys(browser, ' :?');
    await waitShown(browser, '[data-test="insert-menu"]', 'the insert menu');
    await browser.keys('Escape');
    await waitNoPopup(browser);
    const [item, text] = await paragraphs(browser);
    assert.equal(item, 'item');
    assert.match(text, /^text\s+:\?$/);
  });
});

test('boundary, list-only and code rules decide which triggers open', async () => {
  await withApp('triggers-rules', freshDataDir(), async (browser) => {
    await openRich(browser, 'word\n\nplain\n');
    // No boundary before a trigger that needs one; counting and plan triggers outside a list item.
    await cursorAtEnd(browser, 'word');
    await typeKeys(browser, '!when word!status word:now ');
    await cursorAtEnd(browser, 'plain');
    await typeKeys(browser, ' +num =sum =plan ');
    await browser.pause(300);
    assert.equal(await popupCount(browser), 0);
    assert.deepEqual(await paragraphs(browser), ['word!when word!status word:now', 'plain +num =sum =plan']);

    // In a code block (made here: one loaded with the note stays read-only) "!when " is code, "@secret " opens the
    // secret form.
    await (await browser.$('[data-test="insert-group-blocks"]')).click();
    await (await browser.$('[data-test="insert-menu"] [data-id="code"]')).click();
    await waitNoPopup(browser);
    // Under the virtual display without a window manager the window never has the focus, and the code block's editor
    // hands its typing over only while the document has it.
    await browser.execute(() => {
      document.hasFocus = () => true;
    });
    await (await browser.$('.ProseMirror .cm-content')).click();
    await typeKeys(browser, 'code !when ');
    await browser.pause(300);
    assert.equal(await popupCount(browser), 0);
    await typeKeys(browser, '@secret ');
    await waitShown(browser, '[data-test="secret-form"]', 'the secret form');
    await browser.keys('Escape');
    await waitNoPopup(browser);
    const code = await browser.execute(() => document.querySelector('.ProseMirror .cm-content').textContent);
    assert.equal(code.trimEnd(), 'code !when');
  });
});

test('one confirmed trigger of each feature stores its chip or block', async () => {
  await withApp('triggers-confirm', freshDataDir(), async (browser) => {
    const id = await openRich(browser, '- task\n\nmeet\n\nstamp\n\nperson\n\nbox\n');

    await cursorAtEnd(browser, 'meet');
    await typeKeys(browser, ' !when ');
    await waitShown(browser, '[data-test="when-form"]', 'the when form');
    await (await browser.$('[data-test="when-confirm"]')).click();
    await waitNoPopup(browser);

    await cursorAtEnd(browser, 'stamp');
    await typeKeys(browser, ' :now ');

    await cursorAtEnd(browser, 'task');
    await typeKeys(browser, ' =plan ');
    await waitShown(browser, '[data-test="plan-form"]', 'the plan form');
    await (await browser.$('[data-test="plan-input"]')).setValue('..50');
    await (await browser.$('[data-test="plan-confirm"]')).click();
    await waitNoPopup(browser);

    await cursorAtEnd(browser, 'person');
    await typeKeys(browser, ' #ref ');
    await waitShown(browser, '[data-test="ref-entry-form"]', 'the entry form');
    await browser.waitUntil(() => focusInPopup(browser), { timeout: 3000 });
    await typeKeys(browser, 'Ann Lee');
    await browser.keys('Enter');
    await waitNoPopup(browser);

    await cursorAtEnd(browser, 'box');
    await browser.keys('Enter');
    await typeKeys(browser, ':::snippet ');
    await browser.waitUntil(() => shown(browser, '.ProseMirror .kvl-snippet'), { timeout: 3000, timeoutMsg: 'no snippet box' });

    const content = await storedContent(browser, id, (c) => c.includes('::: snippet') && c.includes('#ref['));
    const lines = content.split('\n');
    assert.ok(lines.includes('- task =plan[..50]'), content);
    assert.ok(lines.some((l) => /^meet !when\[\d{4}-\d\d-\d\d(T\d\d:\d\d)?\]$/.test(l)), content);
    assert.ok(lines.some((l) => /^stamp !when\[\d{4}-\d\d-\d\dT\d\d:\d\d\]$/.test(l)), content);
    assert.ok(lines.includes('### Ann Lee #ref[alias=A.L.|color=#89b4fa]'), content);
    assert.ok(!content.includes('#ref '), content);
    assert.ok(lines.includes('::: snippet'), content);
    assert.ok(!content.includes(':::snippet'), content);
    assert.ok(!/\\\[|\\]/.test(content), `a chip was written with backslashes: ${content}`);
  });
});

test('"@ref " picks an entry alias and "+num " in a list item puts the focus in its input', async () => {
  await withApp('triggers-ref', freshDataDir(), async (browser) => {
    const id = await openRich(browser, '***\n\n### Ann Lee #ref[alias=A.L.]\n\n***\n\nsee\n\n- cost\n');
    await cursorAtEnd(browser, 'see');
    await typeKeys(browser, ' @ref ');
    await waitShown(browser, '[data-test="ref-picker-row"]', 'the ref picker row');
    await browser.keys('Enter');
    await waitNoPopup(browser);

    await cursorAtEnd(browser, 'cost');
    await typeKeys(browser, ' +num ');
    await browser.waitUntil(() => browser.execute(() => document.activeElement?.dataset.test === 'chip-input-num'), {
      timeout: 3000,
      timeoutMsg: 'the number input did not take the focus',
    });
    await typeKeys(browser, '12');
    const content = await storedContent(browser, id, (c) => c.includes('+num[12]') && c.includes('@ref[A.L.]'));
    assert.ok(content.split('\n').includes('see @ref[A.L.]'), content);
    assert.ok(content.split('\n').includes('- cost +num[12]'), content);
  });
});

test('items of the insert menu and the toolbar groups open the same forms and delete nothing', async () => {
  await withApp('triggers-menu', freshDataDir(), async (browser) => {
    const id = await openRich(browser, '- item\n\nalpha\n\nbeta\n');

    // ":?" + query, Enter: ":?" and the query go, the when form opens; Escape deletes nothing more.
    await cursorAtEnd(browser, 'alpha');
    await typeKeys(browser, ' :?when');
    await waitShown(browser, '[data-test="insert-menu"] [data-id="when"]', 'the when item');
    await (await browser.$('[data-test="insert-menu"] [data-id="when"]')).click();
    await waitShown(browser, '[data-test="when-form"]', 'the when form');
    await browser.keys('Escape');
    await waitNoPopup(browser);
    assert.deepEqual(await paragraphs(browser), ['item', 'alpha', 'beta']);

    // Toolbar "#" → Entry: cancelled, nothing goes.
    await cursorAtEnd(browser, 'beta');
    await (await browser.$('[data-test="insert-group-name"]')).click();
    await (await browser.$('[data-test="insert-menu"] [data-id="ref-entry"]')).click();
    await waitShown(browser, '[data-test="ref-entry-form"]', 'the entry form');
    await browser.keys('Escape');
    await waitNoPopup(browser);
    assert.deepEqual(await paragraphs(browser), ['item', 'alpha', 'beta']);

    // Toolbar "@" → Secret and "!" → Status: both cancelled without deleting.
    for (const [group, item, selector] of [
      ['point', 'secret', '[data-test="secret-form"]'],
      ['track', 'status', '[data-test="status-picker"]'],
    ]) {
      await cursorAtEnd(browser, 'beta');
      await (await browser.$(`[data-test="insert-group-${group}"]`)).click();
      await (await browser.$(`[data-test="insert-menu"] [data-id="${item}"]`)).click();
      await waitShown(browser, selector, `the ${item} popup`);
      await browser.keys('Escape');
      await waitNoPopup(browser);
      assert.deepEqual(await paragraphs(browser), ['item', 'alpha', 'beta'], `after the ${item} item`);
    }

    // Toolbar "!" → Deadline: confirmed at the cursor.
    await cursorAtEnd(browser, 'beta');
    await (await browser.$('[data-test="insert-group-track"]')).click();
    await (await browser.$('[data-test="insert-menu"] [data-id="deadline"]')).click();
    await waitShown(browser, '[data-test="deadline-form"]', 'the deadline form');
    await (await browser.$('[data-test="deadline-precision"]')).selectByAttribute('value', 'year');
    await (await browser.$('[data-test="deadline-year"]')).setValue('2027');
    await (await browser.$('[data-test="deadline-confirm"]')).click();
    await waitNoPopup(browser);

    // Toolbar "¶" → Snippet: a box after the paragraph.
    await cursorAtEnd(browser, 'alpha');
    await (await browser.$('[data-test="insert-group-blocks"]')).click();
    await (await browser.$('[data-test="insert-menu"] [data-id="snippet"]')).click();
    await browser.waitUntil(() => shown(browser, '.ProseMirror .kvl-snippet'), { timeout: 3000, timeoutMsg: 'no snippet box' });

    const content = await storedContent(browser, id, (c) => c.includes('!deadline[2027]') && c.includes('::: snippet'));
    const at = (text) => content.indexOf(text);
    assert.ok(at('alpha') < at('::: snippet') && at('::: snippet') < at('beta!deadline[2027]'), content);
    assert.match(content, /^- item\n\nalpha(&#x20;)?\n/);
  });
});
