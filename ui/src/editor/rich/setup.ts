// The rich editor's Milkdown set-up: CommonMark and GFM, chips written raw, "-" bullets, code blocks in CodeMirror,
// room to type below the last block, new task items unticked, formulas, links that stay put, images through the blob cache,
// and copies that leave out the rows a filter hides.
import {
  Editor,
  defaultValueCtx,
  editorViewCtx,
  editorViewOptionsCtx,
  parserCtx,
  prosePluginsCtx,
  remarkStringifyOptionsCtx,
  rootCtx,
} from '@milkdown/kit/core';
import { codeBlockSchema, commonmark, syncHeadingIdPlugin, syncListOrderPlugin } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { history } from '@milkdown/kit/plugin/history';
import type { Plugin } from '@milkdown/kit/prose/state';
import { chipAwareText } from './chipText';
import { markdownChunks, nextTask } from './chunks';
import { codeBlockNode, codeBlockView } from './codeBlock';
import { roomBelow } from './below';
import { browserAnchoring } from './anchoring';
import { taskItems } from './tasks';
import { imageDrops, imageView } from './images';
import { hiddenRowsClipboard } from './hiddenRows';
import { linksStay } from './links';
import { mathPlugin } from './math';
import { registeredMilkdown, registeredProsePlugins } from './chips/bridge';
import './chips/features';

// Two of the preset's plugins walk the whole document after every keystroke (heading ids, which Markdown does not
// carry, and ordered-list numbers, which the writer renumbers anyway): a long note would type slowly with them. The
// code block node is replaced by one that keeps its fence's whole info string.
const kCommonmark = commonmark.filter((p) => p !== syncHeadingIdPlugin && p !== syncListOrderPlugin && (p as unknown) !== codeBlockSchema);

export interface RichSetup {
  root: HTMLElement;
  content: string;
  noteId: () => string;
  editable: () => boolean;
  // While false the editor takes no input: a long note is drawn editable from the start (turning a long document
  // editable later costs seconds), but nothing may change it before its integrity check.
  ready?: () => boolean;
  plugins: Plugin[];
  // Asked between the pieces of a long note: true stops the loading (the editor is left to its owner to destroy).
  cancelled?: () => boolean;
}

// A long note is loaded piece by piece, each in a task of its own; the appended pieces are no part of the undo
// history.
export async function createRichEditor(setup: RichSetup): Promise<Editor> {
  const [first, ...rest] = markdownChunks(setup.content);
  const editor = await makeEditor(setup, first);
  for (const chunk of rest) {
    await nextTask();
    if (setup.cancelled?.()) break;
    editor.action((ctx) => {
      const view = ctx.get(editorViewCtx);
      const piece = ctx.get(parserCtx)(chunk);
      view.dispatch(view.state.tr.insert(view.state.doc.content.size, piece.content).setMeta('addToHistory', false));
    });
  }
  return editor;
}

function makeEditor(setup: RichSetup, content: string): Promise<Editor> {
  return Editor.make()
    .config((ctx) => {
      ctx.set(rootCtx, setup.root);
      ctx.set(defaultValueCtx, content);
      ctx.update(remarkStringifyOptionsCtx, (o) => ({ ...o, bullet: '-' as const, handlers: { ...(o.handlers ?? {}), text: chipAwareText } }));
      const refused = () => setup.ready?.() === false;
      ctx.update(editorViewOptionsCtx, (o) => ({
        ...o,
        editable: setup.editable,
        handleKeyDown: (view, event) => refused() || (o.handleKeyDown?.(view, event) ?? false),
        handleTextInput: (view, from, to, text, deflt) => refused() || (o.handleTextInput?.(view, from, to, text, deflt) ?? false),
        handlePaste: (view, event, slice) => refused() || (o.handlePaste?.(view, event, slice) ?? false),
        handleDrop: (view, event, slice, moved) => refused() || (o.handleDrop?.(view, event, slice, moved) ?? false),
        handleDOMEvents: {
          ...o.handleDOMEvents,
          beforeinput(view, event) {
            if (refused()) {
              event.preventDefault();
              return true;
            }
            return o.handleDOMEvents?.beforeinput?.(view, event) ?? false;
          },
        },
        attributes: { spellcheck: 'false', class: 'kvl-rich-content' },
      }));
      ctx.update(prosePluginsCtx, (plugins) => [...plugins, browserAnchoring, roomBelow, taskItems, ...setup.plugins, hiddenRowsClipboard, ...registeredProsePlugins()]);
    })
    .use(kCommonmark)
    .use(codeBlockNode)
    .use(gfm)
    .use(history)
    .use(codeBlockView)
    .use(mathPlugin)
    .use(linksStay)
    .use(imageView)
    .use(imageDrops(setup.noteId))
    .use([...registeredMilkdown()])
    .create();
}
