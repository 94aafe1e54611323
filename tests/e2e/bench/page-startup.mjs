// Fills a vault with notes through kvl-host, then starts the real program on it several times and prints the time
// from start to an interactive page and to the first painted tree rows, the proportional set size of the program
// with its WebKit processes 10 s after its start, and how smoothly a long page scrolls. With KVL_PAGE_FLOOR (the
// trivial page of bench/page_floor.cpp) and optionally KVL_APP_BEFORE (another build of the program), the runs of
// every program take turns, and the figures come with their ratios to the floor's. Run through bench/page_startup.sh.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { remote } from 'webdriverio';

const noteCount = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 5);
// Bytes of Markdown per note when the vault is written by kvl-fill-vault.
const bodyBytes = Number(process.env.KVL_BODY_BYTES ?? 2048);
// KVL_BENCH_DATA_DIR names a data folder to fill once and keep for later runs.
const keptDir = process.env.KVL_BENCH_DATA_DIR;
const dataDir = keptDir ?? mkdtempSync(join(tmpdir(), 'kvl-bench-'));
if (!keptDir) process.on('exit', () => rmSync(dataDir, { recursive: true, force: true }));

// One request a line to kvl-host, one answer a line back.
async function fillVault() {
  const host = spawn(process.env.KVL_HOST, [`--data-dir=${dataDir}`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = createInterface({ input: host.stdout });
  const waiting = new Map();
  answers.on('line', (line) => {
    const answer = JSON.parse(line);
    if (answer.id === undefined) return;
    waiting.get(answer.id)?.(answer);
    waiting.delete(answer.id);
  });
  let id = 0;
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const n = ++id;
      waiting.set(n, (a) => (a.err !== undefined ? reject(new Error(`${cmd}: ${a.err}`)) : resolve(a.ok)));
      host.stdin.write(`${JSON.stringify({ id: n, cmd, args })}\n`);
    });
  await call('init_database', {});
  if (process.env.KVL_FILL_VAULT) {
    // The same notes written by bench/kvl-fill-vault in one transaction, in a fraction of a second.
    host.stdin.end();
    await new Promise((r) => host.on('exit', r));
    const fill = spawn(
      process.env.KVL_FILL_VAULT,
      [join(dataDir, 'korvalune.vault'), String(noteCount), `--body-bytes=${bodyBytes}`],
      { stdio: 'inherit' },
    );
    const status = await new Promise((r) => fill.on('exit', r));
    if (status !== 0) throw new Error(`kvl-fill-vault ended with status ${status}`);
    return;
  }
  const body = '## Notes\n\n- [ ] a task for later\n- some words about the day, a link and a #tag[work] chip\n\n'.repeat(3);
  let parent = null;
  for (let i = 0; i < noteCount; i++) {
    const note = await call('create_note', { title: `Note ${i + 1}`, parentId: i % 10 === 0 ? null : parent });
    if (i % 10 === 0) parent = note;
    await call('update_note', { id: note, title: `Note ${i + 1}`, content: `# Note ${i + 1}\n\n${body}` });
  }
  host.stdin.end();
  await new Promise((r) => host.on('exit', r));
}

function children() {
  const kids = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {
      // the process ended meanwhile
    }
  }
  return kids;
}

// The program started on the data folder, and every process below it.
function appProcesses(dir = dataDir) {
  const app = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).find((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').includes(`--data-dir=${dir}`);
    } catch {
      return false;
    }
  });
  if (!app) throw new Error('the program is not running');
  const kids = children();
  const all = [];
  const walk = (pid) => {
    all.push(pid);
    for (const k of kids.get(pid) ?? []) walk(k);
  };
  walk(Number(app));
  return all;
}

// When a process started, in milliseconds since the epoch: now less its age (the system's uptime less its start
// in clock ticks since boot, 100 a second).
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime * 1000 - ticks * 10);
}

function rollupKiB(pid, field) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]);
}

// The proportional set size shares library pages with every other process that maps them, so it drops while other
// WebKit programs run; the private pages (a process's own) do not depend on them.
function pssKiB(pid) {
  return rollupKiB(pid, 'Pss');
}

function privateKiB(pid) {
  return rollupKiB(pid, 'Private_Clean') + rollupKiB(pid, 'Private_Dirty');
}

// In the page: the time (ms since the epoch) of the first frame after one that showed an element matching `selector`,
// that is once that frame has been painted.
function paintedAt(browser, selector) {
  return browser.executeAsync((sel, done) => {
    const look = () => {
      if (document.querySelector(sel) === null) requestAnimationFrame(look);
      else requestAnimationFrame(() => done(performance.timeOrigin + performance.now()));
    };
    look();
  }, selector);
}

function totalPssKiB(pids) {
  return pids.reduce((sum, pid) => {
    try {
      return sum + pssKiB(pid);
    } catch {
      return sum;  // the process ended meanwhile
    }
  }, 0);
}

// Waits until `ms` after the program's start, then gives the PSS of all its processes, their private memory (which
// does not depend on what other programs map), and the PSS of each by name.
async function pssAfter(dir, startMs, ms) {
  const wait = startMs + ms - Date.now();
  if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  const pids = appProcesses(dir);
  const each = pids.map((pid) => {
    try {
      return { name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), kib: pssKiB(pid), privateKib: privateKiB(pid) };
    } catch {
      return { name: '?', kib: 0, privateKib: 0 };  // the process ended meanwhile
    }
  });
  return {
    pss: each.reduce((sum, p) => sum + p.kib, 0),
    private: each.reduce((sum, p) => sum + p.privateKib, 0),
    each: each.filter((p) => p.kib > 1024).map((p) => `${p.name} ${(p.kib / 1024).toFixed(1)}`).join(', '),
  };
}

// One start of a program (the program itself or the floor): from its start to painted rows, and its memory 10 s
// after its start.
async function paintRun(binary, dir, urlPrefix, selector) {
  const browser = await remote({
    hostname: '127.0.0.1',
    port: Number(process.env.KVL_E2E_PORT),
    path: '/',
    logLevel: 'warn',
    capabilities: { 'webkitgtk:browserOptions': { binary, args: [`--data-dir=${dir}`] } },
  });
  try {
    await browser.waitUntil(async () => (await browser.getUrl()).startsWith(urlPrefix), { timeout: 60000, interval: 10 });
    const painted = await paintedAt(browser, selector);
    const startMs = processStartMs(appProcesses(dir)[0]);
    const memory = await pssAfter(dir, startMs, 10000);
    return { painted: painted - startMs, pssMiB: memory.pss / 1024, privateMiB: memory.private / 1024, each: memory.each };
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

async function oneRun() {
  const started = performance.now();
  const browser = await remote({
    hostname: '127.0.0.1',
    port: Number(process.env.KVL_E2E_PORT),
    path: '/',
    logLevel: 'warn',
    capabilities: { 'webkitgtk:browserOptions': { binary: process.env.KVL_APP, args: [`--data-dir=${dataDir}`] } },
  });
  try {
    // The program loads its page itself when the driver's view is made; navigating again would start the page a
    // second time, which the program never does.
    await browser.waitUntil(async () => (await browser.getUrl()).startsWith('kvl-app://'), { timeout: 60000, interval: 10 });
    await browser.waitUntil(() => browser.execute(() => document.querySelector('.kvl-app[data-booted]') !== null), {
      timeout: 60000,
      interval: 10,
    });
    const interactive = performance.now() - started;
    // From the program's start (its process start time) to the page's own mark of being interactive.
    const markedAt = await browser.execute(() => {
      const mark = performance.getEntriesByName('kvl-interactive')[0];
      return mark ? performance.timeOrigin + mark.startTime : null;
    });
    const startMs = processStartMs(appProcesses()[0]);
    const fromProcessStart = markedAt === null ? NaN : markedAt - startMs;
    // Where the time went: the page's navigation start after the program's start, then the page's own stages.
    const stages = await browser.execute(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        origin: performance.timeOrigin,
        responseEnd: nav ? nav.responseEnd : NaN,
        domInteractive: nav ? nav.domInteractive : NaN,
        domContentLoaded: nav ? nav.domContentLoadedEventEnd : NaN,
        interactive: performance.getEntriesByName('kvl-interactive')[0]?.startTime ?? NaN,
      };
    });
    stages.navigationStart = stages.origin - startMs;
    await browser.pause(3000);
    const processes = appProcesses();
    const pss = processes.map((p) => ({
      pid: p,
      name: readFileSync(`/proc/${p}/comm`, 'utf8').trim(),
      kib: pssKiB(p),
      privateKib: privateKiB(p),
    }));
    // Scrolling: a long list of rows in the main area, scrolled a little every frame for three seconds.
    const scroll = await browser.executeAsync((done) => {
      const main = document.querySelector('.kvl-main');
      for (let i = 0; i < 10000; i++) {
        const row = document.createElement('div');
        row.textContent = `Row ${i} — some text to draw on every line of the list`;
        row.style.padding = '4px 8px';
        row.style.borderBottom = '1px solid #313244';
        main.appendChild(row);
      }
      const frames = [];
      let last = performance.now();
      const end = last + 3000;
      const step = (now) => {
        frames.push(now - last);
        last = now;
        main.scrollTop += 30;
        if (now < end) requestAnimationFrame(step);
        else done(frames.slice(1));
      };
      requestAnimationFrame(step);
    });
    scroll.sort((a, b) => a - b);
    const mean = scroll.reduce((s, f) => s + f, 0) / scroll.length;
    return {
      interactive,
      fromProcessStart,
      stages,
      pss,
      fps: 1000 / mean,
      p95: scroll[Math.floor(scroll.length * 0.95)],
      long: scroll.filter((f) => f > 33.4).length,
    };
  } finally {
    await browser.deleteSession().catch(() => {});
  }
}

if (!existsSync(join(dataDir, 'korvalune.vault'))) {
  const fillStart = performance.now();
  await fillVault();
  console.log(`vault: ${noteCount} notes in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

if (process.env.KVL_PAGE_FLOOR) {
  // The programs take turns, so that each ratio is taken under the same load.
  const floorDir = mkdtempSync(join(tmpdir(), 'kvl-floor-'));
  process.on('exit', () => rmSync(floorDir, { recursive: true, force: true }));
  const programs = [
    { name: 'program', run: () => paintRun(process.env.KVL_APP, dataDir, 'kvl-app://', '.kvl-tree-row') },
    ...(process.env.KVL_APP_BEFORE
      ? [{ name: 'before', run: () => paintRun(process.env.KVL_APP_BEFORE, dataDir, 'kvl-app://', '.kvl-tree-row') }]
      : []),
    { name: 'floor', run: () => paintRun(process.env.KVL_PAGE_FLOOR, floorDir, 'kvl-floor://', '.kvl-floor-row') },
  ];
  const figures = new Map(programs.map((p) => [p.name, []]));
  for (let i = 0; i < runs; i++) {
    for (const p of programs) {
      const r = await p.run();
      figures.get(p.name).push(r);
      console.log(
        `run ${i + 1} ${p.name}: rows painted ${r.painted.toFixed(0)} ms, PSS at 10 s ${r.pssMiB.toFixed(1)} MiB ` +
          `(private ${r.privateMiB.toFixed(1)} MiB; ${r.each})`,
      );
    }
  }
  const floor = figures.get('floor');
  const floorPaint = median(floor.map((r) => r.painted));
  const floorPss = median(floor.map((r) => r.pssMiB));
  const floorPrivate = median(floor.map((r) => r.privateMiB));
  for (const [name, rs] of figures) {
    const paint = median(rs.map((r) => r.painted));
    const pss = median(rs.map((r) => r.pssMiB));
    const own = median(rs.map((r) => r.privateMiB));
    console.log(
      `median ${name}: rows painted ${paint.toFixed(0)} ms (${(paint / floorPaint).toFixed(2)} x the floor), ` +
        `PSS at 10 s ${pss.toFixed(1)} MiB (${(pss / floorPss).toFixed(2)} x the floor), ` +
        `private ${own.toFixed(1)} MiB (${(own / floorPrivate).toFixed(2)} x the floor)`,
    );
  }
  process.exit(0);
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await oneRun());
for (const r of results) {
  const total = r.pss.reduce((s, p) => s + p.kib, 0);
  console.log(
    `start to interactive ${r.fromProcessStart.toFixed(0)} ms (with the driver's session ${r.interactive.toFixed(0)} ms); PSS ${(total / 1024).toFixed(1)} MiB ` +
      `(private ${(r.pss.reduce((s, p) => s + p.privateKib, 0) / 1024).toFixed(1)} MiB) ` +
      `(${r.pss.map((p) => `${p.name} ${(p.kib / 1024).toFixed(1)}`).join(', ')}); ` +
      `scrolling ${r.fps.toFixed(1)} fps, p95 frame ${r.p95.toFixed(1)} ms, ${r.long} frames over 33 ms`,
  );
  const s = r.stages;
  console.log(
    `  navigation starts at ${s.navigationStart.toFixed(0)} ms; then page received ${s.responseEnd.toFixed(0)}, ` +
      `DOM interactive ${s.domInteractive.toFixed(0)}, DOMContentLoaded ${s.domContentLoaded.toFixed(0)}, ` +
      `interactive ${s.interactive.toFixed(0)} ms`,
  );
}
const totals = results.map((r) => r.pss.reduce((s, p) => s + p.kib, 0) / 1024);
console.log(
  `median: start to interactive ${median(results.map((r) => r.interactive)).toFixed(0)} ms, ` +
    `PSS ${median(totals).toFixed(1)} MiB, scrolling ${median(results.map((r) => r.fps)).toFixed(1)} fps; ` +
      `start to interactive from the program's start ${median(results.map((r) => r.fromProcessStart)).toFixed(0)} ms`,
);
