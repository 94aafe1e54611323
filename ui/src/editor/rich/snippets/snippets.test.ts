import { describe, expect, it } from 'vitest';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Selection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { copySnippet } from '../../../chips/snippet';
import { loadRich } from '../testing';
import { boxFields, insertSnippetBox, kSnippetNode, snippetSegments } from './node';

async function load(content: string) {
  const { view, written } = await loadRich(content);
  const boxes: ProseNode[] = [];
  view.state.doc.forEach((n) => {
    if (n.type.name === kSnippetNode) boxes.push(n);
  });
  return { view, written, boxes, outline: view.state.doc.content.content.map((n) => n.type.name) };
}

describe('snippet boxes', () => {
  it.each([
    ['a box between paragraphs', 'Before\n\n::: snippet\n\nHello {{user}}\n\n:::\n\nAfter\n', ['paragraph', 'snippet', 'paragraph']],
    ['markers inside one paragraph are split out', ':::snippet\nHello {{user}}\n:::\n', ['snippet']],
    ['an open marker never closed stays a paragraph', '::: snippet\n\nHello\n', ['paragraph', 'paragraph']],
    ['a close marker without a box stays a paragraph', 'a\n\n:::\n', ['paragraph', 'paragraph']],
    ['an empty box gets one paragraph', '::: snippet\n\n:::\n', ['snippet']],
  ])('%s', async (_name, content, outline) => {
    const loaded = await load(content);
    expect(loaded.outline).toEqual(outline);
    const again = await load(loaded.written);
    expect(again.outline).toEqual(outline);
    expect(again.written).toBe(loaded.written);
  });

  it('writes the box as marker paragraphs', async () => {
    const { written } = await load(':::snippet\nHello {{user}}\n:::\n');
    expect(written).toBe('::: snippet\n\nHello {{user}}\n\n:::\n');
  });

  it('keeps an inner open marker as a paragraph of the box', async () => {
    const { boxes, outline } = await load('::: snippet\n\n::: snippet\n\nx\n\n:::\n');
    expect(outline).toEqual(['snippet']);
    expect(boxes[0].childCount).toBe(2);
  });

  it('fills fields, leaving code blocks as they are', async () => {
    const { boxes } = await load(
      '::: snippet\n\nDear {{user}}, from {{me:Your name}}\n\n```\n{{user}}\n```\n\nBye {{user}}\n\n:::\n',
    );
    const segments = snippetSegments(boxes[0]);
    expect(boxFields(segments)).toEqual([
      { name: 'user', label: 'user' },
      { name: 'me', label: 'Your name' },
    ]);
    expect(copySnippet(segments, { user: 'Ann' })).toBe('Dear Ann, from \n\n{{user}}\n\nBye Ann');
  });
});

describe('secret chips in the rich editor', () => {
  it('draw the reference and write back the content as it stands', async () => {
    const content = 'Mail @secret[entry=Personal/Mail;field=login] and @secret[x]\n';
    const { view, written } = await loadRich(content);
    const shown = [...view.dom.querySelectorAll('.kvl-chip-secret')].map((e) => e.textContent);
    expect(shown).toEqual(['🔑 KeePass/Personal/Mail (login)', '🔑 KeePass/ ()']);
    expect(written).toBe(content);
  });
});

describe('snippet box editing', () => {
  const key = (view: EditorView, name: string) => view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  const cursorAtEnd = (view: EditorView) => {
    const end = view.state.doc.content.size;
    view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(end), -1)));
  };
  const boxOf = async (content: string) => {
    const loaded = await loadRich(content);
    return { ...loaded, outline: () => loaded.view.state.doc.content.content.map((n) => n.type.name) };
  };

  it('Enter on an empty last paragraph leaves the box', async () => {
    const { view, write, outline } = await boxOf('::: snippet\n\nHello\n\n:::\n');
    cursorAtEnd(view);
    key(view, 'Enter');
    expect(outline()).toEqual(['snippet']);
    key(view, 'Enter');
    expect(outline()).toEqual(['snippet', 'paragraph']);
    expect(view.state.selection.$from.parent.type.name).toBe('paragraph');
    expect(view.state.selection.$from.depth).toBe(1);
    expect(write()).toBe('::: snippet\n\nHello\n\n:::\n');
  });

  it('Backspace in an empty box turns it back into a paragraph', async () => {
    const { view, outline } = await boxOf('::: snippet\n\n:::\n');
    cursorAtEnd(view);
    key(view, 'Backspace');
    expect(outline()).toEqual(['paragraph']);
  });

  it('the snippet action turns the typed trigger into an empty box', async () => {
    const { view, write, outline } = await boxOf('Intro\n\n:::snippet \n');
    cursorAtEnd(view);
    insertSnippetBox(view, view.state.selection.from, ':::snippet ');
    expect(outline()).toEqual(['paragraph', 'snippet']);
    view.dispatch(view.state.tr.insertText('Hi {{who}}'));
    expect(write()).toBe('Intro\n\n::: snippet\n\nHi {{who}}\n\n:::\n');
    expect(view.dom.querySelector('.kvl-snippet-label')?.textContent).toBe('Snippet · 1 field');
    expect(view.dom.querySelector('.kvl-snippet-token')?.textContent).toBe('{{who}}');
  });

  it('field tokens follow edits inside and outside boxes', async () => {
    const { view } = await load('Out {{no}}\n\n::: snippet\n\nHi {{a}} x\n\n:::\n');
    const tokens = () => [...view.dom.querySelectorAll('.kvl-snippet-token')].map((e) => e.textContent);
    const textAt = (text: string) => {
      let at = -1;
      view.state.doc.descendants((node, pos) => {
        if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text);
        return at < 0;
      });
      return at;
    };
    expect(tokens()).toEqual(['{{a}}']);
    view.dispatch(view.state.tr.insertText(' {{b}}', textAt(' x') + 2));
    expect(tokens()).toEqual(['{{a}}', '{{b}}']);
    view.dispatch(view.state.tr.delete(textAt('{{a}}'), textAt('{{a}}') + 1));
    expect(tokens()).toEqual(['{{b}}']);
    view.dispatch(view.state.tr.insertText('{{c}} ', 1));
    expect(tokens()).toEqual(['{{b}}']);
  });
});
