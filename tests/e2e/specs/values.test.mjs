// Counting, planning and dating chips in the real program: totals written into the note, a plan's verdict, the Work
// Week prefill and a status cleared by ticking its task.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';
import { must, openInRich as openRich } from '../lib/editor.mjs';

async function waitStored(browser, id, check, what) {
  let last = '';
  await browser.waitUntil(
    async () => {
      last = (await must(browser, 'get_note', { id })).content;
      return check(last);
    },
    { timeout: 5000, timeoutMsg: `${what}; stored: ${JSON.stringify(last)}` },
  );
  return last;
}

const click = (browser, selector) => browser.execute((s) => document.querySelector(s).click(), selector);

test('typing into a +num under a =sum writes the total of every line below into the note', async () => {
  await withApp('values-totals', freshDataDir(), async (browser) => {
    const id = await openRich(browser, 'Totals', '- Total =sum[0]\n  - a +num[2]\n  - b +num[0]\n    - c +num[1]\n');
    const inputs = await browser.$$('[data-test="chip-input-num"]');
    assert.equal(inputs.length, 3);
    await inputs[1].click();
    await browser.execute(() => document.querySelectorAll('[data-test="chip-input-num"]')[1].select());
    await browser.keys(['1', 'x', '2']);
    const stored = await waitStored(browser, id, (c) => c.includes('=sum[15]'), 'the total never reached 15');
    assert.equal(stored, '- Total =sum[15]\n  - a +num[2]\n  - b +num[12]\n    - c +num[1]\n');
    assert.equal(await browser.execute(() => document.querySelector('.kvl-chip-sum').textContent), '15');
  });
});

test('a plan at most 50 on a total of 61 shows +11 and, in its form, "over the limit"', async () => {
  await withApp('values-plan', freshDataDir(), async (browser) => {
    await openRich(browser, 'Plan', '- Budget =sum[61] =plan[..50]\n');
    const chip = await browser.$('.kvl-chip-plan');
    await browser.waitUntil(async () => (await chip.getText()) === '◎ +11', { timeout: 3000, timeoutMsg: `plan chip shows ${await chip.getText()}` });
    assert.equal(await chip.getAttribute('data-state'), 'over');
    await chip.click();
    const verdict = await browser.$('[data-test="plan-verdict"]');
    await verdict.waitForExist({ timeout: 3000 });
    assert.equal(await verdict.getText(), '+11 over the limit');
    assert.match(await browser.$('[data-test="plan-form"]').getText(), /· 22% over/);
    assert.match(await browser.$('[data-test="plan-form"]').getText(), /61 · the =sum on this line/);
  });
});

test('the Work Week for 1 January 2027 starts on Monday 28 December 2026', async () => {
  await withApp('values-week', freshDataDir(), async (browser) => {
    const id = await openRich(browser, 'Week', 'Plans\n');
    await browser.execute(() => {
      const p = document.querySelector('.ProseMirror p');
      const box = p.getBoundingClientRect();
      p.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.right - 2, clientY: box.top + box.height / 2 }));
    });
    await browser.$('[data-test="menu-prefill"]').waitForExist({ timeout: 3000 });
    await click(browser, '[data-test="menu-prefill"]');
    await browser.$('[data-test="menu-prefill-week"]').waitForExist({ timeout: 3000 });
    await click(browser, '[data-test="menu-prefill-week"]');
    await browser.$('[data-test="week-picker"]').waitForExist({ timeout: 3000 });
    // Headed by the weekdays from Monday, as the calendar's month picker is.
    assert.equal(await browser.$('[data-test="week-days"]').getText().then((t) => t.replace(/\s+/g, '')), 'MoTuWeThFrSaSu');
    for (let i = 0; i < 24 && !(await browser.execute(() => !!document.querySelector('[data-day="2027-01-01"]'))); i++) {
      await click(browser, '[data-test="week-next"]');
    }
    await click(browser, '[data-day="2027-01-01"]');
    const stored = await waitStored(browser, id, (c) => c.includes('Week 53'), 'no work week was inserted');
    const lines = stored.split('\n');
    assert.deepEqual(lines.slice(0, 5), ['Plans', '', '- Week 53 =tsum[00:00]', '  - !when[2026-12-28] =tsum[00:00]', '    - +tnum[00:00] TASK']);
    assert.equal(lines[15], '  - !when[2027-01-03] =tsum[00:00]');
  });
});

test('picking "done" for a task with a status ticks it and drops the status chip with its space', async () => {
  await withApp('values-status', freshDataDir(), async (browser) => {
    const id = await openRich(browser, 'Tasks', '- [ ] Renew passport !status[deferred]\n');
    const chip = await browser.$('.kvl-chip-status');
    assert.equal(await chip.getText(), '→');
    await chip.click();
    await browser.$('[data-test="status-picker"]').waitForExist({ timeout: 3000 });
    await click(browser, '[data-test="status-done"]');
    const stored = await waitStored(browser, id, (c) => c.startsWith('- [x]'), 'the task was never ticked');
    assert.equal(stored, '- [x] Renew passport\n');
  });
});

test("clicking a task's box ticks it and removes its status chips; clicking again clears the box only", async () => {
  await withApp('values-box', freshDataDir(), async (browser) => {
    const id = await openRich(browser, 'Box', '- [ ] Call !status[failed] mum\n');
    const li = await browser.$('li[data-item-type="task"]');
    const width = (await li.getSize()).width;
    await li.click({ x: -Math.round(width / 2) - 8 });
    assert.equal(await waitStored(browser, id, (c) => c.startsWith('- [x]'), 'the box was never ticked'), '- [x] Call mum\n');
    await li.click({ x: -Math.round(width / 2) - 8 });
    assert.equal(await waitStored(browser, id, (c) => c.startsWith('- [ ]'), 'the box was never cleared'), '- [ ] Call mum\n');
  });
});
