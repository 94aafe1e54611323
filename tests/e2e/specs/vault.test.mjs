// The vault menu and its dialogs in the real program. The native file dialogs take their answers from the tests'
// queue (e2e_answer_dialogs), which exists only under automation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withApp, freshDataDir, invoke, reloadPage } from '../lib/app.mjs';

const kVaultFilters = [
  { name: 'Korvalune vault', extensions: ['vault'] },
  { name: 'All Files', extensions: ['*'] },
];

async function answerDialogs(browser, ...answers) {
  assert.deepEqual(await invoke(browser, 'e2e_answer_dialogs', { answers }), { ok: null });
}
const dialogRequests = async (browser) => (await invoke(browser, 'e2e_dialog_requests')).ok;
const text = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
const label = (browser) => text(browser, '.kvl-db-label');

async function menuItem(browser, name) {
  await browser.$('[data-test="database-button"]').click();
  const item = await browser.$(`[data-test="database-menu"]`).$(`button=${name}`);
  await item.waitForExist({ timeout: 3000 });
  return item;
}
async function choose(browser, name) {
  await (await menuItem(browser, name)).click();
}
async function waitForTitle(browser, title) {
  await browser.waitUntil(async () => (await browser.getTitle()) === title, {
    timeout: 8000,
    timeoutMsg: `the title stayed ${await browser.getTitle()}, not ${title}`,
  });
}
async function typeInto(browser, selector, value) {
  const field = await browser.$(selector);
  await field.waitForExist({ timeout: 3000 });
  await field.setValue(value);
}
async function waitForText(browser, selector, expected) {
  await browser.waitUntil(async () => (await text(browser, selector))?.trim() === expected, {
    timeout: 8000,
    timeoutMsg: `${selector} read ${await text(browser, selector)}, not ${expected}`,
  });
}
const recentPaths = (browser) =>
  browser.execute(() => JSON.parse(localStorage.getItem('korvalune-settings')).recentVaults.map((e) => e.path));

test('with no openable vault the forced new-vault dialog shows and cannot be dismissed', async () => {
  const dir = freshDataDir();
  writeFileSync(join(dir, 'config.json'), JSON.stringify({ db_path: join(dir, 'gone.vault'), daily_backups: false }));
  await withApp('forced-new-vault', dir, async (browser) => {
    const dialog = await browser.$('[data-test="new-vault-dialog"][data-forced]');
    await dialog.waitForExist({ timeout: 5000 });
    assert.equal(await text(browser, '.kvl-new-vault h2'), 'No vault is open');
    assert.match(await text(browser, '.kvl-new-vault .kvl-hint'), /couldn't be found/);
    assert.equal(await browser.$('.kvl-new-vault .kvl-dialog-close').isExisting(), false);
    await browser.keys('Escape');
    await browser.back();
    await browser.pause(300);
    assert.equal(await dialog.isExisting(), true);
    // An empty name is refused; a name creates the vault where the file dialog says.
    await browser.$('[data-test="new-vault-submit"]').click();
    await waitForText(browser, '[data-test="new-vault-error"]', 'Enter a name first');
    await typeInto(browser, '[data-test="vault-name"]', 'First');
    await answerDialogs(browser, join(dir, 'First.vault'));
    await browser.$('[data-test="new-vault-submit"]').click();
    await waitForTitle(browser, 'First — Korvalune');
    assert.equal(await dialog.isExisting(), false);
    assert.ok(existsSync(join(dir, 'First.vault')));
    assert.deepEqual(await dialogRequests(browser), [
      { kind: 'save', title: 'Create New Vault', defaultName: 'First.vault', filters: kVaultFilters },
    ]);
  });
});

test('an encrypted default vault asks for its passphrase at start-up and again after a restart', async () => {
  const dir = freshDataDir();
  await withApp('encrypt-in-place', dir, async (browser) => {
    const sealed = await invoke(browser, 'reencrypt_database', { newPath: null, passphrase: 'pass one', kdfTier: 'standard' });
    assert.ok(sealed.ok, JSON.stringify(sealed));
  });
  for (const run of ['first', 'second']) {
    await withApp(`unlock-${run}`, dir, async (browser) => {
      await waitForText(browser, '.kvl-passphrase h2', '🔒 Enter passphrase');
      assert.equal(await text(browser, '.kvl-passphrase .kvl-hint'), 'Default is password-protected. Enter its passphrase to open it.');
      assert.equal(await browser.$('[data-test="passphrase"]').getAttribute('autocomplete'), 'new-password');
      await typeInto(browser, '[data-test="passphrase"]', 'wrong');
      await browser.$('[data-test="passphrase-submit"]').click();
      await waitForText(browser, '.kvl-passphrase .kvl-dialog-error', 'Incorrect passphrase');
      await browser.$('.kvl-passphrase').$('button=Cancel').click();
      await waitForText(browser, '.kvl-db-label', 'Default (locked)');
      await choose(browser, 'Unlock database…');
      await typeInto(browser, '[data-test="passphrase"]', 'pass one');
      await browser.keys('Enter');
      await waitForText(browser, '.kvl-db-label', 'Default');
      assert.equal(await browser.$('.kvl-passphrase').isExisting(), false);
      assert.equal(await browser.$('.kvl-db-badge').isExisting(), false);  // encrypted and open: no badge
      await browser.$('[data-test="database-button"]').click();
      assert.ok(await browser.$('[data-test="database-menu"]').$('button=Decrypt current database…').isExisting());
      await browser.keys('Escape');
    });
  }
});

test('new vaults by name, a name taken twice, another vault opened and Recent leading back', async () => {
  const dir = freshDataDir();
  await withApp('new-and-recent', dir, async (browser) => {
    await waitForTitle(browser, 'Default — Korvalune');
    const work = join(dir, 'Work.vault');
    await choose(browser, 'New Vault…');
    await typeInto(browser, '[data-test="vault-name"]', 'Work');
    await answerDialogs(browser, work);
    await browser.$('[data-test="new-vault-submit"]').click();
    await waitForTitle(browser, 'Work — Korvalune');

    await choose(browser, 'New Vault…');
    await typeInto(browser, '[data-test="vault-name"]', 'Work');
    // A dismissed file dialog leaves the dialog open and idle.
    await answerDialogs(browser, 'cancelled');
    await browser.$('[data-test="new-vault-submit"]').click();
    await browser.pause(200);
    assert.equal((await text(browser, '[data-test="new-vault-submit"]')).trim(), 'Create');
    await answerDialogs(browser, work);
    await browser.$('[data-test="new-vault-submit"]').click();
    await waitForText(browser, '[data-test="new-vault-error"]', 'A vault with that name already exists — try a different name.');
    await browser.$('.kvl-new-vault').$('button=Cancel').click();

    // Another vault through Open Database…, then back to Default through Recent.
    const other = await invoke(browser, 'create_new_vault', { name: 'Other', path: null, passphrase: null, kdfTier: null });
    await invoke(browser, 'switch_database', { newPath: work, passphrase: null });
    await answerDialogs(browser, other.ok);
    await choose(browser, 'Open Database…');
    await waitForTitle(browser, 'Other — Korvalune');
    const requests = await dialogRequests(browser);
    assert.deepEqual(requests.at(-1), { kind: 'open', title: 'Open Database File', defaultName: '', filters: kVaultFilters });
    await choose(browser, 'Default');
    await waitForTitle(browser, 'Default — Korvalune');
    assert.equal((await recentPaths(browser)).length, 3);

    // A recent vault whose file is gone leaves the list with a notice.
    rmSync(work);
    await choose(browser, 'Work');
    await waitForText(browser, '.kvl-toast-message', "That vault's file is no longer where it was — it's been removed from Recent Vaults.");
    assert.equal(await browser.execute(() => document.querySelector('.kvl-toast').getAttribute('role')), 'status');
    assert.ok(!(await recentPaths(browser)).includes(work));
    assert.equal(await browser.getTitle(), 'Default — Korvalune');
  });
});

test('encrypting into a new file offers to delete the original; decrypting into a new file does not', async () => {
  const dir = freshDataDir();
  await withApp('encrypt-decrypt', dir, async (browser) => {
    await waitForTitle(browser, 'Default — Korvalune');
    const original = (await invoke(browser, 'get_current_database_path')).ok;
    const sealed = join(dir, 'Sealed.vault');
    await answerDialogs(browser, sealed);
    await choose(browser, 'Encrypt current database…');
    await waitForText(browser, '.kvl-passphrase h2', '🔒 Set a passphrase');
    await typeInto(browser, '[data-test="passphrase"]', 'first secret');
    await typeInto(browser, '[data-test="passphrase-again"]', 'other secret');
    await browser.$('[data-test="passphrase-submit"]').click();
    await waitForText(browser, '.kvl-passphrase .kvl-dialog-error', "Passphrases don't match");
    await typeInto(browser, '[data-test="passphrase-again"]', 'first secret');
    await browser.$('[data-test="passphrase-submit"]').click();
    await browser.waitUntil(() => text(browser, '.kvl-confirm-message'), { timeout: 8000, timeoutMsg: 'no removal offer' });
    const message = await text(browser, '.kvl-confirm-message');
    assert.match(message, /^Your notes are now encrypted\. But the original, UNENCRYPTED file is still on disk:\n\n/);
    assert.ok(message.includes(`\n\n${original}\n\n`), message);
    assert.equal(await browser.getTitle(), 'Sealed — Korvalune');
    await browser.$('.kvl-confirm').$('button=Delete original').click();
    await waitForText(browser, '.kvl-toast-message', 'The original file was overwritten and removed.');
    assert.equal(existsSync(original), false);
    assert.equal(await browser.$('.kvl-db-badge').isExisting(), false);

    const plain = join(dir, 'Plain.vault');
    await answerDialogs(browser, plain);
    await choose(browser, 'Decrypt current database…');
    await browser.waitUntil(() => text(browser, '.kvl-confirm-message'), { timeout: 5000 });
    assert.match(await text(browser, '.kvl-confirm-message'), /^This creates a new, unencrypted copy/);
    await browser.$('.kvl-confirm').$('button=OK').click();
    await waitForTitle(browser, 'Plain — Korvalune');
    await browser.pause(300);
    assert.equal(await browser.$('.kvl-confirm').isExisting(), false);
    assert.equal(await text(browser, '.kvl-db-badge'), '🔓');
    assert.ok(existsSync(sealed));
  });
});

test('the recent list stays unique and holds at most eight vaults', async () => {
  const dir = freshDataDir();
  await withApp('recent-eight', dir, async (browser) => {
    await waitForTitle(browser, 'Default — Korvalune');
    const paths = [];
    for (let i = 1; i <= 9; i++) {
      paths.push((await invoke(browser, 'create_new_vault', { name: `V${i}`, path: null, passphrase: null, kdfTier: null })).ok);
    }
    await invoke(browser, 'switch_database', { newPath: (await invoke(browser, 'get_default_database_path')).ok, passphrase: null });
    for (const path of [...paths, paths[3]]) {
      await answerDialogs(browser, path);
      await choose(browser, 'Open Database…');
      await waitForTitle(browser, `${path.split('/').pop().replace('.vault', '')} — Korvalune`);
    }
    const recent = await recentPaths(browser);
    assert.deepEqual(recent, [paths[3], paths[8], paths[7], paths[6], paths[5], paths[4], paths[2], paths[1]]);
    await reloadPage(browser);
    await browser.$('[data-test="database-button"]').click();
    const shown = await browser.execute(() => [...document.querySelectorAll('.kvl-recent')].map((b) => b.textContent.trim()));
    assert.deepEqual(shown, ['V4', 'V9', 'V8', 'V7', 'V6', 'V5', 'V3', 'V2']);
  });
});

test("queued dialog answers also serve the backend's own pickers", async () => {
  const dir = freshDataDir();
  const file = join(dir, 'look.json');
  writeFileSync(file, '{"--accent": "#ff0000"}');
  await withApp('backend-picker', dir, async (browser) => {
    await answerDialogs(browser, file, 'cancelled');
    assert.deepEqual(await invoke(browser, 'import_appearance_settings'), { ok: '{"--accent": "#ff0000"}' });
    assert.deepEqual(await invoke(browser, 'import_appearance_settings'), { err: 'CANCELLED', type: 'string' });
    const requests = await dialogRequests(browser);
    assert.equal(requests.length, 2);
    assert.deepEqual(requests[0], {
      kind: 'open',
      title: 'Import Appearance Settings',
      defaultName: '',
      filters: [{ name: 'Appearance', extensions: ['json'] }],
    });
  });
});

test('an encrypted file from Open Database… locks the page on it until its passphrase is given', async () => {
  const dir = freshDataDir();
  await withApp('open-encrypted', dir, async (browser) => {
    await waitForTitle(browser, 'Default — Korvalune');
    const sealed = (await invoke(browser, 'create_new_vault', { name: 'Sealed', path: null, passphrase: 'pw', kdfTier: null })).ok;
    await invoke(browser, 'switch_database', { newPath: (await invoke(browser, 'get_default_database_path')).ok, passphrase: null });
    await answerDialogs(browser, sealed);
    await choose(browser, 'Open Database…');
    await waitForText(browser, '.kvl-passphrase .kvl-hint', 'Sealed is password-protected. Enter its passphrase to open it.');
    await waitForText(browser, '.kvl-db-label', 'Sealed (locked)');
    // A back step closes the dialog and leaves the page locked.
    await browser.back();
    await browser.waitUntil(async () => !(await browser.$('.kvl-passphrase').isExisting()), { timeout: 3000 });
    assert.equal(await label(browser), 'Sealed (locked)');
    await choose(browser, 'Unlock database…');
    await typeInto(browser, '[data-test="passphrase"]', 'pw');
    await browser.keys('Enter');
    await waitForTitle(browser, 'Sealed — Korvalune');
    await waitForText(browser, '.kvl-db-label', 'Sealed');
  });
});

test('keeping the superseded original leaves it on disk with a notice', async () => {
  const dir = freshDataDir();
  await withApp('keep-original', dir, async (browser) => {
    await waitForTitle(browser, 'Default — Korvalune');
    const original = (await invoke(browser, 'get_current_database_path')).ok;
    await answerDialogs(browser, join(dir, 'Kept.vault'));
    await choose(browser, 'Encrypt current database…');
    await typeInto(browser, '[data-test="passphrase"]', 'same words');
    await typeInto(browser, '[data-test="passphrase-again"]', 'same words');
    await browser.$('[data-test="passphrase-submit"]').click();
    await browser.waitUntil(() => text(browser, '.kvl-confirm-message'), { timeout: 8000, timeoutMsg: 'no removal offer' });
    await browser.$('.kvl-confirm').$('button=Keep it').click();
    await waitForText(
      browser,
      '.kvl-toast-message',
      `The original is still at ${original} — delete it yourself once you've confirmed the new copy opens.`,
    );
    assert.ok(existsSync(original));
    assert.deepEqual(await dialogRequests(browser), [
      { kind: 'save', title: 'Choose location for the new database file', defaultName: 'korvalune.vault', filters: kVaultFilters },
    ]);
  });
});
