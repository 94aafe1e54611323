// Editor benchmark in the real program (never run by the tests): opens a 100 KB and a 1 MB note in each editor and
// types 50 characters into each; prints the time until its first lines are drawn (readable) and until it takes input
// (open), the longest gap between frames while it opened, and the median and worst time from keystroke to the next
// painted frame.
//   KVL_E2E_BENCH=1 KVL_E2E_SPECS=bench/editor.bench.mjs KVL_APP=... bash tests/e2e/run.sh
// KVL_BENCH_SIZES (KB, comma-separated; default 100,1024), KVL_BENCH_KEYS (default 50) and KVL_BENCH_ENTER change the
// runs.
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

// Opens the note in the editor `ready` names, then types `count` characters into it, one key at a time.
async function measure(browser, id, title, mode, label) {
  // Readable once the note's first lines are drawn; open once it takes input.
  const shown = mode === 'raw' ? '.kvl-raw-editor .cm-line' : '.kvl-rich-editor .ProseMirror > *';
  const ready = mode === 'raw' ? '.kvl-raw-editor .cm-content' : '.kvl-rich-editor[data-ready] .ProseMirror';
  const opened = await browser.executeAsync((id, title, shown, ready, done) => {
    // The longest task while the note opens, as far as the page can see it: the longest gap between frames.
    let longest = 0;
    let last = performance.now();
    const start = last;
    let readable = null;
    document.querySelector(`[data-test="row-${id}"] .kvl-tree-title`).click();
    const check = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      const titled = document.querySelector('[data-test="note-title"]')?.value === title;
      if (titled && readable === null && document.querySelector(shown)) readable = now - start;
      if (titled && document.querySelector(ready)) requestAnimationFrame(() => done({ readable, open: performance.now() - start, longest }));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }, id, title, shown, ready);
  await browser.execute((ready) => {
    const target = document.querySelector(ready);
    target.focus();
    window.__lat = [];
    target.addEventListener('keydown', () => {
      const at = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - at), 0));
    }, true);
  }, ready);
  const count = Number(process.env.KVL_BENCH_KEYS ?? 50);
  // KVL_BENCH_ENTER=1 presses Enter and a letter by turns (keys the editor handles itself rather than the browser).
  const keys = process.env.KVL_BENCH_ENTER ? ['Enter', 'x'] : [...'abcdefghij'];
  for (let i = 0; i < count; i++) await browser.keys([keys[i % keys.length]]);
  await browser.pause(1500);
  const latencies = await browser.execute(() => window.__lat.slice().sort((a, b) => a - b));
  const median = latencies[Math.floor(latencies.length / 2)];
  const worst = latencies[latencies.length - 1];
  console.log(
    `${label} ${mode}: readable ${opened.readable.toFixed(0)} ms, open ${opened.open.toFixed(0)} ms (longest frame gap ${opened.longest.toFixed(0)} ms), ` +
      `keystroke-to-paint median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms over ${latencies.length} keys`,
  );
}

test('editor bench: 100 KB and 1 MB notes', async () => {
  await withApp('editor-bench', freshDataDir(), async (browser) => {
    const sizes = (process.env.KVL_BENCH_SIZES ?? '100,1024').split(',').map(Number);
    const make = async (title, text) => {
      const id = (await invoke(browser, 'create_note', { title, parentId: null })).ok;
      await invoke(browser, 'update_note', { id, title, content: text });
      return id;
    };
    const notes = [];
    for (const kb of sizes) notes.push({ label: `${kb} KB`, title: `Big ${kb}`, id: await make(`Big ${kb}`, longNote(kb * 1024)) });
    const small = await make('Small', 'x');
    await reloadPage(browser);
    await browser.waitUntil(() => browser.execute((id) => !!document.querySelector(`[data-test="row-${id}"]`), small), { timeout: 10000 });
    for (const mode of ['rich', 'raw']) {
      for (const { label, title, id } of notes) {
        if (mode === 'raw' && process.env.KVL_BENCH_RICH_ONLY) continue;
        // Each run starts from the small note, in the editor it measures.
        await pick(browser, small);
        await browser.waitUntil(() => browser.execute(() => !!document.querySelector(`[data-test="mode-raw"]`)));
        await browser.execute((mode) => document.querySelector(`[data-test="mode-${mode}"]`).click(), mode);
        await browser.pause(500);
        await measure(browser, id, title, mode, label);
      }
    }
  });
});
