// The credential bridge in the real program: KeePass commands against a fake KeePassHTTP server, and the secret
// clipboard as the shell offers it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke, appLog } from '../lib/app.mjs';
import { startFakeKeepass } from '../lib/fake-keepass.mjs';

const kEntry = 'https://mail.example.com';
const kPassword = 'correct horse ✓ battery';

test('secrets resolve through KeePass, reach the clipboard and leave no trace', async () => {
  const keepass = await startFakeKeepass({
    [kEntry]: [{ Name: 'Mail', Login: 'ada', Password: kPassword, StringFields: [{ Key: 'otp', Value: '314159' }] }],
  });
  const dataDir = freshDataDir();
  let credential;
  try {
    await withApp('credential-bridge', dataDir, async (browser) => {
      assert.deepEqual(await invoke(browser, 'e2e_keepass_port', { port: keepass.port }), { ok: null });
      const paired = await invoke(browser, 'keepass_authenticate', { existing: null });
      assert.equal(paired.ok?.freshlyPaired, true, JSON.stringify(paired));
      credential = paired.ok.credential;
      assert.deepEqual(await invoke(browser, 'keepass_authenticate', { existing: ` ${credential} ` }), {
        ok: { credential, freshlyPaired: false },
      });
      assert.deepEqual(await invoke(browser, 'validate_secret', { credential, entry: kEntry, field: 'otp' }), {
        ok: true,
      });

      const resolved = await invoke(browser, 'resolve_secrets', {
        credential,
        refs: [
          { entry: kEntry, field: 'password' },
          [kEntry, 'otp'],
          { entry: 'https://missing.example', field: 'password' },
        ],
      });
      assert.deepEqual(resolved, {
        ok: [
          { entry: kEntry, field: 'password', value: kPassword, error: null },
          { entry: kEntry, field: 'otp', value: '314159', error: null },
          {
            entry: 'https://missing.example',
            field: 'password',
            value: null,
            error: 'Field "password" not found on entry "https://missing.example"',
          },
        ],
      });
      // One get-logins per distinct entry.
      assert.equal(keepass.requests.filter((r) => r.includes('"get-logins"')).length, 3);

      assert.deepEqual(await invoke(browser, 'write_secret_to_clipboard', { text: kPassword }), { ok: null });
      assert.deepEqual(await invoke(browser, 'plugin:clipboard-manager|read_text', {}), { ok: kPassword });
      assert.deepEqual(await invoke(browser, 'clear_secret_clipboard'), { ok: null });
      assert.deepEqual(await invoke(browser, 'plugin:clipboard-manager|read_text', {}), { ok: null });

      // Text the user copied after the secret stays where it is.
      assert.deepEqual(await invoke(browser, 'write_secret_to_clipboard', { text: kPassword }), { ok: null });
      assert.deepEqual(await invoke(browser, 'plugin:clipboard-manager|write_text', { text: 'mine' }), { ok: null });
      assert.deepEqual(await invoke(browser, 'clear_secret_clipboard'), { ok: null });
      assert.deepEqual(await invoke(browser, 'plugin:clipboard-manager|read_text', {}), { ok: 'mine' });

      const storage = await browser.execute(() => JSON.stringify({ ...window.localStorage }));
      assert.ok(!storage.includes(credential) && !storage.includes(kPassword), storage);
    });
  } finally {
    await keepass.close();
  }
  const log = appLog(dataDir);
  assert.ok(!log.includes(credential), 'the log holds the credential');
  assert.ok(!log.includes(kPassword) && !log.includes('314159'), 'the log holds a secret');
});
