// Benchmark in the real program: the calendar's week view of 10,000 notes holding 5,000 dated lines, drawn when it
// opens and drawn again after one drag edit. Prints the figures; it asserts nothing about time. Run with
// KVL_E2E_BENCH=1 (tests/e2e/run.sh) and KVL_APP set, best on a release build.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { withApp, freshDataDir, reloadPage } from '../lib/app.mjs';

const kNotes = Number(process.env.KVL_BENCH_NOTES ?? 10000);
const kDated = Number(process.env.KVL_BENCH_DATED ?? 5000);

function fillVault(dataDir) {
  const tool = process.env.KVL_FILL_VAULT ?? join(dirname(process.env.KVL_APP), 'bench', 'kvl-fill-vault');
  execFileSync(tool, [join(dataDir, 'korvalune.vault'), String(kNotes), String(kDated)], { stdio: 'inherit' });
}

const median = (samples) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)];

test(`calendar week view at ${kNotes} notes with ${kDated} dated lines`, { skip: !process.env.KVL_E2E_BENCH }, async () => {
  const dataDir = freshDataDir();
  fillVault(dataDir);
  await withApp('bench-calendar', dataDir, async (browser) => {
    await browser.setTimeout({ script: 300_000 });
    await browser.execute(() => localStorage.setItem('korvaluneCalendar', JSON.stringify({ scope: 'week', anchor: '2026-10-14' })));
    await reloadPage(browser);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('[data-note-id]').length > 0), { timeout: 300000, interval: 200 });

    // From the toolbar click to the frame after the week's entries are in the page.
    const open = () =>
      browser.executeAsync((done) => {
        const t0 = performance.now();
        document.querySelector('[data-test="toolbar-calendar"]').click();
        const wait = () => {
          if (document.querySelector('.kvl-cal-entry.timed')) requestAnimationFrame(() => done([performance.now() - t0, document.querySelectorAll('.kvl-cal-entry').length]));
          else requestAnimationFrame(wait);
        };
        wait();
      });
    const close = () => browser.execute(() => document.querySelector('[data-test="cal-close"]').click());
    const opens = [];
    for (let run = 0; run < 3; run++) {
      opens.push((await open())[0]);
      await close();
      await browser.pause(300);
    }
    const [, drawn] = await open();

    // One edit: an entry is dragged one hour later; the time runs until the page draws it at its new time. The
    // backend's save and list read are part of it and measured apart.
    const edits = [];
    const backend = [];
    for (let run = 0; run < 3; run++) {
      const [total, list] = await browser.executeAsync((done) => {
        const el = document.querySelector('.kvl-cal-entry.timed');
        const id = el.dataset.test;
        const before = el.textContent;
        const box = el.getBoundingClientRect();
        const fire = (target, type, x, y) =>
          target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1, clientX: x, clientY: y }));
        const t0 = performance.now();
        fire(el, 'pointerdown', box.left + 2, box.top + 5);
        fire(window, 'pointermove', box.left + 2, box.top + 53);
        fire(window, 'pointerup', box.left + 2, box.top + 53);
        const wait = () => {
          const now = document.querySelector(`[data-test="${id}"]`);
          if (now && now.textContent !== before) {
            requestAnimationFrame(() => {
              const drawnAt = performance.now() - t0;
              const l0 = performance.now();
              window.__KVL__.invoke('get_all_notes', {}).then(() => done([drawnAt, performance.now() - l0]));
            });
          } else requestAnimationFrame(wait);
        };
        wait();
      });
      edits.push(total);
      backend.push(list);
      await browser.pause(500);
    }
    console.log(`bench: calendar week view opened and drawn ${median(opens).toFixed(0)} ms (${drawn} entries; runs ${opens.map((v) => v.toFixed(0)).join(', ')})`);
    console.log(`bench: one drag edit drawn again ${median(edits).toFixed(0)} ms (runs ${edits.map((v) => v.toFixed(0)).join(', ')}), of which the list read of get_all_notes takes about ${median(backend).toFixed(0)} ms`);
  });
});
