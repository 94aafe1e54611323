// Secret chips and snippet boxes in the real program: the secret form against a fake KeePassHTTP server, copying a
// selection with its secrets through the secret clipboard, and filling a snippet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke, appLog } from '../lib/app.mjs';
import { startFakeKeepass } from '../lib/fake-keepass.mjs';
import { must, openInRich as openNewNote } from '../lib/editor.mjs';

const kBankPassword = 'b4nk ✓ pass';
const kLogins = {
  'Personal/Bank': [{ Name: 'Bank', Login: 'ada', Password: kBankPassword }],
};

const text = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
const enabled = (browser, selector) => browser.execute((s) => !document.querySelector(s).disabled, selector);
const click = (browser, selector) => browser.execute((s) => document.querySelector(s).click(), selector);
const clipboard = async (browser) => (await invoke(browser, 'plugin:clipboard-manager|read_text', {})).ok;

async function waitFor(browser, selector, timeout = 5000) {
  await browser.$(selector).waitForExist({ timeout, timeoutMsg: `${selector} never showed` });
}

async function selectField(browser, value) {
  await browser.execute((value) => {
    const select = document.querySelector('[data-test="secret-field"]');
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

test('secret form: Save only after "✓ Found" for the current field; copy with secrets fills and clears the clipboard', async () => {
  const keepass = await startFakeKeepass(kLogins);
  const dataDir = freshDataDir();
  let credential;
  try {
    await withApp('secret-chips', dataDir, async (browser) => {
      await must(browser, 'e2e_keepass_port', { port: keepass.port });
      await openNewNote(
        browser,
        'Secrets',
        'Bank @secret[entry=Personal/Bank;field=password] and mail @secret[entry=Personal%2FMail;field=password]\n',
      );
      assert.equal(await text(browser, '.kvl-chip-secret'), '🔑 KeePass/Personal/Bank (password)');

      // The form: pair through the gate, validate, then another field takes Save away again.
      await (await browser.$('.kvl-chip-secret')).click();
      await waitFor(browser, '[data-test="secret-form"]');
      assert.equal(await browser.execute(() => document.querySelector('[data-test="secret-key"]').value), 'Personal/Bank');
      assert.equal(await enabled(browser, '[data-test="secret-save"]'), false);
      await click(browser, '[data-test="secret-validate"]');
      await waitFor(browser, '[data-test="secret-gate-pair"]');
      await click(browser, '[data-test="secret-gate-pair"]');
      await waitFor(browser, '[data-test="secret-gate-paired"]');
      credential = await browser.execute(() => document.querySelector('[data-test="secret-gate-paired"]').value);
      assert.match(credential, /^fake-\d+:/);
      assert.equal(await browser.execute(() => document.querySelector('[data-test="secret-gate-paired"]').type), 'password');
      await click(browser, '[data-test="secret-gate-continue"]');
      await browser.waitUntil(async () => (await text(browser, '[data-test="secret-outcome"]')) === '✓ Found', {
        timeout: 5000,
        timeoutMsg: 'the reference was never found',
      });
      assert.equal(await enabled(browser, '[data-test="secret-save"]'), true);
      await selectField(browser, 'login');
      assert.equal(await enabled(browser, '[data-test="secret-save"]'), false);
      assert.equal(await text(browser, '[data-test="secret-outcome"]'), null);
      await click(browser, '[data-test="secret-cancel"]');
      await browser.$('[data-test="secret-form"]').waitForExist({ reverse: true, timeout: 3000 });

      // Copy with secrets over the whole note: one value, one unavailable reference.
      await (await browser.$('.kvl-rich-editor .ProseMirror')).click();
      await browser.keys(['Control', 'a']);
      await browser.execute(() => {
        const el = document.querySelector('.kvl-rich-editor .ProseMirror');
        const box = el.getBoundingClientRect();
        el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.left + 20, clientY: box.top + 10 }));
      });
      await waitFor(browser, '[data-test="menu-copy-secrets"]');
      assert.equal(await enabled(browser, '[data-test="menu-copy-secrets"]'), true);
      await click(browser, '[data-test="menu-copy-secrets"]');
      await waitFor(browser, '[data-test="secret-gate-input"]');
      assert.equal(await enabled(browser, '[data-test="secret-copy"]'), false);
      await (await browser.$('[data-test="secret-gate-input"]')).setValue(` ${credential} `);
      await click(browser, '[data-test="secret-gate-use"]');
      await waitFor(browser, '[data-test="secret-text"]');
      const shown = await browser.execute(() => document.querySelector('[data-test="secret-text"]').value);
      assert.equal(shown, `Bank ${kBankPassword} and mail [secret unavailable: Personal/Mail/password]`);
      assert.match(await text(browser, '[data-test="secret-countdown"]'), /^closes in (20|19)s$/);

      // A native copy out of the text goes through the secret clipboard as well.
      await browser.execute(() => {
        window.__kvlRecordedCommands = [];
      });
      await (await browser.$('[data-test="secret-text"]')).click();
      await browser.keys(['Control', 'c']);
      await browser.waitUntil(async () => (await clipboard(browser)) === shown, { timeout: 3000, timeoutMsg: 'the native copy never reached the clipboard' });
      const sent = await browser.execute(() => window.__kvlRecordedCommands.map((c) => c.name));
      assert.ok(sent.includes('write_secret_to_clipboard'), JSON.stringify(sent));
      await must(browser, 'plugin:clipboard-manager|write_text', { text: 'other' });

      await click(browser, '[data-test="secret-copy"]');
      await browser.waitUntil(async () => (await clipboard(browser)) === shown, { timeout: 3000, timeoutMsg: 'Copy never reached the clipboard' });
      await click(browser, '[data-test="secret-close"]');
      await browser.$('[data-test="secret-reveal"]').waitForExist({ reverse: true, timeout: 3000 });
      await browser.waitUntil(async () => (await clipboard(browser)) === null, { timeout: 3000, timeoutMsg: 'closing left the secret on the clipboard' });

      const storage = await browser.execute(() => JSON.stringify({ ...window.localStorage }));
      assert.ok(!storage.includes(credential) && !storage.includes(kBankPassword), storage);
      const note = await browser.execute(() => document.querySelector('.kvl-rich-editor .ProseMirror').textContent);
      assert.ok(!note.includes(kBankPassword));
    });
  } finally {
    await keepass.close();
  }
  const log = appLog(dataDir);
  assert.ok(credential && !log.includes(credential), 'the log holds the credential');
  assert.ok(!log.includes(kBankPassword), 'the log holds a secret');
});

test('snippet Fill then Copy puts the filled text on the clipboard', async () => {
  await withApp('snippet-fill', freshDataDir(), async (browser) => {
    const id = await openNewNote(
      browser,
      'Snippet',
      'Intro\n\n::: snippet\n\nHello {{user}}, from {{me:Your name}}. Bye {{user}}\n\n```\n{{user}}\n```\n\n:::\n',
    );
    assert.equal(await text(browser, '.kvl-snippet-label'), 'Snippet · 2 fields');
    await click(browser, '[data-test="snippet-fill"]');
    await waitFor(browser, '[data-test="snippet-fill-modal"]');
    const labels = await browser.execute(() => [...document.querySelectorAll('[data-test="snippet-fill-modal"] label span')].map((e) => e.textContent));
    assert.deepEqual(labels, ['user', 'Your name']);
    await (await browser.$('[data-test="snippet-field-user"]')).setValue('Ann');
    assert.equal(await text(browser, '[data-test="snippet-preview"]'), 'Hello Ann, from …. Bye Ann\n\n{{user}}');
    await click(browser, '[data-test="snippet-copy"]');
    await browser.$('[data-test="snippet-fill-modal"]').waitForExist({ reverse: true, timeout: 3000 });
    assert.equal(await clipboard(browser), 'Hello Ann, from . Bye Ann\n\n{{user}}');
    const stored = await must(browser, 'get_note', { id });
    assert.equal(stored.content, 'Intro\n\n::: snippet\n\nHello {{user}}, from {{me:Your name}}. Bye {{user}}\n\n```\n{{user}}\n```\n\n:::\n');
  });
});
