// Starts the real program through WebKitWebDriver for one test, with a data folder of its own.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, mkdirSync, readFileSync, existsSync, statSync, rmSync, openSync, closeSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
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

// Lines WebKit writes when the content security policy blocks something.
export const kPolicyViolation = /Content Security Policy|Refused to (execute|load|apply|connect)/;
// Lines of the page's console that tell of an error: our own error reports and what WebKit reports itself.
const kPageError = /\[korvalune\]|CONSOLE (JS )?ERROR|Unhandled Promise Rejection/;

// The error reports that reached the program's log through the page.
export function frontendLines(dataDir) {
  return appLog(dataDir).split('\n').filter((line) => line.includes('[frontend]'));
}

// Opens a session on the program with `dataDir`, runs `body(browser)`, saves a screenshot when it throws, and always
// ends the session (which closes the program's window). The test fails on any policy violation and, unless it says
// how many it expects (`frontendErrors`), on any error the page reported or WebKit logged; `policyViolation: true`
// expects at least one violation instead. `capabilities` go to the session as they stand. `driver` (from startDriver)
// runs the program under a driver of its own instead of the one run.sh started.
export async function withApp(name, dataDir, body, options = {}) {
  const { capabilities = {}, frontendErrors = 0, policyViolation = false, waitForPage = true } = options;
  const driver = options.driver ?? defaultDriver();
  const consoleMark = driverLogSize(driver.log);
  const logMark = frontendLines(dataDir).length;
  const browser = await remote({
    hostname: '127.0.0.1',
    port: driver.port,
    path: '/',
    logLevel: 'warn',
    connectionRetryCount: 0,
    connectionRetryTimeout: 30000,
    capabilities: {
      'webkitgtk:browserOptions': { binary: process.env.KVL_APP, args: [`--data-dir=${dataDir}`] },
      ...capabilities,
    },
  });
  try {
    // The program loads its page itself once the driver's view is made, as it does for a person; navigating
    // there again would start the page a second time and cut off what its first start was loading.
    await browser.waitUntil(async () => (await browser.getUrl()) === kPageUrl, {
      timeout: 15000,
      interval: 20,
      timeoutMsg: 'the program did not load its page',
    });
    if (waitForPage) await waitForBoot(browser);
    const result = await body(browser);
    await browser.pause(200);
    await settleCommands(browser);
    return result;
  } catch (e) {
    const shots = join(here, '..', 'screenshots');
    mkdirSync(shots, { recursive: true });
    await browser.saveScreenshot(join(shots, `${name.replace(/[^a-z0-9-]+/gi, '_')}.png`)).catch(() => {});
    throw e;
  } finally {
    await browser.deleteSession().catch(() => {});
    const pageConsole = driverLogSince(consoleMark, driver.log);
    if (policyViolation) assert.match(pageConsole, kPolicyViolation, 'no policy violation was logged');
    else assert.doesNotMatch(pageConsole, kPolicyViolation, pageConsole);
    const reported = frontendLines(dataDir).slice(logMark);
    assert.equal(reported.length, frontendErrors, `error reports in the log:\n${reported.join('\n')}`);
    if (frontendErrors === 0) assert.doesNotMatch(pageConsole, kPageError, pageConsole);
  }
}

// Waits until no command of the page has been on its way for a moment. Ending the session ends the program at
// once, and a command cut off by that reaches the page as an error it reports.
async function settleCommands(browser) {
  const inFlight = () => browser.execute(() => window.__kvlInFlight ?? 0);
  let quiet = 0;
  for (let waited = 0; quiet < 2 && waited < 5000; waited += 50) {
    quiet = (await inFlight().catch(() => 0)) === 0 ? quiet + 1 : 0;
    if (quiet < 2) await browser.pause(50);
  }
}

// Waits until the page has started: the boot sequence has an answer.
export async function waitForBoot(browser) {
  await browser.waitUntil(
    async () => browser.execute(() => document.querySelector('.kvl-app[data-booted]') !== null),
    { timeout: 15000, timeoutMsg: 'the page did not finish starting' },
  );
}

// Loads the page again (after a test changed its storage) and waits for it to start.
export async function reloadPage(browser) {
  await browser.refresh();
  await waitForBoot(browser);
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
export function driverLogSize(path = process.env.KVL_E2E_DRIVER_LOG) {
  return path && existsSync(path) ? statSync(path).size : 0;
}
export function driverLogSince(mark, path = process.env.KVL_E2E_DRIVER_LOG) {
  if (!path || !existsSync(path)) return '';
  return readFileSync(path).subarray(mark).toString('utf8');
}

// The driver run.sh started.
function defaultDriver() {
  return { port: Number(process.env.KVL_E2E_PORT), log: process.env.KVL_E2E_DRIVER_LOG };
}

async function freeLoopbackPort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// A second WebKitWebDriver on a free loopback port, for tests that run two programs at once (a driver runs one
// session at a time). Answers {port, log, stop()}; stop() ends that driver only.
export async function startDriver() {
  const port = await freeLoopbackPort();
  const logs = join(here, '..', 'logs');
  mkdirSync(logs, { recursive: true });
  const log = join(logs, `driver-${port}.log`);
  const out = openSync(log, 'w');
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', out, out] });
  closeSync(out);
  const exited = once(child, 'exit');
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill();
    await exited;
  };
  for (let tries = 0; tries < 100; tries++) {
    if (child.exitCode !== null) break;
    const ready = await fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false);
    if (ready) return { port, log, stop };
    await new Promise((r) => setTimeout(r, 100));
  }
  await stop();
  throw new Error(`WebKitWebDriver did not start on port ${port}: ${readFileSync(log, 'utf8')}`);
}
