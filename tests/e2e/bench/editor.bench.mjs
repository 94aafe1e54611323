// Editor benchmark in the real program (never run by the tests): opens a 1 MB note in each editor and types 200
// characters into it; prints the time to open and the median time from keystroke to the next painted frame.
//   KVL_E2E_BENCH=1 KVL_E2E_SPECS=bench/editor.bench.mjs KVL_APP=... bash tests/e2e/run.sh
import { test } from 'node:test';
import { withApp, freshDataDir, invoke, reloadPage } from '../lib/app.mjs';

function longNote(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block =
      i % 10 === 0
        ? `## Section ${i}\n\n`
        : i % 3 === 0
          ? `- item ${i} with **bold** words\n- [ ] task ${i} #tag[t${i % 7}]\n\n`
          : `Paragraph ${i}: the quick brown fox jumps over the lazy dog, ${process.env.KVL_BENCH_NOMATH || i % 50 !== 1 ? "" : `$x_${i}$`} and \`code ${i}\` again.\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join('');
}

const pick = (browser, id) => browser.execute((id) => document.querySelector(`[data-test="row-${id}"] .kvl-tree-title`).click(), id);

// Opens the note in the editor `ready` names, then types 200 characters into it, one key at a time.
async function measure(browser, id, mode) {
  const ready = mode === 'raw' ? '.kvl-raw-editor .cm-content' : '.kvl-rich-editor[data-ready] .ProseMirror';
  const opened = await browser.executeAsync((id, ready, done) => {
    const start = performance.now();
    document.querySelector(`[data-test="row-${id}"] .kvl-tree-title`).click();
    const check = () => {
      if (document.querySelector(ready)) requestAnimationFrame(() => done(performance.now() - start));
      else requestAnimationFrame(check);
    };
    check();
  }, id, ready);
  await browser.execute((ready) => {
    const target = document.querySelector(ready);
    target.focus();
    window.__lat = [];
    target.addEventListener('keydown', () => {
      const at = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - at), 0));
    }, true);
  }, ready);
  const count = Number((mode === 'raw' ? process.env.KVL_BENCH_RAW_KEYS : process.env.KVL_BENCH_KEYS) ?? 200);
  for (let i = 0; i < count; i++) await browser.keys(['abcdefghij'[i % 10]]);
  await browser.pause(1500);
  const latencies = await browser.execute(() => window.__lat.slice().sort((a, b) => a - b));
  const median = latencies[Math.floor(latencies.length / 2)];
  console.log(`${mode}: open ${opened.toFixed(0)} ms, median keystroke-to-paint ${median.toFixed(1)} ms over ${latencies.length} keys`);
}

test('editor bench: 1 MB note', async () => {
  await withApp('editor-bench', freshDataDir(), async (browser) => {
    const bytes = Number(process.env.KVL_BENCH_BYTES ?? 1024 * 1024);
    const content = longNote(bytes);
    const make = async (title, text) => {
      const id = (await invoke(browser, 'create_note', { title, parentId: null })).ok;
      await invoke(browser, 'update_note', { id, title, content: text });
      return id;
    };
    const big = await make('Big', content);
    const small = await make('Small', 'x');
    await reloadPage(browser);
    await browser.waitUntil(() => browser.execute((id) => !!document.querySelector(`[data-test="row-${id}"]`), big), { timeout: 10000 });
    if (!process.env.KVL_BENCH_RAW_ONLY) await measure(browser, big, 'rich');
    await pick(browser, small);
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('[data-test="mode-raw"]')));
    await browser.execute(() => document.querySelector('[data-test="mode-raw"]').click());
    await browser.pause(500);
    await measure(browser, big, 'raw');
  });
});
