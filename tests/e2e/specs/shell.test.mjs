// The desktop shell end to end: the page, its command channel, the navigation guard and the page's storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  withApp, freshDataDir, invoke, waitForLog, appLog, kPageUrl, driverLogSize, driverLogSince,
} from '../lib/app.mjs';

test('the page loads from our own files without a policy violation', async () => {
  await withApp('page-loads', freshDataDir(), async (browser) => {
    assert.equal(await browser.getUrl(), kPageUrl);
    // The main window opens with an inner size of 800 x 600.
    assert.deepEqual(await browser.execute(() => [window.innerWidth, window.innerHeight]), [800, 600]);
    assert.equal(await browser.execute(() => document.documentElement.lang), 'en');
    // The policy travels with every page answer, with a hash for each of our scripts; other files carry none.
    const headers = await browser.executeAsync((done) => {
      const script = document.querySelector('script[type="module"]').getAttribute('src');
      Promise.all([fetch('/index.html'), fetch('/no/such/page'), fetch(script)]).then(
        (answers) => done(answers.map((r) => [r.headers.get('content-security-policy'), r.headers.get('content-type')])),
        (e) => done(String(e)),
      );
    });
    const [page, fallback, script] = headers;
    assert.match(page[0], /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; img-src/);
    assert.match(page[1], /^text\/html/);
    assert.equal(fallback[0], page[0]);
    assert.equal(script[0], null);
    assert.match(script[1], /^text\/javascript/);
  });
});

test('get_app_features answers the build features', async () => {
  await withApp('app-features', freshDataDir(), async (browser) => {
    assert.deepEqual(await invoke(browser, 'get_app_features'), { ok: { importExport: true, vaultFileOps: false } });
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

test('an answer of more than a mebibyte reaches the page whole, outside the Basic Latin too', async () => {
  await withApp('large-answer', freshDataDir(), async (browser) => {
    const result = await browser.executeAsync((done) => {
      // Two-, three- and four-byte characters, a quote and a backslash, past 1 MiB in all.
      const content = 'é — 𝄞 "quoted" \\ back\n'.repeat(48 * 1024);
      (async () => {
        const id = await window.__KVL__.invoke('create_note', { title: 'Large', parentId: null });
        await window.__KVL__.invoke('update_note', { id, title: 'Large', content });
        const note = await window.__KVL__.invoke('get_note', { id });
        return { bytes: new TextEncoder().encode(content).length, same: note.content === content };
      })().then(done, (e) => done({ error: String(e) }));
    });
    assert.equal(result.error, undefined);
    assert.ok(result.bytes > 1024 * 1024);
    assert.equal(result.same, true);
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

// These two use the backend's test seam (the e2e_* commands, registered only under automation): the product has no
// asynchronous command or backend event source of its own that a test could drive at will.
test('an asynchronous command answers while a synchronous one runs', async () => {
  await withApp('async-while-sync', freshDataDir(), async (browser) => {
    const value = { b: [1, 'two', null], a: true };
    const answers = await browser.executeAsync((value, done) => {
      const started = Date.now();
      const answers = [];
      const record = (name) => (ok) => answers.push({ name, ok, after: Date.now() - started });
      // The sleep holds the command thread; the echo is a task on the runtime and must not wait for it.
      const sleep = window.__KVL__.invoke('e2e_sleep', { ms: 1500 }).then(record('e2e_sleep'));
      const echo = new Promise((r) => setTimeout(r, 100))
        .then(() => window.__KVL__.invoke('e2e_echo_async', { value }))
        .then(record('e2e_echo_async'));
      Promise.all([sleep, echo]).then(() => done(answers), (err) => done({ err: String(err) }));
    }, value);
    assert.ok(Array.isArray(answers), JSON.stringify(answers));
    assert.deepEqual(answers.map(({ name, ok }) => ({ name, ok })), [
      { name: 'e2e_echo_async', ok: value },
      { name: 'e2e_sleep', ok: null },
    ]);
    assert.ok(answers[1].after >= 1400, `the sleep answered after ${answers[1].after} ms`);
  });
});

test('a session ends only once the commands the page started are answered', async () => {
  const mark = driverLogSize();
  await withApp('answer-before-end', freshDataDir(), async (browser) => {
    // Ending the session ends the program at once: a command it cut off would be logged as an error here.
    await browser.execute(() => {
      window.__KVL__.invoke('e2e_sleep', { ms: 600 }).then(
        (ok) => console.log('the sleep answered', ok),
        (e) => console.error('[korvalune] the sleep got no answer:', e),
      );
    });
  });
  // The page's console reaches the driver's log a moment after the program has gone.
  const answered = () => driverLogSince(mark).includes('the sleep answered null');
  for (let waited = 0; !answered() && waited < 3000; waited += 100) await new Promise((r) => setTimeout(r, 100));
  assert.ok(answered(), driverLogSince(mark));
});

test('an event pushed from a backend thread reaches the page', async () => {
  await withApp('backend-event', freshDataDir(), async (browser) => {
    await browser.executeAsync((done) => {
      window.__events = [];
      window.__KVL__.listen('e2e://probe', (e) => window.__events.push(e)).then(() => done());
    });
    const payload = {
      text: 'h\u00e9llo \u2713 "quoted" \\ </script>',
      n: 42,
      list: [1, null, true, 2.5],
      nested: { z: {}, a: [] },
    };
    // An event of another name reaches no handler of this one.
    assert.deepEqual(await invoke(browser, 'e2e_emit', { event: 'e2e://other', payload: 1 }), { ok: null });
    // The task that runs e2e_emit pushes the event from its runtime thread.
    assert.deepEqual(await invoke(browser, 'e2e_emit', { event: 'e2e://probe', payload }), { ok: null });
    await browser.waitUntil(async () => (await browser.execute(() => window.__events.length)) > 0, {
      timeout: 10000,
      timeoutMsg: 'no e2e://probe event arrived',
    });
    await browser.pause(200);
    assert.deepEqual(await browser.execute(() => window.__events), [{ event: 'e2e://probe', payload }]);
  });
});

test('an inline script injected into the page does not run, nor does text evaluated as code', async () => {
  await withApp('inline-script', freshDataDir(), async (browser) => {
    const evaluated = await browser.execute(() => {
      const tries = [() => eval('1 + 1'), () => new Function('return 2')(), () => setTimeout('window.__t = 1', 0)];
      return tries.map((run) => {
        try {
          run();
          return 'ran';
        } catch (e) {
          return e instanceof EvalError ? 'refused' : String(e);
        }
      });
    });
    assert.deepEqual(evaluated.slice(0, 2), ['refused', 'refused']);
    const ran = await browser.execute(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(script);
      return window.__inlineRan === true;
    });
    assert.equal(ran, false);
    await browser.pause(300);
  }, { policyViolation: true });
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

    // Every request for a new window is refused and logged once, whether a script or a link asks for it.
    const newWindowLines = () => (appLog(dir).match(/Refused a new window: /g) ?? []).length;
    const opened = await browser.execute(() => window.open('https://example.com/some/path?q=1') === null);
    assert.equal(opened, true);
    assert.ok(await waitForLog(dir, 'Refused a new window: https://example.com'), 'the new window was not logged');
    await browser.execute(() => {
      const link = document.createElement('a');
      link.href = 'https://example.org/other?q=2';
      link.target = '_blank';
      document.body.appendChild(link);
      link.click();
    });
    assert.ok(await waitForLog(dir, 'Refused a new window: https://example.org'), 'the link was not logged');
    await browser.pause(300);
    assert.equal(newWindowLines(), 2);
    assert.equal((await browser.getWindowHandles()).length, 1);
    assert.deepEqual(await invoke(browser, 'get_app_features'), { ok: { importExport: true, vaultFileOps: false } });
  }, { capabilities: { pageLoadStrategy: 'none' } });  // a refused load never finishes: do not wait for it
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

test('a failed setup step is recorded as a fault and stops the program', () => {
  const dir = freshDataDir();
  mkdirSync(join(dir, 'config.json'));  // a configuration that cannot be read
  const run = spawnSync(process.env.KVL_APP, [`--data-dir=${dir}`], { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 1, run.stderr);
  const error = /could not start: (.+)/.exec(run.stderr)?.[1];
  assert.ok(error, run.stderr);
  // The fault logger records the setup step's error before the process stops.
  const fault = appLog(dir).split('\n').find((line) => line.includes('[korvalune_lib::diagnostics][ERROR] panic: '));
  assert.ok(fault?.endsWith(error), appLog(dir));
});

test("the web view keeps the page's storage in a folder of its owner's only", async () => {
  const fresh = freshDataDir();
  const widened = freshDataDir();
  mkdirSync(join(widened, 'webview'), { mode: 0o755 });
  chmodSync(join(widened, 'webview'), 0o755);  // whatever the file-creation mask
  for (const dir of [fresh, widened]) {
    await withApp('webview-folder', dir, async (browser) => {
      await browser.execute(() => localStorage.setItem('korvalune-e2e', 'x'));
    });
    assert.equal(statSync(join(dir, 'webview')).mode & 0o777, 0o700, dir);
  }
});
