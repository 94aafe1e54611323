import { describe, expect, it, vi } from 'vitest';
import { EditorView as CodeMirror } from '@codemirror/view';
import type { EditorView } from '@milkdown/kit/prose/view';
import { cursorAfter, loadView, typeText, writtenOf } from './testing';

// Here every block is in view as soon as it is drawn, so its editor starts at once, without the focus.
vi.stubGlobal(
  'IntersectionObserver',
  class {
    constructor(private readonly report: (entries: Array<{ target: Element; isIntersecting: boolean }>) => void) {}
    observe(target: Element) {
      queueMicrotask(() => this.report([{ target, isIntersecting: true }]));
    }
    unobserve() {}
    disconnect() {}
  },
);

async function codeEditor(view: EditorView): Promise<CodeMirror> {
  await Promise.resolve();
  return CodeMirror.findFromDOM(view.dom.querySelector<HTMLElement>('.cm-editor')!)!;
}

function typeInCode(cm: CodeMirror, text: string): void {
  const end = cm.state.doc.length;
  cm.dispatch({ changes: { from: end, insert: text }, selection: { anchor: end + text.length }, userEvent: 'input.type' });
}

function press(cm: CodeMirror, key: string, modifiers: KeyboardEventInit = {}): void {
  const keyCode = key.toUpperCase().charCodeAt(0);
  cm.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key, keyCode, bubbles: true, cancelable: true, ...modifiers }));
}

describe('code blocks in the rich editor', () => {
  it('an edit inside a block is an edit of the note', async () => {
    const view = await loadView('Intro\n\n```js\nlet a = 1;\n```\n');
    typeInCode(await codeEditor(view), '\nlet c = 3;');
    expect(writtenOf(view)).toBe('Intro\n\n```js\nlet a = 1;\nlet c = 3;\n```\n');
  });

  it('undo and redo inside a block act on its edits, in the one history, and the block shows them', async () => {
    const view = await loadView('Intro\n\n```js\nlet a = 1;\n```\n');
    cursorAfter(view, 'Intro');
    typeText(view, ' more');
    const cm = await codeEditor(view);
    typeInCode(cm, ' // typed');
    const cases: Array<[string, KeyboardEventInit, string, string]> = [
      ['z', { ctrlKey: true }, 'let a = 1;', 'Intro more'],
      ['Z', { ctrlKey: true, shiftKey: true }, 'let a = 1; // typed', 'Intro more'],
      ['z', { ctrlKey: true }, 'let a = 1;', 'Intro more'],
      ['y', { ctrlKey: true }, 'let a = 1; // typed', 'Intro more'],
      ['z', { ctrlKey: true }, 'let a = 1;', 'Intro more'],
      // The next undo in the block reaches the edit before it, outside the block.
      ['z', { ctrlKey: true }, 'let a = 1;', 'Intro'],
    ];
    for (const [key, modifiers, code, intro] of cases) {
      press(cm, key, modifiers);
      expect(cm.state.doc.toString()).toBe(code);
      expect(writtenOf(view)).toBe(`${intro}\n\n\`\`\`js\n${code}\n\`\`\`\n`);
    }
  });

  it('a change of the note from outside the block reaches its editor', async () => {
    const view = await loadView('```\none\n```\n');
    const cm = await codeEditor(view);
    view.dispatch(view.state.tr.insertText('two', 1, 4));
    expect(cm.state.doc.toString()).toBe('two');
  });

  it.each([
    ['Enter on an empty last line', '\n', 'Enter', '```\ncode\n```\n\nx\n'],
    ['ArrowDown on the last line', '', 'ArrowDown', '```\ncode\n```\n\nx\n'],
  ])('%s of a block that ends the note leaves it for a new paragraph', async (_name, typed, key, expected) => {
    const view = await loadView('```\ncode\n```\n');
    const cm = await codeEditor(view);
    typeInCode(cm, typed);
    press(cm, key);
    typeText(view, 'x');
    expect(writtenOf(view)).toBe(expected);
  });

  it.each([
    ['a language and more', '```js title="a.js"\nx\n```\n', 'js'],
    ['words after the language', '```sh run this first\nx\n```\n', 'sh'],
  ])('the rest of a fence after its language (%s) is written back, also after an edit', async (_name, content, language) => {
    const view = await loadView(content);
    expect(writtenOf(view)).toBe(content);
    typeInCode(await codeEditor(view), 'y');
    expect(writtenOf(view)).toBe(content.replace('\nx\n', '\nxy\n'));
    expect(view.state.doc.firstChild!.attrs.language).toBe(language);
  });

  it('Tab in a block indents its line, in the note', async () => {
    const view = await loadView('```\nx\n```\n');
    const cm = await codeEditor(view);
    cm.dispatch({ selection: { anchor: 0 } });
    cm.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', keyCode: 9, bubbles: true, cancelable: true }));
    expect(writtenOf(view)).toBe('```\n  x\n```\n');
  });

  it.each([
    ['a language and words after it', 'py run it', '```py run it\nx\n```\n'],
    ['only a language', 'rust', '```rust\nx\n```\n'],
    ['nothing', '', '```\nx\n```\n'],
  ])('the language field shows the whole fence and a change of it (%s) is written back', async (_name, typed, expected) => {
    const view = await loadView('```js title="a.js"\nx\n```\n');
    const field = view.dom.querySelector<HTMLInputElement>('.kvl-code-language')!;
    expect(field.value).toBe('js title="a.js"');
    field.value = typed;
    field.dispatchEvent(new Event('change'));
    expect(writtenOf(view)).toBe(expected);
  });
});
