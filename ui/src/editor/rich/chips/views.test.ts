import { afterEach, describe, expect, it, vi } from 'vitest';
import { tags, notes as vaultNotes } from '../../../frame/vault';
import { entry } from '../../../notes/fixture';
import { writeMention } from '../../../chips/pairs';
import { loadRich } from '../testing';
import { scrollToHeading } from '../scrolling';
import { chipPopups } from './bridge';
import { kHoverCloseMs } from './hover';
import { breadcrumbOf, mentionPreview } from './mentions';
import TagInfoCard from './TagInfoCard.vue';
import RelInfoCard from './RelInfoCard.vue';

const id = 'b'.repeat(32);
const hover = (el: Element, type: 'pointerenter' | 'pointerleave') => el.dispatchEvent(new Event(type));

afterEach(() => {
  chipPopups.splice(0);
  vi.useRealTimers();
});

describe('tag chips', () => {
  it('draw in the catalogue colour, or grey and unknown; "×" deletes the chip', async () => {
    tags.value = [{ id: 't1', name: 'Ops', color: '#ff0000', created_at: '' }];
    const { view, write } = await loadRich('a #tag[Ops] #tag[ops] b\n');
    const [known, unknown] = [...view.dom.querySelectorAll<HTMLElement>('.kvl-chip-tag')];
    expect(known.querySelector('.kvl-chip-name')!.textContent).toBe('Ops');
    expect(known.style.color).toBe('#ff0000');
    expect(known.style.backgroundColor).toBe('#ff000022');
    expect(known.classList.contains('kvl-chip-unknown')).toBe(false);
    expect(unknown.classList.contains('kvl-chip-unknown')).toBe(true);
    expect(unknown.style.color).toBe('#6c7086');
    const remove = unknown.querySelector<HTMLButtonElement>('.kvl-chip-remove')!;
    expect(remove.title).toBe('Remove tag');
    remove.click();
    expect(write()).toBe('a #tag[Ops]  b\n');
  });

  it('an unknown name shows the create card, which creates the tag and closes; a known one shows none', async () => {
    vi.useFakeTimers();
    tags.value = [];
    const calls: unknown[] = [];
    window.__KVL__ = {
      invoke: async (name, args) => {
        calls.push([name, args]);
        return name === 'get_tags' ? [{ id: 't2', name: 'New', color: '#cdd6f4', created_at: '' }] : 't2';
      },
      listen: async () => async () => {},
    };
    const { view } = await loadRich('#tag[New]\n');
    const chip = view.dom.querySelector('.kvl-chip-tag')!;
    hover(chip, 'pointerenter');
    expect(chipPopups.map((p) => p.component)).toEqual([TagInfoCard]);
    expect(chipPopups[0].props).toMatchObject({ name: 'New', busy: false });
    // Leaving the chip and entering the card within 250 ms keeps the card.
    hover(chip, 'pointerleave');
    (chipPopups[0].props.onPointerEnter as () => void)();
    vi.advanceTimersByTime(kHoverCloseMs + 10);
    expect(chipPopups).toHaveLength(1);
    await (chipPopups[0].props.onCreate as (n: string) => Promise<void>)('New');
    expect(calls).toEqual([['create_tag', { name: 'New', color: '#cdd6f4' }], ['get_tags', {}]]);
    expect(chipPopups).toHaveLength(0);
    expect(chip.classList.contains('kvl-chip-unknown')).toBe(false);
    hover(chip, 'pointerenter');
    expect(chipPopups).toHaveLength(0);
    delete window.__KVL__;
  });
});

describe('note mentions', () => {
  const mention = (title: string, heading?: string) => `@rel[${writeMention({ id, title, heading })}]`;

  it.each([
    ['ok', mention('Plan'), 'Plan', 'ok', false],
    ['drifted', mention('Old'), 'Old', 'drifted', true],
    ['heading gone', mention('Plan', 'Gone'), 'Plan', 'ok', true],
    ['missing', '@rel[id=' + 'c'.repeat(32) + '|title=X]', 'X', 'missing', false],
    ['empty', '@rel[]', '(untitled)', 'missing', false],
  ])('%s', async (_name, chip, label, state, dotted) => {
    vaultNotes.value = [entry({ id, title: 'Plan', content: '# Top\n' })];
    const { view } = await loadRich(`see ${chip}\n`);
    const dom = view.dom.querySelector<HTMLElement>('.kvl-chip-rel')!;
    expect(dom.querySelector('.kvl-chip-name')!.textContent).toBe(label);
    expect(dom.dataset.state).toBe(state);
    expect(dom.classList.contains('kvl-chip-drifted')).toBe(dotted);
    expect(dom.classList.contains('kvl-chip-missing')).toBe(state === 'missing');
  });

  it('turns drifted when the note is renamed; "Update title" writes the cleaned current title', async () => {
    vaultNotes.value = [entry({ id: 'p', title: 'Root' }), entry({ id, parent_id: 'p', title: 'Plan', content: '# Plan\n\n- [ ] **one**\n\n> two\n' })];
    const { view, write } = await loadRich(`x ${mention('Plan', 'Plan')} y\n`);
    const dom = view.dom.querySelector<HTMLElement>('.kvl-chip-rel')!;
    expect(dom.dataset.state).toBe('ok');
    vaultNotes.value = [vaultNotes.value[0], entry({ ...(vaultNotes.value[1] as ReturnType<typeof entry>), title: 'Plan [B]|2' })];
    await Promise.resolve();
    expect(dom.dataset.state).toBe('drifted');
    hover(dom, 'pointerenter');
    const card = chipPopups[0];
    expect(card.component).toBe(RelInfoCard);
    expect(card.props.hover).toMatchObject({ state: 'drifted', currentTitle: 'Plan [B]|2', breadcrumb: ['Root', 'Plan [B]|2'], preview: ['Plan', 'one', 'two'] });
    (card.props.onUpdate as () => void)();
    expect(write()).toBe(`x @rel[id=${id}|title=Plan (B)/2|heading=Plan] y\n`);
    expect(chipPopups).toHaveLength(0);
  });
});

describe('mention card texts', () => {
  it('breadcrumbs and previews', () => {
    const list = [entry({ id: 'a', title: '' }), entry({ id: 'b', parent_id: 'a', title: 'B' }), entry({ id: 'c', parent_id: 'gone', title: 'C' })];
    const byId = (x: string) => list.find((n) => n.id === x);
    expect(breadcrumbOf(list[1], byId)).toEqual(['(untitled)', 'B']);
    expect(breadcrumbOf(list[2], byId)).toEqual(['(untitled)', 'C']);
    expect(mentionPreview('## *A*\n\n1. b\n- [x] `c`\n> > d\n~~e~~\nf_g\nh\ni')).toEqual(['A', 'b', 'c', 'd', 'e', 'fg']);
  });
});

describe('scrolling to a heading', () => {
  it('puts the cursor in the first heading whose collapsed text matches', async () => {
    const { view } = await loadRich('# One\n\ntext\n\n## Two  #tag[x]\n\n## Two #tag[x]\n');
    expect(scrollToHeading(view, ' Two #tag[x] ')).toBe(true);
    const doc = view.state.doc;
    expect(view.state.selection.$head.before()).toBe(doc.child(0).nodeSize + doc.child(1).nodeSize);
    expect(scrollToHeading(view, 'Three')).toBe(false);
  });
});
