// The rich editor keeps what is typed around its blocks, in the real program, each read back from the vault: text in
// code blocks and undo inside them, typing below a code block, table or entry card that ends a note, new task items
// and spaces at the end of a line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';
import { createNote, cursorAtEnd, getNote, openInRich, openNote, richReady, storedContent } from '../lib/editor.mjs';

// One key at a time, as a person types.
async function type(browser, text) {
  for (const key of text) {
    await browser.keys([key]);
    await browser.pause(30);
  }
}

// Puts the cursor at the end of the last line of the note's code block number `index`.
async function cursorInCode(browser, index = 0) {
  const line = await browser.$$('.kvl-rich-host .cm-content')[index].$('.cm-line:last-child');
  await line.waitForExist({ timeout: 5000 });
  await line.click();
  await browser.keys(['End']);
  await browser.pause(100);
}

const codeText = (browser) => browser.execute(() => document.querySelector('.kvl-rich-host .cm-content')?.textContent ?? null);

// Leaves the note for another one, which saves it.
async function leave(browser) {
  const other = await createNote(browser, 'Other', 'other');
  await openNote(browser, other);
}

test('text typed into a code block made in the rich editor is stored with the text after it', async () => {
  await withApp('code-block-typed', freshDataDir(), async (browser) => {
    const id = await openInRich(browser, 'Code', 'Intro\n');
    await cursorAtEnd(browser, 'Intro');
    await browser.keys(['Enter']);
    await type(browser, '```js');
    await browser.keys(['Enter']);
    await browser.pause(300);
    await type(browser, 'let c = 3;');
    await storedContent(browser, id, (c) => c === 'Intro\n\n```js\nlet c = 3;\n```\n');
    await browser.keys(['Control', 'Enter']);
    await type(browser, 'After');
    await leave(browser);
    assert.equal((await getNote(browser, id)).content, 'Intro\n\n```js\nlet c = 3;\n```\n\nAfter\n');
  });
});

test('in a stored code block, typing is saved and Ctrl+Z and Ctrl+Shift+Z act on that typing', async () => {
  await withApp('code-block-undo', freshDataDir(), async (browser) => {
    const id = await openInRich(browser, 'Code', 'Intro\n\n```\nold\n```\n');
    await cursorAtEnd(browser, 'Intro');
    await type(browser, ' edited');
    await storedContent(browser, id, (c) => c === 'Intro edited\n\n```\nold\n```\n');
    // Far enough apart to be two steps of the history.
    await browser.pause(700);
    await cursorInCode(browser);
    await type(browser, ' new');
    await storedContent(browser, id, (c) => c === 'Intro edited\n\n```\nold new\n```\n');
    const steps = [
      [['Control', 'z'], 'old', 'Intro edited\n\n```\nold\n```\n'],
      [['Control', 'Shift', 'z'], 'old new', 'Intro edited\n\n```\nold new\n```\n'],
    ];
    for (const [keys, shown, stored] of steps) {
      await browser.keys(keys);
      await storedContent(browser, id, (c) => c === stored);
      assert.equal(await codeText(browser), shown);
    }
  });
});

test('Ctrl+Z right after a code block is made takes it back and the typing goes on in the note', async () => {
  await withApp('code-block-undo-made', freshDataDir(), async (browser) => {
    const id = await openInRich(browser, 'Code', 'Intro\n');
    await cursorAtEnd(browser, 'Intro');
    await browser.keys(['Enter']);
    await type(browser, '```js');
    // Far enough apart for the block to be a step of its own.
    await browser.pause(700);
    await browser.keys(['Enter']);
    await browser.pause(300);
    await browser.keys(['Control', 'z']);
    await type(browser, '!');
    assert.equal(await storedContent(browser, id, (c) => c.includes('!')), 'Intro\n\n\\`\\`\\`js!\n');
  });
});

test('a code block whose fence says more than its language opens editable and keeps its fence', async () => {
  await withApp('code-block-meta', freshDataDir(), async (browser) => {
    const id = await openInRich(browser, 'Code', 'Intro\n\n```js title="a.js"\nold\n```\n');
    assert.equal(await browser.execute(() => !!document.querySelector('.kvl-rich-editor[data-locked]')), false);
    await cursorInCode(browser);
    await type(browser, ' new');
    assert.equal(await storedContent(browser, id, (c) => c.includes('new')), 'Intro\n\n```js title="a.js"\nold new\n```\n');
  });
});

test('Tab in a code block indents the line and the typing after it stays in the block', async () => {
  await withApp('code-block-tab', freshDataDir(), async (browser) => {
    const id = await openInRich(browser, 'Code', 'Intro\n\n```\nold\n```\n');
    await cursorInCode(browser);
    await browser.keys(['Tab']);
    await type(browser, 'x');
    assert.equal(await storedContent(browser, id, (c) => c.includes('x')), 'Intro\n\n```\n  oldx\n```\n');
  });
});

const kEntry = '***\n\n### Lathe #ref[alias=lathe]\n\n\\*\\*Outline:\\*\\* about Lathe\n\n***\n';

// Notes that end in a block with no paragraph of their own, and how the cursor gets to that last block.
const kTrailing = [
  { name: 'code block', content: 'Intro\n\n```\ncode\n```\n', reach: (browser) => cursorInCode(browser) },

  { name: 'table', content: 'Intro\n\n| a | b |\n| - | - |\n| 1 | 2 |\n', reach: (browser) => cursorAtEnd(browser, '2') },
  {
    name: 'entry card',
    content: `Intro\n\n${kEntry}`,
    reach: async (browser) => {
      await cursorAtEnd(browser, 'Intro');
      await browser.keys(['ArrowDown']);
      await browser.pause(100);
    },
  },
];

test('ArrowDown at the end of a code block, table or entry card that ends the note gives a paragraph below it', async () => {
  await withApp('below-arrow', freshDataDir(), async (browser) => {
    for (const { name, content, reach } of kTrailing) {
      const id = await openInRich(browser, name, content);
      await reach(browser);
      await browser.keys(['ArrowDown']);
      await type(browser, 'below');
      const stored = await storedContent(browser, id, (c) => c.includes('below'), name);
      assert.equal(stored, `${content}\nbelow\n`, name);
    }
  });
});

test('a click below a code block, table or entry card that ends the note puts the cursor in a paragraph below it', async () => {
  await withApp('below-click', freshDataDir(), async (browser) => {
    // Just below the last block, and far below it at the bottom of the editor's area.
    for (const far of [false, true]) {
      for (const { name, content } of kTrailing) {
        const id = await openInRich(browser, name, content);
        const { x, y } = await browser.execute((far) => {
          const last = document.querySelector('.kvl-rich-host .ProseMirror').lastElementChild.getBoundingClientRect();
          const area = document.querySelector('.kvl-editor-scroll').getBoundingClientRect();
          return { x: Math.round(last.left + 20), y: Math.round(far ? area.bottom - 10 : last.bottom + 15) };
        }, far);
        await browser.action('pointer').move({ x, y, origin: 'viewport' }).down().up().perform();
        await browser.pause(100);
        await type(browser, 'below');
        const stored = await storedContent(browser, id, (c) => c.includes('below'), `${name}${far ? ', far below' : ''}`);
        assert.equal(stored, `${content}\nbelow\n`, name);
      }
    }
  });
});

test('a letter key on a selected entry card leaves the card in place', async () => {
  await withApp('card-letter', freshDataDir(), async (browser) => {
    const content = `Intro\n\n${kEntry}\nOutro\n`;
    const id = await openInRich(browser, 'Card', content);
    await cursorAtEnd(browser, 'Intro');
    await browser.keys(['ArrowDown']);
    await browser.pause(100);
    assert.ok(await browser.execute(() => !!document.querySelector('.kvl-ref-entry.ProseMirror-selectednode')), 'the card is not selected');
    await type(browser, 'q');
    await browser.keys(['ArrowUp']);
    await type(browser, '!');
    await storedContent(browser, id, (c) => c.includes('!'));
    assert.equal((await getNote(browser, id)).content, `Intro!\n\n${kEntry}\nOutro\n`);
  });
});

test('Enter at the end of a ticked task item makes an unticked one', async () => {
  await withApp('task-enter', freshDataDir(), async (browser) => {
    const id = await openInRich(browser, 'Tasks', '- [x] done\n');
    await cursorAtEnd(browser, 'done');
    await browser.keys(['Enter']);
    await type(browser, 'next');
    assert.equal(await storedContent(browser, id, (c) => c.includes('next')), '- [x] done\n- [ ] next\n');
  });
});

test('a space typed at the end of a paragraph is stored as no character reference, and a stored one is no edit', async () => {
  await withApp('trailing-space', freshDataDir(), async (browser) => {
    const id = await openInRich(browser, 'Space', 'Hello\n\nNext\n');
    await cursorAtEnd(browser, 'Hello');
    await type(browser, ' world ');
    await leave(browser);
    assert.equal((await getNote(browser, id)).content, 'Hello world\n\nNext\n');

    // A note saved with the reference before: it opens editable, leaving it sends nothing, an edit drops it.
    const old = await createNote(browser, 'Old', 'Old&#x20;\n\nNext\n');
    const before = await getNote(browser, old);
    await openNote(browser, old);
    await richReady(browser);
    assert.equal(await browser.execute(() => document.querySelector('.kvl-rich-editor[data-locked]')), null);
    await browser.pause(800);
    await openNote(browser, id, { reload: false });
    await browser.pause(800);
    assert.equal((await getNote(browser, old)).updated_at, before.updated_at);
    await openNote(browser, old, { reload: false });
    await richReady(browser);
    await cursorAtEnd(browser, 'Next');
    await type(browser, '!');
    assert.equal(await storedContent(browser, old, (c) => c.includes('!')), 'Old\n\nNext!\n');
  });
});
