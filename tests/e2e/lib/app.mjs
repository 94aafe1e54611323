// Starts the real program through WebKitWebDriver for one test, with a data folder of its own.
import { mkdtempSync, mkdirSync, readFileSync, existsSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = dirname(fileURLToPath(import.meta.url));
export const kPageUrl = 'kvl-app://localhost/index.html';

// Data folders made for the tests of this file, removed when the test process ends.
const dataDirs = [];
process.on('exit', () => {
  for (const dir of dataDirs) rmSync(dir, { recursive: true, force: true });
});

export function freshDataDir() {
  const dir = mkdtempSync(join(tmpdir(), 'kvl-e2e-'));
  dataDirs.push(dir);
  return dir;
}

// Opens a session on the program with `dataDir`, runs `body(browser)`, saves a screenshot when it throws, and always
// ends the session (which closes the program's window).
export async function withApp(name, dataDir, body, extraCapabilities = {}) {
  const browser = await remote({
    hostname: '127.0.0.1',
    port: Number(process.env.KVL_E2E_PORT),
    path: '/',
    logLevel: 'warn',
    connectionRetryCount: 0,
    connectionRetryTimeout: 30000,
    capabilities: {
      'webkitgtk:browserOptions': { binary: process.env.KVL_APP, args: [`--data-dir=${dataDir}`] },
      ...extraCapabilities,
    },
  });
  try {
    await browser.url(kPageUrl);
    await waitForBoot(browser);
    return await body(browser);
  } catch (e) {
    const shots = join(here, '..', 'screenshots');
    mkdirSync(shots, { recursive: true });
    await browser.saveScreenshot(join(shots, `${name.replace(/[^a-z0-9-]+/gi, '_')}.png`)).catch(() => {});
    throw e;
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

export async function waitForBoot(browser) {
  await browser.waitUntil(
    async () => (await browser.execute(() => document.querySelectorAll('[data-command]').length)) >= 2,
    { timeout: 15000, timeoutMsg: 'the boot view did not show both answers' },
  );
}

// Calls a command through the page's bridge; answers {ok} or {err} as the page saw them.
export async function invoke(browser, name, args) {
  return browser.executeAsync(
    (name, args, done) => {
      window.__KVL__.invoke(name, args).then(
        (ok) => done({ ok: ok === undefined ? null : ok }),
        (err) => done({ err, type: typeof err }),
      );
    },
    name,
    args ?? {},
  );
}

// The program's log file in a data folder.
export function appLog(dataDir) {
  const path = join(dataDir, 'logs', 'korvalune.log');
  return existsSync(path) ? readFileSync(path, 'utf8') : '';
}

export async function waitForLog(dataDir, text, timeout = 8000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (appLog(dataDir).includes(text)) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

// What the program wrote to standard output (page console lines included) since `mark`.
export function driverLogSize() {
  const path = process.env.KVL_E2E_DRIVER_LOG;
  return path && existsSync(path) ? statSync(path).size : 0;
}
export function driverLogSince(mark) {
  const path = process.env.KVL_E2E_DRIVER_LOG;
  if (!path || !existsSync(path)) return '';
  return readFileSync(path).subarray(mark).toString('utf8');
}
