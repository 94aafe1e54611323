import { describe, expect, it, vi } from 'vitest';
import { EditorState as CmState } from '@codemirror/state';
import { EditorView as CmView } from '@codemirror/view';
import { Editor, defaultValueCtx, editorViewCtx, rootCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { Schema } from '@milkdown/kit/prose/model';
import { EditorState as PmState, TextSelection } from '@milkdown/kit/prose/state';
import { EditorView as PmView } from '@milkdown/kit/prose/view';
import { ref } from 'vue';
import type { Misspelling } from './editing';
import { rawSpelling, rawSpellingController } from './rawSpelling';
import { plainRuns, richSpellingController, richSpellingPlugin } from './richSpelling';
import { SpellingService, type SpellRange } from './service';

// A service whose backend flags every "teh" and records what it was asked.
function flaggingService() {
  const sent: Array<{ texts: string[]; markdown: boolean }> = [];
  const service = new SpellingService(async <T>(name: string, args: Record<string, unknown> = {}) => {
    if (name === 'spell_status') return { dictionaries: [{ name: 'en_US', active: true }], personal: [] } as T;
    const texts = args.texts as string[];
    sent.push({ texts, markdown: args.markdown as boolean });
    return texts.map((t) => [...t.matchAll(/teh/g)].map((m): SpellRange => [m.index!, m.index! + 3])) as T;
  }, true);
  return { service, sent };
}

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(300);
  await vi.advanceTimersByTimeAsync(0);
}

describe('raw editor spelling', () => {
  it('underlines the whole document checked as Markdown, hides the word being typed and fixes by range', async () => {
    vi.useFakeTimers();
    const { service, sent } = flaggingService();
    const enabled = ref(true);
    let reported: Misspelling[] = [];
    const view = new CmView({
      state: CmState.create({
        doc: 'teh cat\nand teh dog',
        extensions: rawSpelling({ service, enabled: () => enabled.value, onMisspellings: (l) => (reported = l) }),
      }),
      parent: document.body,
    });
    const spell = rawSpellingController(view)!;
    await settle();
    expect(sent).toEqual([{ texts: ['teh cat\nand teh dog'], markdown: true }]);
    expect(reported.map((m) => [m.from, m.word])).toEqual([[0, 'teh'], [12, 'teh']]);
    expect(view.contentDOM.getAttribute('spellcheck')).toBe('false');

    // Typing right after the second "teh" hides that underline until the cursor moves without typing.
    view.dispatch({ changes: { from: 15, insert: 'x' }, selection: { anchor: 16 } });
    expect(spell.misspellings().map((m) => m.from)).toEqual([0]);
    view.dispatch({ changes: { from: 15, to: 16 }, selection: { anchor: 15 } });
    view.dispatch({ selection: { anchor: 2 } });
    expect(spell.misspellings().map((m) => m.from)).toEqual([0, 12]);

    expect(spell.replace(0, 3, 'cat', 'the')).toBe(false);
    expect(spell.replace(0, 3, 'teh', 'the')).toBe(true);
    expect(view.state.doc.toString()).toBe('the cat\nand teh dog');
    expect(spell.context(spell.misspellings()[0])).toEqual({ before: 'and ', word: 'teh', after: ' dog' });

    enabled.value = false;
    await settle();
    expect(spell.misspellings()).toEqual([]);
    view.destroy();
    vi.useRealTimers();
  });
});

describe('rich editor spelling', () => {
  const schema = new Schema({
    nodes: {
      doc: { content: 'block+' },
      paragraph: { group: 'block', content: 'inline*', toDOM: () => ['p', 0] },
      text: { group: 'inline' },
    },
    marks: { inlineCode: { toDOM: () => ['code', 0] } },
  });

  it('sends identical runs once, unflagged code, and underlines at run start plus the range', async () => {
    vi.useFakeTimers();
    const { service, sent } = flaggingService();
    const p = (...content: ReturnType<typeof schema.text>[]) => schema.nodes.paragraph.create(null, content);
    const doc = schema.node('doc', null, [
      p(schema.text('so teh')),
      p(schema.text('so teh')),
      p(schema.text('teh', [schema.marks.inlineCode.create()]), schema.text(' teh')),
    ]);
    const view = new PmView(document.body.appendChild(document.createElement('div')), {
      state: PmState.create({ doc, plugins: [richSpellingPlugin({ service, enabled: () => true })] }),
    });
    const spell = richSpellingController(view)!;
    await settle();
    expect(sent).toEqual([{ texts: ['so teh', ' teh'], markdown: false }]);
    expect(spell.misspellings().map((m) => [m.from, m.word])).toEqual([[4, 'teh'], [12, 'teh'], [21, 'teh']]);

    // The word being typed stays hidden until the cursor moves.
    const typed = view.state.tr.insertText('x', 7);
    view.dispatch(typed.setSelection(TextSelection.create(typed.doc, 8)));
    expect(spell.misspellings().map((m) => m.from)).toEqual([13, 22]);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
    expect(spell.misspellings().map((m) => [m.from, m.word])).toEqual([[4, 'tehx'], [13, 'teh'], [22, 'teh']]);

    // A fix is checked again after the pause.
    expect(spell.replace(13, 16, 'teh', 'the')).toBe(true);
    expect(view.state.doc.textContent).toContain('so the');
    await settle();
    expect(spell.misspellings().map((m) => m.word)).toEqual(['teh', 'teh']);
    view.destroy();
    vi.useRealTimers();
  });
});

describe('rich editor spelling on the Milkdown CommonMark schema', () => {
  it('leaves inline code, links and code blocks out of the runs', async () => {
    const root = document.body.appendChild(document.createElement('div'));
    const editor = await Editor.make()
      .config((ctx) => {
        ctx.set(rootCtx, root);
        ctx.set(defaultValueCtx, 'one `teh` two [teh](https://x.org) three\n\n```\nteh\n```\n\n- item teh\n');
      })
      .use(commonmark)
      .create();
    const doc = editor.action((ctx) => ctx.get(editorViewCtx)).state.doc;
    expect(plainRuns(doc).map((r) => r.text)).toEqual(['one ', ' two ', ' three', 'item teh']);
    await editor.destroy();
  });
});

describe('stale answers', () => {
  it('an answer to a check made before the generation changed never replaces a newer one', async () => {
    vi.useFakeTimers();
    const pending: Array<(ranges: SpellRange[][]) => void> = [];
    const service = new SpellingService(async <T>(name: string) => {
      if (name === 'spell_status') return { dictionaries: [{ name: 'en_US', active: true }], personal: [] } as T;
      return new Promise<T>((resolve) => pending.push((r) => resolve(r as T)));
    }, true);
    const view = new CmView({
      state: CmState.create({ doc: 'x teh', extensions: rawSpelling({ service, enabled: () => true, onMisspellings: () => {} }) }),
      parent: document.body,
    });
    const spell = rawSpellingController(view)!;
    await settle();
    service.ignore('zzz');
    await settle();
    expect(pending).toHaveLength(2);
    pending[1]([[]]);
    await vi.advanceTimersByTimeAsync(0);
    pending[0]([[[2, 5]]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(spell.misspellings()).toEqual([]);
    view.destroy();
    vi.useRealTimers();
  });
});
