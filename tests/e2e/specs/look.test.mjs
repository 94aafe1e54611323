// How the page looks in the real program: the appearance presets colour every surface, the settings switches sit
// beside their labels and show their state, and a disabled button looks disabled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, reloadPage } from '../lib/app.mjs';
import { noteWithContent, selectRow } from '../lib/notes.mjs';
import { click, waitFor } from '../lib/page.mjs';

const rgb = (hex) => (hex.startsWith('#') ? `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})` : hex);

// Surfaces and the appearance variable that colours each, with the value of the dark and of the light preset.
const kSurfaces = [
  ['the page', 'body', 'color', '--color-text-primary', '#cdd6f4', '#4c4f69'],
  ['the toolbar', '.kvl-toolbar', 'background-color', '--color-bg-toolbar', '#181825', '#e6e9ef'],
  ['a toolbar button', '[data-test="toolbar-help"]', 'background-color', '--color-button-bg', '#313244', '#ccd0da'],
  ['a toolbar button', '[data-test="toolbar-help"]', 'border-top-color', '--color-border', '#45475a', '#bcc0cc'],
  ['the tree', '[data-test="note-tree"]', 'background-color', '--color-bg-tree', '#1e1e2e', '#eff1f5'],
  ['a tree row', '.kvl-tree-title', 'color', '--color-text-primary', '#cdd6f4', '#4c4f69'],
  ['the selected row', '.kvl-tree-row.selected', 'background-color', '--color-tree-leaf-selected', '#45475a', '#bcc0cc'],
  ['the note header', '.kvl-note-header', 'background-color', '--color-bg-notes-panel', '#1e1e2e', '#eff1f5'],
  ['the editor', '.kvl-editor-scroll', 'background-color', '--color-bg-rich', '#19191f', '#eff1f5'],
  ['the editor text', '.kvl-rich-host .ProseMirror', 'color', '--color-notes-text', '#cdd6f4', '#4c4f69'],
  ['a heading', '.kvl-rich-host .ProseMirror h1', 'color', '--color-heading-1', '#cdd6f4', '#4c4f69'],
  ['inline code', '.kvl-rich-host .ProseMirror code', 'background-color', '--color-code-bg', '#181825', '#e6e9ef'],
  ['the appearance panel', '[data-test="appearance-panel"]', 'color', '--color-text-primary', '#cdd6f4', '#4c4f69'],
  ['the appearance panel', '.kvl-side-panel-host', 'background-color', '--color-bg-notes-panel', '#1e1e2e', '#eff1f5'],
  ['a text field', '[data-test="new-note"]', 'background-color', '--color-bg-elevated', '#313244', '#ccd0da'],
  // A list the system drew itself would keep the system's colours, whatever the palette.
  ['a list', '[data-test="appearance-panel"] select', 'background-color', '--color-bg-elevated', '#313244', '#ccd0da'],
  ['a list', '[data-test="appearance-panel"] select', 'appearance', 'drawn by the page', 'none', 'none'],
  ['a popup', '.kvl-popup', 'background-color', '--color-bg-popup', '#1e1e2e', '#eff1f5'],
  ['a popup', '.kvl-popup', 'color', '--color-text-primary', '#cdd6f4', '#4c4f69'],
];

async function computed(browser) {
  return browser.execute(
    (surfaces) =>
      surfaces.map(([, sel, prop]) => {
        const el = document.querySelector(sel);
        return el ? getComputedStyle(el).getPropertyValue(prop) : `no ${sel}`;
      }),
    kSurfaces,
  );
}

async function applyPreset(browser, which) {
  await click(browser, `[data-test="preset-${which}"]`);
  await click(browser, '.kvl-dialog-buttons .kvl-primary');
  await waitFor(browser, '.kvl-dialog-buttons', false);
}

test('each appearance preset colours the tree, the editor, the toolbar and popups', async () => {
  await withApp('presets', freshDataDir(), async (browser) => {
    const id = await noteWithContent(browser, 'Colours', '# Heading\n\nSome `code` here.');
    await reloadPage(browser);
    await waitFor(browser, `[data-test="row-${id}"]`);
    await selectRow(browser, id);
    await waitFor(browser, '.kvl-rich-host .ProseMirror code');
    await click(browser, '[data-test="toolbar-settings"]');
    await click(browser, '[data-test="open-appearance"]');
    await waitFor(browser, '[data-test="appearance-panel"]');
    // The pressed-button colour is a mix of two others by default; its row shows the mixed colour.
    const pressed = () => browser.execute(() => document.querySelector('[data-var="--color-button-bg-pressed"] input[type="color"]').value);
    assert.equal(await pressed(), '#4b597b');
    for (const [which, column] of [['light', 5], ['dark', 4]]) {
      await applyPreset(browser, which);
      // The database menu is a popup of the page's popup host.
      await click(browser, '[data-test="database-button"]');
      await waitFor(browser, '.kvl-popup');
      const seen = await computed(browser);
      await browser.keys('Escape');
      await waitFor(browser, '.kvl-popup', false);
      const wrong = kSurfaces
        .map((s, i) => [s[0], s[3], seen[i], rgb(s[column])])
        .filter(([, , got, want]) => got !== want)
        .map(([name, variable, got, want]) => `${which}: ${name} (${variable}) is ${got}, not ${want}`);
      assert.deepEqual(wrong, []);
    }
  });
});

test('settings switches sit beside their labels and show on and off apart', async () => {
  await withApp('switches', freshDataDir(), async (browser) => {
    await click(browser, '[data-test="toolbar-settings"]');
    await waitFor(browser, '[data-test="settings"]');
    const look = () =>
      browser.execute(() =>
        [...document.querySelectorAll('[data-test="settings"] .kvl-toggle')].map((label) => {
          const track = label.querySelector('.kvl-toggle-track').getBoundingClientRect();
          const text = label.querySelector('.kvl-toggle-track + span').getBoundingClientRect();
          return {
            text: label.textContent.trim(),
            track: [track.width, track.height],
            clear: track.right <= text.left && track.bottom > text.top && track.top < text.bottom,
            background: getComputedStyle(label.querySelector('.kvl-toggle-track')).backgroundColor,
            knob: label.querySelector('.kvl-toggle-knob').getBoundingClientRect().left - track.left,
            on: label.querySelector('input').checked,
          };
        }),
      );
    const before = await look();
    assert.ok(before.length >= 3, JSON.stringify(before));
    for (const s of before) {
      assert.ok(s.track[0] >= 24 && s.track[1] >= 12, `${s.text}: track ${s.track}`);
      assert.ok(s.clear, `${s.text}: the switch covers its label`);
    }
    const first = before[0];
    await browser.execute(() => document.querySelector('[data-test="settings"] .kvl-toggle-track').click());
    await browser.waitUntil(async () => (await look())[0].on !== first.on, { timeout: 5000 });
    // The knob slides over (after its short transition) and the track changes colour.
    await browser.pause(300);
    const after = (await look())[0];
    assert.notEqual(after.background, first.background);
    assert.ok(Math.abs(after.knob - first.knob) >= 10, `the knob moved ${after.knob - first.knob}px`);
  });
});

test('a disabled button looks disabled', async () => {
  await withApp('disabled-buttons', freshDataDir(), async (browser) => {
    // With no note selected there is nothing to create a child under.
    const look = await browser.execute(() =>
      ['create-child', 'create-root'].map((n) => {
        const style = getComputedStyle(document.querySelector(`[data-test="${n}"]`));
        return { n, color: style.color, cursor: style.cursor, disabled: document.querySelector(`[data-test="${n}"]`).disabled };
      }),
    );
    assert.deepEqual(look.map((b) => b.disabled), [true, false]);
    assert.equal(look[0].color, rgb('#6c7086'));
    assert.equal(look[0].cursor, 'default');
    assert.notEqual(look[1].color, look[0].color);
    assert.equal(look[1].cursor, 'pointer');
  });
});
