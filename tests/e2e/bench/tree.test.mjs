// Benchmark in the real program: the note tree's first render and one search step at 10,000 notes. Prints the
// figures; it asserts nothing about time. Run with KVL_E2E_BENCH=1 (tests/e2e/run.sh) and KVL_APP set.
import { test } from 'node:test';
import { withApp, freshDataDir, reloadPage } from '../lib/app.mjs';

const kNotes = Number(process.env.KVL_BENCH_NOTES ?? 10000);

// Fills the vault in chunks: one script call stays well inside the driver's request timeout.
async function fillVault(browser) {
  const started = Date.now();
  let parent = null;
  for (let from = 0; from < kNotes; from += 100) {
    parent = await browser.executeAsync(
      async (from, to, parent, done) => {
        const call = (name, args) => window.__KVL__.invoke(name, args);
        for (let i = from; i < to; i++) {
          // Every tenth note is a top-level note; the nine after it are its children.
          const title = `Note ${i} alpha`;
          const id = await call('create_note', { title, parentId: i % 10 === 0 ? null : parent, autoCheckpointEnabled: false });
          if (i % 10 === 0) parent = id;
          await call('update_note', { id, title, content: `Line ${i} of the note\n- [ ] task ${i}\nfoo bar ${i % 100}\nclosing words` });
        }
        done(parent);
      },
      from,
      Math.min(kNotes, from + 100),
      parent,
    );
  }
  return Date.now() - started;
}

async function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

test(`tree first render and one search step at ${kNotes} notes`, { skip: !process.env.KVL_E2E_BENCH }, async () => {
  await withApp('bench-tree', freshDataDir(), async (browser) => {
    await browser.setTimeout({ script: 600_000 });
    const fillMs = await fillVault(browser);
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
        await clear();
        await browser.pause(300);
      }
    }
    console.log(`bench: ${kNotes} notes filled in ${(fillMs / 1000).toFixed(1)} s; get_all_notes ${listMs.toFixed(0)} ms`);
    console.log(`bench: tree first rows painted ${(await median(firstRender)).toFixed(0)} ms after navigation (${rows} rows; runs ${firstRender.map((v) => v.toFixed(0)).join(', ')})`);
    for (const [term, samples] of Object.entries(steps)) {
      console.log(`bench: search step "${term}" ${(await median(samples)).toFixed(0)} ms to the next frame (runs ${samples.map((v) => v.toFixed(0)).join(', ')})`);
    }
  });
});
