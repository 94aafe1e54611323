// The page's frame in the real program: the window title, the settings store, panels, error reports, popups, back
// navigation and languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, frontendLines, invoke, reloadPage } from '../lib/app.mjs';

const storedSettings = (browser) => browser.execute(() => JSON.parse(localStorage.getItem('korvalune-settings')));

async function withStored(browser, key, text) {
  await browser.execute((k, v) => localStorage.setItem(k, v), key, text);
  await reloadPage(browser);
}

test('the window title follows the open vault', async () => {
  await withApp('title', freshDataDir(), async (browser) => {
    await browser.waitUntil(async () => (await browser.getTitle()) === 'Default — Korvalune', {
      timeout: 5000,
      timeoutMsg: `the title stayed ${await browser.getTitle()}`,
    });
    const button = await browser.$('[data-test="database-button"]');
    assert.equal(await browser.execute(() => document.querySelector('.kvl-db-label').textContent), 'Default');
    assert.match(await button.getAttribute('title'), /korvalune\.vault — plaintext, anyone with the file can read it$/);
    // The open vault heads the recent list.
    const recent = (await storedSettings(browser)).recentVaults;
    assert.equal(recent.length, 1);
    assert.equal(recent[0].label, 'Default');
    assert.match(recent[0].path, /korvalune\.vault$/);
  });
});

test('unreadable settings give the defaults and old status styles are migrated', async () => {
  await withApp('settings', freshDataDir(), async (browser) => {
    for (const text of ['[]', '{"uiScale": 1', '"text"']) {
      await withStored(browser, 'korvalune-settings', text);
      const stored = await storedSettings(browser);
      assert.equal(stored.uiScale, 100, text);
      assert.equal(stored.language, 'en', text);
      assert.equal(stored.desktopLayoutMode, 'docked', text);
      assert.equal(stored.checklistStatusStyles.cancelled.glyph, '◌', text);
      assert.equal(stored.recentVaults.length, 1, text);
    }
    const old = { uiScale: 125, checklistStatuses: [{ key: 'forfeited', glyph: '✗', color: '#010203' }] };
    await withStored(browser, 'korvalune-settings', JSON.stringify(old));
    const stored = await storedSettings(browser);
    assert.deepEqual(stored.checklistStatusStyles.cancelled, { glyph: '✗', color: '#010203' });
    assert.equal(stored.checklistStatuses, undefined);
    assert.equal(stored.uiScale, 125);
    assert.equal(await browser.execute(() => document.documentElement.style.zoom), '1.25');
  });
});

test('a stored note-list width is kept within its bounds', async () => {
  await withApp('panel-width', freshDataDir(), async (browser) => {
    const width = () => browser.execute(() => document.querySelector('[data-test="notes-panel"]').offsetWidth);
    assert.equal(await width(), 220);
    for (const [stored, shown] of [['1000', 520], ['12', 160], ['wide', 220], ['300', 300]]) {
      await withStored(browser, 'korvaluneNotesPanelWidth', stored);
      assert.equal(await width(), shown, stored);
    }
  });
});

test('errors that escape the page leave three toasts and four log lines without their words', async () => {
  const dir = freshDataDir();
  await withApp('error-reports', dir, async (browser) => {
    await browser.execute(() => {
      for (let i = 1; i <= 2; i++) setTimeout(() => { throw new Error(`thrown words ${i}`); }, 0);
      for (let i = 3; i <= 4; i++) Promise.reject(new Error(`thrown words ${i}`));
    });
    await browser.waitUntil(async () => frontendLines(dir).length >= 4, {
      timeout: 5000,
      timeoutMsg: `error reports in the log: ${frontendLines(dir).length}`,
    });
    const toasts = await browser.execute(() =>
      [...document.querySelectorAll('.kvl-toast')].map((t) => [t.getAttribute('role'), t.textContent]),
    );
    assert.equal(toasts.length, 3, JSON.stringify(toasts));
    for (const [role, text] of toasts) {
      assert.equal(role, 'alert');
      assert.match(text, /Unexpected error.*thrown words/);
    }
    const lines = frontendLines(dir);
    assert.equal(lines.length, 4);
    for (const line of lines) {
      assert.match(line, /Unexpected error: Error$/);
      assert.doesNotMatch(line, /thrown|words/);
    }
    // The dismiss button takes a toast away.
    await browser.$('.kvl-toast .kvl-toast-dismiss').click();
    assert.equal(await browser.execute(() => document.querySelectorAll('.kvl-toast').length), 2);
  }, { frontendErrors: 4 });
});

// The probe opens popups of a given height at a given rectangle of the 800 x 600 window.
const openPopup = (browser, name, anchor, height, nested = false) =>
  browser.execute((n, a, h, nest) => window.__kvlProbe.popup(n, a, h, nest), name, anchor, height, nested);
const popupState = (browser) => browser.execute(() => ({ open: window.__kvlProbe.open(), closed: window.__kvlProbe.closed() }));
const placed = (browser, name) =>
  browser.execute((n) => {
    const box = document.querySelector(`[data-probe="${n}"]`).parentElement;
    return { side: box.dataset.side, top: box.offsetTop, height: box.offsetHeight, maxHeight: parseFloat(box.style.maxHeight) };
  }, name);

async function waitForProbe(browser) {
  await browser.waitUntil(async () => browser.execute(() => window.__kvlProbe !== undefined), {
    timeout: 5000,
    timeoutMsg: 'the automation probe did not load',
  });
}

test('Escape closes only the top of two nested popups; history back closes the top layer', async () => {
  await withApp('popups-closing', freshDataDir(), async (browser) => {
    await waitForProbe(browser);
    await openPopup(browser, 'outer', { left: 20, top: 40, width: 60, height: 20 }, 100);
    await openPopup(browser, 'inner', { left: 120, top: 80, width: 60, height: 20 }, 80, true);
    await browser.pause(100);
    await browser.keys('Escape');
    assert.deepEqual(await popupState(browser), { open: ['outer'], closed: [{ name: 'inner', reason: 'escape' }] });

    await openPopup(browser, 'second', { left: 300, top: 40, width: 60, height: 20 }, 100);
    await browser.pause(100);
    await browser.back();
    await browser.waitUntil(async () => (await popupState(browser)).open.length === 1, { timeout: 3000 });
    let state = await popupState(browser);
    assert.deepEqual(state.open, ['outer']);
    assert.deepEqual(state.closed.at(-1), { name: 'second', reason: 'back' });
    await browser.back();
    await browser.waitUntil(async () => (await popupState(browser)).open.length === 0, { timeout: 3000 });
    state = await popupState(browser);
    assert.deepEqual(state.closed.at(-1), { name: 'outer', reason: 'back' });
    // A press outside closes a menu.
    await openPopup(browser, 'menu', { left: 20, top: 40, width: 60, height: 20 }, 100);
    await browser.pause(100);
    await browser.$('.kvl-main').click();
    await browser.waitUntil(async () => (await popupState(browser)).open.length === 0, { timeout: 3000 });
    assert.deepEqual((await popupState(browser)).closed.at(-1), { name: 'menu', reason: 'outside' });
  });
});

test('a popup goes below, above or over its anchor as the room allows', async () => {
  await withApp('popups-placement', freshDataDir(), async (browser) => {
    await waitForProbe(browser);
    // Room below: under the anchor, 4 pixels down.
    await openPopup(browser, 'below', { left: 100, top: 50, width: 40, height: 20 }, 200);
    // Room above only: its bottom 4 pixels above the anchor.
    await openPopup(browser, 'above', { left: 300, top: 500, width: 40, height: 20 }, 200);
    // Neither: 100 pixels on each side of a popup of about 300 pixels.
    await openPopup(browser, 'over', { left: 500, top: 112, width: 40, height: 376 }, 290);
    await browser.pause(300);
    const below = await placed(browser, 'below');
    assert.deepEqual(below, { side: 'below', top: 74, height: below.height, maxHeight: 584 });
    const above = await placed(browser, 'above');
    assert.deepEqual(above, { side: 'above', top: 500 - 4 - above.height, height: above.height, maxHeight: 584 });
    const over = await placed(browser, 'over');
    assert.equal(over.side, 'over');
    assert.equal(over.maxHeight, 584);
    assert.ok(over.top >= 112 && over.top + over.height <= 592, JSON.stringify(over));
  });
});

test('Russian replaces English, and a key it lacks falls back to English', async () => {
  await withApp('language', freshDataDir(), async (browser) => {
    const settings = await storedSettings(browser);
    await withStored(browser, 'korvalune-settings', JSON.stringify({ ...settings, language: 'ru' }));
    const label = () => browser.execute(() => document.querySelector('.kvl-db-label').textContent);
    await browser.waitUntil(async () => (await label()) === 'По умолчанию', {
      timeout: 5000,
      timeoutMsg: `the label stayed ${await label()}`,
    });
    assert.equal(await browser.execute(() => document.documentElement.lang), 'ru');
    // The title's form is the same in every language and lives only in the English catalogue.
    await browser.waitUntil(async () => (await browser.getTitle()) === 'По умолчанию — Korvalune', { timeout: 5000 });
    const tooltip = await browser.$('[data-test="database-button"]').getAttribute('title');
    assert.match(tooltip, /korvalune\.vault — без шифрования/);
  });
});

// The page reads a code only where it stands at the start of an error text ("CODE" or "CODE: …"); the backend's
// coded refusals must keep that form.
test("the backend's coded refusals start with their code", async () => {
  await withApp('error-codes', freshDataDir(), async (browser) => {
    const coded = /^(ENCRYPTED|VAULT_NAME_CONFLICT|PASSPHRASE_MISMATCH)(:|$)/;
    const created = await invoke(browser, 'create_new_vault', { name: 'Sealed', path: null, passphrase: 'correct horse', kdfTier: null });
    assert.ok(created.ok, JSON.stringify(created));
    const again = await invoke(browser, 'create_new_vault', { name: 'Sealed', path: null, passphrase: null, kdfTier: null });
    assert.deepEqual(again, { err: 'VAULT_NAME_CONFLICT', type: 'string' });
    const home = await invoke(browser, 'get_default_database_path');
    assert.deepEqual(await invoke(browser, 'switch_database', { newPath: home.ok, passphrase: null }), { ok: home.ok });
    const locked = await invoke(browser, 'try_switch_database', { newPath: created.ok, passphrase: null });
    assert.deepEqual(locked, { err: 'ENCRYPTED', type: 'string' });
    const wrong = await invoke(browser, 'try_switch_database', { newPath: created.ok, passphrase: 'wrong' });
    assert.match(wrong.err, coded);
    // A path that merely holds a code's name is not taken for it.
    const missing = await invoke(browser, 'try_switch_database', { newPath: '/nowhere/ENCRYPTED.vault', passphrase: null });
    assert.doesNotMatch(missing.err, coded);
  });
});
