// The typed triggers with the real actions of every chip feature: which popup each opens, and what confirming and
// cancelling leave in the document.
import { afterEach, describe, expect, it } from 'vitest';
import { createApp, nextTick } from 'vue';
import { i18n } from '../../../frame/i18n';
import ChipPopupHost from './ChipPopupHost.vue';
import { openInsertGroup, toggleInsertGroup } from './insert/actions';
import type { EditorView } from '@milkdown/kit/prose/view';
import { cursorAfter, loadView as load, typeText as type, writtenOf as written } from '../testing';
import { chipPopups, setActiveRichView } from './bridge';


const popupNames = () => chipPopups.map((p) => (p.component as { __name?: string }).__name ?? 'inline');
const popupProps = () => chipPopups.at(-1)!.props as Record<string, (...args: unknown[]) => unknown>;

afterEach(() => {
  chipPopups.splice(0);
  document.body.replaceChildren();
});

describe('typed triggers open the feature that owns them', () => {
  it.each([
    ['x', '#ref ', 'RefEntryFormPopover'],
    ['x', '@ref ', 'RefPickerPopover'],
    ['x', '@secret ', 'SecretFormPopover'],
    ['x', '!deadline ', 'DeadlineForm'],
    ['x', '!when ', 'WhenForm'],
    ['x', '!status ', 'StatusPicker'],
    ['- x', '=plan ', 'PlanForm'],
  ])('%s + %s', async (content, trigger, component) => {
    const view = await load(`${content}\n`);
    cursorAfter(view, 'x');
    type(view, ` ${trigger}`);
    expect(popupNames()).toEqual([component]);
  });

  it.each([
    ['x', ':now ', /^x !when\[\d{4}-\d\d-\d\dT\d\d:\d\d\]\n$/],
    ['- x', '+num ', /^- x \+num\[0\]\n$/],
    ['- x', '=tsum ', /^- x =tsum\[00:00\]\n$/],
  ])('%s + %s inserts its chip', async (content, trigger, stored) => {
    const view = await load(`${content}\n`);
    cursorAfter(view, 'x');
    type(view, ` ${trigger}`);
    expect(chipPopups).toHaveLength(0);
    expect(written(view)).toMatch(stored);
  });
});

describe('confirming and cancelling a typed trigger', () => {
  it('a cancel after the cursor moved to another block deletes only the trigger', async () => {
    const view = await load('one\n\ntwo three\n');
    cursorAfter(view, 'one');
    type(view, ' !status ');
    expect(popupNames()).toEqual(['StatusPicker']);
    cursorAfter(view, 'two three');
    popupProps().onCancel();
    expect(written(view)).toBe('one\n\ntwo three\n');
  });

  it('the status picker follows its typed query and ends it once the cursor leaves the block', async () => {
    const view = await load('one\n\ntwo three\n');
    cursorAfter(view, 'one');
    type(view, ' !status de');
    const props = popupProps();
    let ended = false;
    (props.subscribe as (l: () => void) => void)(() => (ended ||= props.query() === null));
    expect(props.query()).toBe('de');
    cursorAfter(view, 'two three');
    expect(props.query()).toBeNull();
    expect(ended).toBe(true);
  });

  it('the popups close when their editor goes away', async () => {
    const view = await load('one\n');
    cursorAfter(view, 'one');
    type(view, ' !when ');
    setActiveRichView(view);
    setActiveRichView(null);
    expect(chipPopups).toHaveLength(0);
  });

  it('a toolbar group whose menu closed with its editor opens again on the next press', async () => {
    const popups = document.body.appendChild(document.createElement('div'));
    popups.id = 'kvl-popups';
    const app = createApp(ChipPopupHost).use(i18n);
    app.mount(document.body.appendChild(document.createElement('div')));
    try {
      const view = await load('one\n');
      const button = document.body.appendChild(document.createElement('button'));
      setActiveRichView(view);
      toggleInsertGroup('name', button);
      await nextTick();
      expect(openInsertGroup.value).toBe('name');
      setActiveRichView(null);
      await nextTick();
      expect(openInsertGroup.value).toBeNull();
    } finally {
      app.unmount();
    }
  });

  it('a confirm after the cursor moved to another block replaces only the trigger', async () => {
    const view = await load('one\n\ntwo three\n');
    cursorAfter(view, 'one');
    type(view, ' !when ');
    cursorAfter(view, 'two three');
    popupProps().onConfirm('2027-01-02');
    expect(written(view)).toBe('one !when[2027-01-02]\n\ntwo three\n');
  });
});
