import { describe, expect, it } from 'vitest';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { AllSelection, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { loadRich } from '../testing';
import { chipKindOf, chipPopups, runAction } from '../chips/bridge';
import './index';
import { editorViewCtx } from '@milkdown/kit/core';
import { createRichEditor } from '../setup';
import { branches, filteringPlugin, setFilter } from '../filtering';
import { readFilter } from '../../viewstate';
import { planLook } from './planLook';
import { lineOf } from './lines';
import { hiddenRanges, visibleTotal } from './filterTotals';
import { applyFindings, conversionCount, convertSelectedLines, insertLines, plainDateFindings, setStatusOnSelection } from './menu';

// Position of the first chip of `kind` with `content` (any content when omitted).
function chipPos(view: EditorView, kind: string, content?: string): number {
  let found = -1;
  view.state.doc.descendants((node: ProseNode, pos) => {
    if (found < 0 && chipKindOf(node) === kind && (content === undefined || node.attrs.content === content)) found = pos;
    return found < 0;
  });
  if (found < 0) throw new Error(`no ${kind} chip`);
  return found;
}

function setContent(view: EditorView, pos: number, content: string): void {
  const node = view.state.doc.nodeAt(pos)!;
  view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, content }));
}

const selectAll = (view: EditorView) => view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));

function selectText(view: EditorView, text: string): void {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text);
    return at < 0;
  });
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at, at + text.length)));
}

describe('totals after an edit', () => {
  it('adds every line below, grandchildren included, and writes the total into the text', async () => {
    const { view, write } = await loadRich('- Total =sum[0]\n  - a +num[2]\n  - b +num[12]\n    - c +num[0]\n');
    setContent(view, chipPos(view, 'num', '2'), '2');
    expect(write()).toContain('=sum[14]');
    setContent(view, chipPos(view, 'num', '0'), '1');
    expect(write()).toContain('- Total =sum[15]');
  });

  it('counts durations from +tnum, else from closed windows; a =sum never takes durations', async () => {
    const { view, write } = await loadRich(
      '- !when[2026-10-19] =tsum[00:00] =sum[0]\n  - Fixed the rounding !when[10:02-11:40]\n  - other +num[3]\n',
    );
    view.dispatch(view.state.tr.insertText(' x', view.state.doc.resolve(chipPos(view, 'num')).end()));
    expect(write()).toContain('=tsum[01:38] =sum[3]');
    const end = view.state.doc.resolve(chipPos(view, 'when', '10:02-11:40')).end();
    view.dispatch(view.state.tr.insertText(' +tnum[00:10]', end));
    expect(write()).toContain('=tsum[00:10]');
  });

  it('leaves a loaded note as it is', async () => {
    const { written } = await loadRich('- T =sum[99]\n  - +num[1]\n');
    expect(written).toContain('=sum[99]');
  });

  it('rewrites an added-up plan from the plans below', async () => {
    const { view, write } = await loadRich('- Week =sum[0] =plan[=]\n  - a +num[1] =plan[10]\n  - b +num[2] =plan[..5]\n');
    setContent(view, chipPos(view, 'num', '1'), '4');
    expect(write()).toContain('=sum[6] =plan[=..15]');
  });
});

describe('plan chips', () => {
  it.each([
    ['..50', '- x =sum[61]', 'over', '+11'],
    ['07:00..08:00', '- x =tsum[07:10]', 'on', '✓'],
    ['07:00..08:00', '- x =tsum[09:00]', 'over', '+1:00'],
    ['50', '- x', 'quiet', '50'],
    ['=', '- x', 'quiet', '='],
  ])('=plan[%s] on "%s"', async (plan, line, state, label) => {
    const { view } = await loadRich(`${line} =plan[${plan}]\n`);
    const pos = chipPos(view, 'plan');
    const $pos = view.state.doc.resolve(pos);
    const look = planLook(plan, lineOf($pos.parent, $pos.start()).chips);
    expect([look.state, look.label]).toEqual([state, label]);
  });

  it('draws the verdict in the chip', async () => {
    const { view } = await loadRich('- x =sum[61] =plan[..50]\n');
    await new Promise((r) => setTimeout(r, 0));
    const dom = view.dom.querySelector('.kvl-chip-plan') as HTMLElement;
    expect(dom.textContent).toBe('◎ +11');
    expect(dom.dataset.state).toBe('over');
  });
});

describe('statuses', () => {
  it('ticking a box removes the status chips with one space each', async () => {
    const { view, write } = await loadRich('- [ ] Renew passport !status[deferred]\n- [ ] Call !status[failed] mum\n');
    selectAll(view);
    setStatusOnSelection(view, 'done');
    expect(write()).toBe('- [x] Renew passport\n- [x] Call mum\n');
  });

  it('sets, replaces and clears statuses over a selection', async () => {
    const { view, write } = await loadRich('- [ ] a\n- [ ] b !status[failed]\n- c\n');
    selectAll(view);
    setStatusOnSelection(view, 'deferred');
    expect(write()).toBe('- [ ] !status[deferred] a\n- [ ] b !status[deferred]\n- c\n');
    selectAll(view);
    setStatusOnSelection(view, null);
    expect(write()).toBe('- [ ] a\n- [ ] b\n- c\n');
  });
});

describe('context menu transforms and prefills', () => {
  it('converts numbers to durations over the selected lines', async () => {
    const { view, write } = await loadRich('- a +num[1.5] =plan[8]\n- b +num[2]\n');
    selectText(view, 'a');
    expect(conversionCount(view, 'toDurations')).toBe(2);
    convertSelectedLines(view, 'toDurations');
    expect(write()).toBe('- a +tnum[01:30] =plan[08:00]\n- b +num[2]\n');
  });

  it('turns real DD.MM.YYYY dates outside code into when chips', async () => {
    const { view, write } = await loadRich('Due 19.10.2026, not 30.02.2026 or 1.2.2026.\n\n```\n01.01.2027\n```\n');
    const found = plainDateFindings(view.state.doc);
    expect(found.map((f) => f.chip)).toEqual(['!when[2026-10-19]']);
    applyFindings(view, found);
    expect(write()).toContain('Due !when[2026-10-19], not 30.02.2026');
  });

  it('inserts the work week of ISO week 53 from the Monday before New Year', async () => {
    const { view, write } = await loadRich('Top\n');
    insertLines(view, 3, ['- Week 53 =tsum[00:00]', '  - !when[2026-12-28] =tsum[00:00]', '    - +tnum[00:00] TASK']);
    expect(write()).toBe('Top\n\n- Week 53 =tsum[00:00]\n  - !when[2026-12-28] =tsum[00:00]\n    - +tnum[00:00] TASK\n');
    insertLines(view, 1, ['- [ ] Product1 +num[0]']);
    expect(write().startsWith('- [ ] Product1 +num[0]\n\nTop')).toBe(true);
  });
});

describe('totals under a branch filter', () => {
  it('gives the total of the visible values only while some are hidden', async () => {
    const root = document.createElement('div');
    document.body.append(root);
    const plugins = [filteringPlugin({ enabled: true, filters: {}, onOpen: () => {} })];
    const editor = await createRichEditor({ root, content: '- Total =sum[5] #tag[x]\n  - a +num[2] #tag[keep]\n  - b +num[3]\n', noteId: () => 'n', editable: () => true, plugins });
    const view: EditorView = editor.action((ctx) => ctx.get(editorViewCtx));
    const key = branches(view.state.doc)[0].key;
    const line = () => {
      const $pos = view.state.doc.resolve(chipPos(view, 'sum'));
      return lineOf($pos.parent, $pos.start());
    };
    expect(visibleTotal(view.state, line(), 'num', hiddenRanges(view.state))).toBeNull();
    setFilter(view, key, { ...readFilter(undefined), tags: ['keep'] });
    expect(visibleTotal(view.state, line(), 'num', hiddenRanges(view.state))).toBe(2);
    await new Promise((r) => setTimeout(r, 0));
    expect(view.dom.querySelector('.kvl-chip-sum')!.textContent).toBe('▾ Σ 2 ⁄ 5');
  });
});

describe('status picker from a typed trigger', () => {
  async function typedTrigger(content: string) {
    const rich = await loadRich(content);
    const { view } = rich;
    const end = view.state.doc.resolve(3).end() + 1;
    view.dispatch(view.state.tr.insertText(' !status ', end - 1));
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, end + 8)));
    const anchor = { left: 0, top: 0, width: 0, height: 0 };
    runAction('status', { view, from: end, to: end + 8, trigger: '!status ', anchor, inList: true });
    const popup = chipPopups[chipPopups.length - 1];
    return { ...rich, props: popup.props as Record<string, (...a: never[]) => unknown> };
  }

  it('reads the query typed after the trigger and closes on a character that cannot extend it', async () => {
    const { view, props } = await typedTrigger('- [ ] Renew passport\n');
    let closed = false;
    const unsubscribe = (props.subscribe as (l: () => void) => () => void)(() => {
      if ((props.query as () => string | null)() === null) closed = true;
    });
    for (const ch of 'def') view.dispatch(view.state.tr.insertText(ch));
    expect((props.query as () => string | null)()).toBe('def');
    expect(closed).toBe(false);
    view.dispatch(view.state.tr.insertText('.'));
    expect(closed).toBe(true);
    unsubscribe();
    (props.onClose as () => void)();
  });

  it.each([
    ['deferred', /^- \[ \] Renew passport !status\[deferred\]\n$/],
    // The trigger goes, the space typed before it stays.
    ['done', /^- \[x\] Renew passport(&#x20;)?\n$/],
  ])('picking %s', async (key, written) => {
    const { props, write } = await typedTrigger('- [ ] Renew passport\n');
    (props.onClose as () => void)();
    (props.onPick as (k: string) => void)(key);
    expect(write()).toMatch(written);
  });
});

describe('number inputs', () => {
  it('an edit sets the value typed; text that is no number leaves it', async () => {
    const { view, write } = await loadRich('- T =sum[0]\n  - a +num[1]\n');
    const input = view.dom.querySelector('[data-test="chip-input-num"]') as HTMLInputElement;
    for (const [typed, stored] of [['2.50', '+num[2.5]'], ['-', '+num[0]'], ['1.2.3', '+num[0]'], ['7', '+num[7]']]) {
      input.value = typed;
      input.dispatchEvent(new Event('input'));
      expect(write()).toContain(stored);
    }
    expect(write()).toContain('=sum[7]');
  });
});
