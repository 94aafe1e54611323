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
