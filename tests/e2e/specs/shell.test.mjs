// The desktop shell end to end: the page, its command channel, the navigation guard and the page's storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  withApp, freshDataDir, invoke, waitForLog, appLog, driverLogSize, driverLogSince, kPageUrl,
} from '../lib/app.mjs';

// Lines WebKit writes when the content security policy blocks something.
const kPolicyViolation = /Content Security Policy|Refused to (execute|load|apply|connect)/;

test('the page loads from our own files without a policy violation', async () => {
  const mark = driverLogSize();
  await withApp('page-loads', freshDataDir(), async (browser) => {
    assert.equal(await browser.getTitle(), 'Korvalune');
    assert.equal(await browser.getUrl(), kPageUrl);
    const text = await browser.execute(() => document.querySelector('h1')?.textContent);
    assert.equal(text, 'Korvalune');
    await browser.pause(300);
  });
  const log = driverLogSince(mark);
  assert.doesNotMatch(log, kPolicyViolation, log);
});

test('get_app_features answers the build features', async () => {
  await withApp('app-features', freshDataDir(), async (browser) => {
    assert.deepEqual(await invoke(browser, 'get_app_features'), { ok: { importExport: true, vaultFileOps: false } });
    const shown = await browser.execute(
      () => document.querySelector('[data-command="get_app_features"] .text')?.textContent,
    );
    assert.equal(shown, '{"importExport":true,"vaultFileOps":false}');
  });
});

test('failing commands reject with the exact error text', async () => {
  await withApp('failing-commands', freshDataDir(), async (browser) => {
    const cases = [
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['plugin:window|set_size', {}, 'Command plugin:window|set_size not allowed by ACL'],
      ['plugin:clipboard-manager|read_image', {}, 'Command plugin:clipboard-manager|read_image not allowed by ACL'],
      ['plugin:fs|read_file', { path: '/etc/hostname' }, 'Command plugin:fs|read_file not allowed by ACL'],
      ['plugin:wdio|execute', {}, 'Command execute not found'],
      ['vault_exists', {}, 'invalid args `path` for command `vault_exists`: command vault_exists missing required key path'],
    ];
    for (const [name, args, text] of cases) {
      assert.deepEqual(await invoke(browser, name, args), { err: text, type: 'string' }, name);
    }
    assert.deepEqual(await invoke(browser, 'plugin:path|basename', { path: '/a/b/notes.vault' }), { ok: 'notes.vault' });
    assert.deepEqual(await invoke(browser, 'plugin:window|set_title', { title: 'Default — Korvalune' }), { ok: null });
  });
});

test('toggle_devtools opens and then closes the developer tools', async () => {
  await withApp('devtools', freshDataDir(), async (browser) => {
    assert.deepEqual(await invoke(browser, 'toggle_devtools'), { ok: null });
    await browser.pause(500);
    assert.deepEqual(await invoke(browser, 'toggle_devtools'), { ok: null });
    assert.deepEqual(await invoke(browser, 'get_app_features'), { ok: { importExport: true, vaultFileOps: false } });
  });
});

test('a page of another origin may call no command at all', async () => {
  await withApp('other-origin', freshDataDir(), async (browser) => {
    await browser.url('about:blank');
    const answers = await browser.executeAsync((done) => {
      const post = (cmd) => window.webkit.messageHandlers.kvl.postMessage({ cmd, args: '{}' }).then((t) => JSON.parse(t));
      Promise.all([post('get_app_features'), post('plugin:window|set_title')]).then(done, (e) => done(String(e)));
    });
    assert.deepEqual(answers, [
      { err: 'Command get_app_features not allowed by ACL' },
      { err: 'Command plugin:window|set_title not allowed by ACL' },
    ]);
    assert.equal(await browser.execute(() => typeof window.__KVL__), 'undefined');
  });
});

// The first asynchronous command (a task on the runtime) that the command table answers, or null.
async function anAsyncCommand(browser) {
  for (const name of ['sync_status', 'spell_status']) {
    const answer = await invoke(browser, name);
    if (answer.err !== `Command ${name} not found`) return name;
  }
  return null;
}

test('an asynchronous command answers while a synchronous one runs', async (t) => {
  await withApp('async-while-sync', freshDataDir(), async (browser) => {
    const name = await anAsyncCommand(browser);
    if (name === null) {
      t.skip('no asynchronous command is in the command table yet');
      return;
    }
    // The appearance import waits in its file dialog on the command thread until the dialog closes.
    await browser.execute(() => {
      window.__syncDone = false;
      window.__KVL__.invoke('import_appearance_settings', {}).finally(() => { window.__syncDone = true; });
    });
    await browser.pause(500);
    const answer = await invoke(browser, name);
    assert.ok('ok' in answer || 'err' in answer);
    assert.equal(await browser.execute(() => window.__syncDone), false, 'the synchronous command was still running');
  });
});

test('an event pushed from a backend thread reaches the page', async (t) => {
  await withApp('backend-event', freshDataDir(), async (browser) => {
    const probe = await invoke(browser, 'sync_set_listening', { on: false });
    if (probe.err === 'Command sync_set_listening not found') {
      t.skip('no backend event source (sync activity) exists yet');
      return;
    }
    await browser.executeAsync((done) => {
      window.__events = [];
      window.__KVL__.listen('sync://activity', (e) => window.__events.push(e)).then(() => done());
    });
    // Switching listening on publishes a "listening" event from the task that runs the command.
    const on = await invoke(browser, 'sync_set_listening', { on: true });
    assert.ok('ok' in on, JSON.stringify(on));
    await browser.waitUntil(async () => (await browser.execute(() => window.__events.length)) > 0, {
      timeout: 10000,
      timeoutMsg: 'no sync://activity event arrived',
    });
    const first = await browser.execute(() => window.__events[0]);
    assert.equal(first.event, 'sync://activity');
    assert.equal(typeof first.payload, 'object');
    await invoke(browser, 'sync_set_listening', { on: false });
  });
});

test('an inline script injected into the page does not run', async () => {
  const mark = driverLogSize();
  await withApp('inline-script', freshDataDir(), async (browser) => {
    const ran = await browser.execute(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(script);
      return window.__inlineRan === true;
    });
    assert.equal(ran, false);
    await browser.pause(300);
  });
  assert.match(driverLogSince(mark), kPolicyViolation);
});

test('navigation to file:/// and window.open are refused and logged', async () => {
  const dir = freshDataDir();
  await withApp('navigation-guard', dir, async (browser) => {
    // The page itself may not even start one (the web view refuses local files to a page of ours)...
    await browser.execute(() => { location.href = 'file:///etc/hostname'; });
    await browser.pause(300);
    assert.equal(await browser.getUrl(), kPageUrl);
    // ...and one started from outside the page, as a dropped file starts it, meets the navigation guard.
    await browser.url('file:///etc/hostname');
    assert.ok(await waitForLog(dir, 'Refused a navigation away from the app: null'), 'the refusal was not logged');
    assert.equal(await browser.getUrl(), kPageUrl);
    // A page-initiated navigation to the web is refused by the guard with the origin only in the log.
    await browser.execute(() => { location.href = 'https://example.com:8443/private/path?q=secret'; });
    assert.ok(await waitForLog(dir, 'Refused a navigation away from the app: https://example.com:8443'));
    assert.doesNotMatch(appLog(dir), /private|secret/);
    assert.equal(await browser.getUrl(), kPageUrl);

    const opened = await browser.execute(() => window.open('https://example.com/some/path?q=1') === null);
    assert.equal(opened, true);
    assert.ok(await waitForLog(dir, 'Refused a new window: https://example.com'), 'the new window was not logged');
    assert.equal((await browser.getWindowHandles()).length, 1);
    assert.deepEqual(await invoke(browser, 'get_app_features'), { ok: { importExport: true, vaultFileOps: false } });
  }, { pageLoadStrategy: 'none' });  // a refused load never finishes: do not wait for it
});

test('local storage written in one run is read in the next with the same data folder', async () => {
  const dir = freshDataDir();
  const value = `kept-${Date.now()}`;
  await withApp('storage-first-run', dir, async (browser) => {
    await browser.execute((v) => localStorage.setItem('korvalune-e2e', v), value);
  });
  await withApp('storage-second-run', dir, async (browser) => {
    assert.equal(await browser.execute(() => localStorage.getItem('korvalune-e2e')), value);
  });
  await withApp('storage-other-folder', freshDataDir(), async (browser) => {
    assert.equal(await browser.execute(() => localStorage.getItem('korvalune-e2e')), null);
  });
});
