// Fenced code blocks in the rich editor, each an embedded CodeMirror editor coloured by the language its fence names
// (loaded on first use), with a header holding the language and a copy button, and a formula preview for "latex".
//
// The block's text lives in the ProseMirror document: every change made in CodeMirror is passed on at once as a
// transaction of the outer editor (so it is saved like any other edit and sits in its one undo history), and every
// change of the node (undo, redo, a replace) is passed into CodeMirror. Undo and redo keys inside the block run the
// outer history. A block far from the visible part of the editor is drawn as plain text until it comes near.
import { indentWithTab } from '@codemirror/commands';
import { LanguageDescription } from '@codemirror/language';
import { rawHighlighting } from '../raw/highlight';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView as CodeMirror, drawSelection, keymap, type KeyBinding, type ViewUpdate } from '@codemirror/view';
import { exitCode } from '@milkdown/kit/prose/commands';
import { redo, undo } from '@milkdown/kit/prose/history';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Selection, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView, NodeView } from '@milkdown/kit/prose/view';
import { codeBlockSchema } from '@milkdown/kit/preset/commonmark';
import { $view } from '@milkdown/kit/utils';
import { t } from '../../frame/i18n';
import { copyText } from '../../header/contextMenu';
import { reportError } from '../../frame/report';
import { leaveBelow } from './below';
import { codeLanguages } from './codeLanguages';
import { renderTex } from './math';

// Blocks far out of view wait with their editor until they come near; one observer serves them all.
const nearCallbacks = new WeakMap<Element, () => void>();
let nearObserver: IntersectionObserver | null = null;
function whenNear(el: Element, callback: () => void): void {
  if (typeof IntersectionObserver !== 'function') return;
  nearObserver ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) if (entry.isIntersecting) nearCallbacks.get(entry.target)?.();
    },
    { rootMargin: '400px' },
  );
  nearCallbacks.set(el, callback);
  nearObserver.observe(el);
}
function forget(el: Element): void {
  nearCallbacks.delete(el);
  nearObserver?.unobserve(el);
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  return e;
}

export class CodeBlockView implements NodeView {
  dom: HTMLElement;
  cm: CodeMirror | null = null;
  private readonly body: HTMLElement;
  private readonly languageField: HTMLInputElement;
  private readonly preview: HTMLElement;
  private readonly languageConf = new Compartment();
  private readonly readOnlyConf = new Compartment();
  // The language the editor was last configured with ('' for none).
  private languageName = '';
  // True while a change of the node is being passed into CodeMirror: such a change is not passed back.
  private updating = false;

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = el('div', 'kvl-code-block');
    const header = el('div', 'kvl-code-header');
    this.languageField = el('input', 'kvl-code-language');
    this.languageField.type = 'text';
    this.languageField.spellcheck = false;
    this.languageField.setAttribute('aria-label', t('editor.code.language'));
    this.languageField.addEventListener('change', () => this.setLanguage(this.languageField.value.trim()));
    this.languageField.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      this.setLanguage(this.languageField.value.trim());
      this.focusCode();
    });
    const copy = el('button', 'kvl-code-copy');
    copy.type = 'button';
    copy.textContent = t('menu.copy');
    copy.addEventListener('click', () => copyText(this.node.textContent).catch((e) => reportError(t('menu.clipboardFailed'), e)));
    header.append(this.languageField, copy);
    this.body = el('div', 'kvl-code-body');
    this.preview = el('div', 'kvl-code-preview');
    this.dom.append(header, this.body, this.preview);
    this.drawPlain();
    this.drawHeader();
    whenNear(this.dom, () => this.ensureEditor());
  }

  private drawPlain(): void {
    const pre = el('pre', 'kvl-code-plain');
    pre.textContent = this.node.textContent;
    // A press on the plain text starts the editor in its place.
    pre.addEventListener('mousedown', () => this.ensureEditor());
    this.body.replaceChildren(pre);
  }

  private drawHeader(): void {
    if (document.activeElement !== this.languageField) this.languageField.value = fenceInfo(this.node);
    this.languageField.readOnly = !this.view.editable;
    this.drawPreview();
  }

  // The formula of a "latex" block, drawn once the block has its editor (near the visible part).
  private drawPreview(): void {
    this.preview.replaceChildren();
    const latex = String(this.node.attrs.language ?? '').toLowerCase() === 'latex';
    if (this.cm && latex && this.node.textContent.trim() !== '') this.preview.append(renderTex(this.node.textContent, true));
  }

  /** The block's CodeMirror editor, made on first need. */
  ensureEditor(): CodeMirror {
    if (this.cm) return this.cm;
    forget(this.dom);
    const extensions: Extension[] = [
      this.readOnlyConf.of(EditorState.readOnly.of(!this.view.editable)),
      // Typing is refused while the outer editor takes no input; changes passed in from it always pass.
      EditorState.changeFilter.of(() => this.updating || this.view.editable),
      keymap.of([...this.keys(), indentWithTab]),
      drawSelection(),
      this.languageConf.of([]),
      rawHighlighting,
      CodeMirror.contentAttributes.of({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off' }),
      CodeMirror.updateListener.of((update) => this.passOut(update)),
    ];
    this.cm = new CodeMirror({ doc: this.node.textContent, extensions, root: this.view.root });
    this.body.replaceChildren(this.cm.dom);
    this.loadLanguage();
    this.drawPreview();
    return this.cm;
  }

  private focused(): boolean {
    return this.cm !== null && this.cm.contentDOM.contains(this.cm.root.activeElement);
  }

  private focusCode(): void {
    this.ensureEditor().focus();
  }

  private loadLanguage(): void {
    const name = String(this.node.attrs.language ?? '');
    if (!this.cm || name === this.languageName) return;
    this.languageName = name;
    const description = LanguageDescription.matchLanguageName(codeLanguages, name, false);
    if (!description) {
      this.cm.dispatch({ effects: this.languageConf.reconfigure([]) });
      return;
    }
    description.load().then(
      (support) => {
        if (this.cm && this.languageName === name) this.cm.dispatch({ effects: this.languageConf.reconfigure(support) });
      },
      (e) => console.error('Failed to load a code language:', e),
    );
  }

  // A change or, while the block has the focus, a selection change made in CodeMirror, as a transaction of the
  // outer editor.
  private passOut(update: ViewUpdate): void {
    if (this.updating) return;
    const focused = this.focused();
    if (!update.docChanged && !(focused && update.selectionSet)) return;
    const pos = this.getPos();
    if (pos === undefined) return;
    const start = pos + 1;
    const tr = this.view.state.tr;
    let shift = start;
    update.changes.iterChanges((fromA, toA, fromB, toB, text) => {
      if (text.length > 0) tr.replaceWith(shift + fromA, shift + toA, this.view.state.schema.text(text.toString()));
      else tr.delete(shift + fromA, shift + toA);
      shift += toB - fromB - (toA - fromA);
    });
    if (focused) {
      const { main } = update.state.selection;
      tr.setSelection(TextSelection.create(tr.doc, start + main.anchor, start + main.head));
    }
    this.view.dispatch(tr);
  }

  private keys(): KeyBinding[] {
    const view = this.view;
    return [
      { key: 'ArrowUp', run: () => this.leave('line', -1) },
      { key: 'ArrowLeft', run: () => this.leave('char', -1) },
      { key: 'ArrowDown', run: () => this.leave('line', 1) },
      { key: 'ArrowRight', run: () => this.leave('char', 1) },
      { key: 'Enter', run: () => this.leaveOnEmptyLastLine() },
      {
        key: 'Mod-Enter',
        run: () => {
          if (!exitCode(view.state, view.dispatch)) return false;
          view.focus();
          return true;
        },
      },
      { key: 'Mod-z', run: () => this.history(undo) },
      { key: 'Shift-Mod-z', run: () => this.history(redo) },
      { key: 'Mod-y', run: () => this.history(redo) },
      { key: 'Backspace', run: () => this.backspaceAtStart() },
    ];
  }

  // An undo or redo of the outer history; when it takes the cursor out of the block (or the block away, as an undo
  // right after the block was made does), the outer editor gets the focus so that typing goes on there.
  private history(command: typeof undo): boolean {
    const view = this.view;
    if (!command(view.state, view.dispatch)) return false;
    const pos = this.cm ? this.getPos() : undefined;
    const { from, to } = view.state.selection;
    if (pos === undefined || from <= pos || to >= pos + this.node.nodeSize) view.focus();
    return true;
  }

  // Arrows past the first or last character or line leave the block; below the last block of the note they find a
  // paragraph to type in.
  private leave(unit: 'line' | 'char', dir: -1 | 1): boolean {
    const cm = this.cm!;
    const main = cm.state.selection.main;
    if (!main.empty) return false;
    const range = unit === 'line' ? cm.state.doc.lineAt(main.head) : main;
    if (dir < 0 ? range.from > 0 : range.to < cm.state.doc.length) return false;
    const pos = this.getPos();
    if (pos === undefined) return false;
    if (dir > 0) {
      leaveBelow(this.view, pos + this.node.nodeSize);
      return true;
    }
    const before = Selection.findFrom(this.view.state.doc.resolve(pos), -1);
    if (!before) return false;
    this.view.dispatch(this.view.state.tr.setSelection(before).scrollIntoView());
    this.view.focus();
    return true;
  }

  // Enter on an empty last line (after at least one other) drops that line and leaves the block below.
  private leaveOnEmptyLastLine(): boolean {
    const cm = this.cm!;
    const { state } = cm;
    const main = state.selection.main;
    const last = state.doc.line(state.doc.lines);
    if (!main.empty || state.doc.lines < 2 || last.length > 0 || main.head !== last.from || !this.view.editable) return false;
    const pos = this.getPos();
    if (pos === undefined) return false;
    // The newline before the empty line goes in the same step as the move, for one undo.
    const newline = pos + 1 + last.from - 1;
    const tr = this.view.state.tr.delete(newline, newline + 1);
    const end = tr.mapping.map(pos + this.node.nodeSize);
    const after = Selection.findFrom(tr.doc.resolve(end), 1);
    if (after) tr.setSelection(after);
    else tr.insert(end, this.view.state.schema.nodes.paragraph.create()).setSelection(TextSelection.create(tr.doc, end + 1));
    this.view.dispatch(tr.scrollIntoView());
    this.view.focus();
    return true;
  }

  // Backspace at the start of a block of one line turns it into a paragraph.
  private backspaceAtStart(): boolean {
    const cm = this.cm!;
    const main = cm.state.selection.main;
    if (cm.state.selection.ranges.length > 1 || !main.empty || main.anchor > 0 || cm.state.doc.lines >= 2) return false;
    const pos = this.getPos();
    if (pos === undefined || !this.view.editable) return false;
    const { state } = this.view;
    const tr = state.tr.replaceWith(pos, pos + this.node.nodeSize, state.schema.nodes.paragraph.createChecked({}, this.node.content));
    tr.setSelection(TextSelection.near(tr.doc.resolve(pos)));
    this.view.dispatch(tr);
    this.view.focus();
    return true;
  }

  // The field holds the fence's info string: its first word is the language, the rest is kept as written.
  private setLanguage(info: string): void {
    const pos = this.getPos();
    const [, language = '', meta = ''] = /^(\S*)\s*(.*)$/s.exec(info) ?? [];
    if (pos === undefined || !this.view.editable || info === fenceInfo(this.node)) return;
    this.view.dispatch(this.view.state.tr.setNodeAttribute(pos, 'language', language).setNodeAttribute(pos, 'meta', meta));
  }

  setSelection(anchor: number, head: number): void {
    const cm = this.ensureEditor();
    cm.focus();
    this.updating = true;
    try {
      cm.dispatch({ selection: { anchor, head } });
    } finally {
      this.updating = false;
    }
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.drawHeader();
    if (!this.cm) {
      (this.body.firstChild as HTMLElement | null)!.textContent = node.textContent;
      return true;
    }
    this.loadLanguage();
    if (this.view.editable === this.cm.state.readOnly) {
      this.cm.dispatch({ effects: this.readOnlyConf.reconfigure(EditorState.readOnly.of(!this.view.editable)) });
    }
    const change = textChange(this.cm.state.doc.toString(), node.textContent);
    if (change) {
      this.updating = true;
      try {
        this.cm.dispatch({ changes: change });
      } finally {
        this.updating = false;
      }
    }
    return true;
  }

  selectNode(): void {
    this.dom.classList.add('selected');
    this.focusCode();
  }

  deselectNode(): void {
    this.dom.classList.remove('selected');
  }

  stopEvent(): boolean {
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    forget(this.dom);
    this.cm?.destroy();
    this.cm = null;
  }
}

// The info string of a block's fence: its language and what follows it.
function fenceInfo(node: ProseNode): string {
  const language = String(node.attrs.language ?? '');
  const meta = String(node.attrs.meta ?? '');
  return meta === '' ? language : `${language} ${meta}`;
}

/** The one replaced range that turns `before` into `after`, or null when they are equal. */
export function textChange(before: string, after: string): { from: number; to: number; insert: string } | null {
  if (before === after) return null;
  let start = 0;
  while (start < before.length && start < after.length && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  let endBefore = before.length;
  let endAfter = after.length;
  while (endBefore > start && endAfter > start && before.charCodeAt(endBefore - 1) === after.charCodeAt(endAfter - 1)) {
    endBefore--;
    endAfter--;
  }
  return { from: start, to: endBefore, insert: after.slice(start, endAfter) };
}

// The code block node with the rest of its fence's info string after the language (as in "```js title=a.js"), kept
// as it was written so that the rich editor writes the fence back whole.
export const codeBlockNode = codeBlockSchema.extendSchema((base) => (ctx) => {
  const schema = base(ctx);
  return {
    ...schema,
    attrs: { ...schema.attrs, meta: { default: '', validate: 'string' } },
    parseMarkdown: {
      match: schema.parseMarkdown.match,
      runner: (state, node, type) => {
        state.openNode(type, { language: node.lang ?? '', meta: node.meta ?? '' });
        if (node.value) state.addText(node.value as string);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: schema.toMarkdown.match,
      runner: (state, node) => {
        state.addNode('code', undefined, node.textContent, { lang: node.attrs.language, meta: node.attrs.meta || null });
      },
    },
  };
});

export const codeBlockView = $view(codeBlockSchema.node, () => (node, view, getPos) => new CodeBlockView(node, view, getPos));
