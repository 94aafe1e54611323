// Benchmark in the real program: the note tree's first render and one search step at 10,000 notes. Prints the
// figures; it asserts nothing about time. Run with KVL_E2E_BENCH=1 (tests/e2e/run.sh) and KVL_APP set, best on a
// release build: under the sanitizers the backend alone needs seconds to list 10,000 notes.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { withApp, freshDataDir, reloadPage } from '../lib/app.mjs';

const kNotes = Number(process.env.KVL_BENCH_NOTES ?? 10000);

// The vault is written before the program starts, by kvl-fill-vault from the build's bench folder (or KVL_FILL_VAULT).
function fillVault(dataDir) {
  const tool = process.env.KVL_FILL_VAULT ?? join(dirname(process.env.KVL_APP), 'bench', 'kvl-fill-vault');
  const started = Date.now();
  execFileSync(tool, [join(dataDir, 'korvalune.vault'), String(kNotes)], { stdio: 'inherit' });
  return Date.now() - started;
}

async function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

test(`tree first render and one search step at ${kNotes} notes`, { skip: !process.env.KVL_E2E_BENCH }, async () => {
  const dataDir = freshDataDir();
  const fillMs = fillVault(dataDir);
  await withApp('bench-tree', dataDir, async (browser) => {
    await browser.setTimeout({ script: 120_000 });
    await browser.execute(() => {
      const s = JSON.parse(localStorage.getItem('korvalune-settings') ?? '{}');
      localStorage.setItem('korvalune-settings', JSON.stringify({ ...s, expandNewByDefault: true }));
    });
    const firstRender = [];
    for (let run = 0; run < 3; run++) {
      await reloadPage(browser);
      await browser.waitUntil(
        () => browser.execute(() => performance.getEntriesByName('kvl-tree-first-rows').length > 0),
        { timeout: 120000, interval: 200 },
      );
      firstRender.push(await browser.execute(() => performance.getEntriesByName('kvl-tree-first-rows')[0].startTime));
    }
    const rows = await browser.execute(() => document.querySelectorAll('[data-note-id]').length);
    const listMs = await browser.executeAsync((done) => {
      const t0 = performance.now();
      window.__KVL__.invoke('get_all_notes', {}).then(() => done(performance.now() - t0));
    });
    await (await browser.$('[data-test="open-search"]')).click();
    // One step: the term goes in, Enter adds it, and the time runs to the next painted frame.
    const step = (term) =>
      browser.executeAsync((term, done) => {
        const input = document.querySelector('[data-test="search-term"]');
        input.value = term;
        input.dispatchEvent(new Event('input'));
        const t0 = performance.now();
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
      }, term);
    const clear = () => browser.execute(() => document.querySelector('[data-test="clear-search"]')?.click());
    const steps = { 'foo bar 42': [], 'words': [], 'no such text': [] };
    for (let run = 0; run < 3; run++) {
      for (const term of Object.keys(steps)) {
        steps[term].push(await step(term));
        console.log(`bench: step "${term}" run ${run}: ${steps[term].at(-1).toFixed(0)} ms`);
        await clear();
        await browser.pause(300);
      }
    }
    console.log(`bench: ${kNotes} notes written in ${(fillMs / 1000).toFixed(1)} s; get_all_notes ${listMs.toFixed(0)} ms`);
    console.log(`bench: tree first rows painted ${(await median(firstRender)).toFixed(0)} ms after navigation (${rows} rows; runs ${firstRender.map((v) => v.toFixed(0)).join(', ')})`);
    for (const [term, samples] of Object.entries(steps)) {
      console.log(`bench: search step "${term}" ${(await median(samples)).toFixed(0)} ms to the next frame (runs ${samples.map((v) => v.toFixed(0)).join(', ')})`);
    }
  });
});

// The whole tree expanded: every frame of a scroll from its top to its bottom, and the clicks on notes until their
// selection is painted (the frame after the one that shows it).
test(`tree scrolled through and clicked at ${kNotes} notes, all expanded`, { skip: !process.env.KVL_E2E_BENCH }, async () => {
  const dataDir = freshDataDir();
  fillVault(dataDir);
  await withApp('bench-tree-scroll', dataDir, async (browser) => {
    await browser.setTimeout({ script: 1_800_000 });
    await browser.execute(() => {
      const s = JSON.parse(localStorage.getItem('korvalune-settings') ?? '{}');
      localStorage.setItem('korvalune-settings', JSON.stringify({ ...s, expandNewByDefault: true }));
    });
    await reloadPage(browser);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('[data-note-id]').length > 0), {
      timeout: 120000,
      interval: 200,
    });
    await browser.pause(1000);

    // 600 pixels a frame, down to where the list no longer grows; the gaps between animation frames are the frames.
    // The scroll runs in the page on its own; each call here only looks whether it has finished.
    await browser.execute(() => {
      const list = document.querySelector('[data-test="note-tree"]');
      const frames = [];
      let last = performance.now();
      let still = 0;
      const started = last;
      const tick = (now) => {
        frames.push(now - last);
        last = now;
        const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
        still = atEnd ? still + 1 : 0;
        if (still >= 10) {
          window.__kvlScroll = { frames, ms: now - started, rows: document.querySelectorAll('[data-note-id]').length, height: list.scrollHeight };
          return;
        }
        list.scrollTop += 600;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await browser.waitUntil(() => browser.execute(() => window.__kvlScroll !== undefined), { timeout: 1_800_000, interval: 2000 });
    const scroll = await browser.execute(() => window.__kvlScroll);
    const sorted = [...scroll.frames].sort((a, b) => a - b);
    const over = scroll.frames.filter((f) => f > 50).length;
    console.log(
      `bench: scroll to the bottom (${scroll.height} px) in ${(scroll.ms / 1000).toFixed(1)} s, ${scroll.frames.length} frames: ` +
        `longest ${sorted.at(-1).toFixed(0)} ms, 99th percentile ${sorted[Math.floor(sorted.length * 0.99)].toFixed(0)} ms, ` +
        `median ${(await median(sorted)).toFixed(0)} ms, ${over} over 50 ms; ${scroll.rows} rows in the page at the end`,
    );

    // Clicks on rows in view, from the bottom of the list back up, each after the last one's note is open.
    const clicks = [];
    for (let run = 0; run < 7; run++) {
      clicks.push(
        await browser.executeAsync((run, done) => {
          const rows = [...document.querySelectorAll('[data-note-id]')];
          const list = document.querySelector('[data-test="note-tree"]').getBoundingClientRect();
          const inView = rows.filter((r) => {
            const box = r.getBoundingClientRect();
            return box.top >= list.top && box.bottom <= list.bottom && !r.classList.contains('selected');
          });
          const row = inView[(run * 5) % inView.length];
          const t0 = performance.now();
          row.querySelector('.kvl-tree-title').click();
          const wait = () => {
            if (row.isConnected && row.classList.contains('selected')) requestAnimationFrame(() => done(performance.now() - t0));
            else requestAnimationFrame(wait);
          };
          requestAnimationFrame(wait);
        }, run),
      );
      await browser.pause(500);
    }
    console.log(`bench: a click paints its selection in ${(await median(clicks)).toFixed(0)} ms (median), longest ${Math.max(...clicks).toFixed(0)} ms (runs ${clicks.map((v) => v.toFixed(0)).join(', ')})`);
  });
});
