// Chip nodes of the rich editor: one inline atom node per chip kind, holding the text between the brackets.
//
// Reading: a remark plugin lifts chips out of the Markdown reader's text nodes (never out of inline code or code
// blocks, which are no text nodes) into `chip` nodes, and each kind's node takes its own. Writing: a chip node goes
// out as a `chip` node, which the writer puts out raw (no backslash before the bracket); number, duration and plan
// chips in their normal form. A chip node's text (`textContent`, `textBetween`, plain-text copy) is its written form.
import type { Root } from 'mdast';
import type { Handle } from 'mdast-util-to-markdown';
import type { MilkdownPlugin } from '@milkdown/kit/ctx';
import { $node, $remark } from '@milkdown/kit/utils';
import { contentFits, normalContent, writeChip, type ChipKind } from '../../../chips/grammar';
import { liftChips, type ChipNode } from '../../../chips/markdown';
import { CHIP_NODE } from './bridge';

export const CHIP_KINDS = Object.keys(CHIP_NODE) as ChipKind[];

/** The text a chip is written back as. */
export function writtenChip(kind: ChipKind, content: string): string {
  return writeChip(kind, contentFits(kind, content) ? normalContent(kind, content) : content);
}

const writeChipNode: Handle = (node) => {
  const chip = node as unknown as ChipNode;
  return writtenChip(chip.kind, chip.content);
};

// The reader's half lifts chips after parsing; the writer's half teaches the Markdown writer the `chip` node.
function remarkChips(this: { data(key: string): unknown; data(key: string, value: unknown): void }) {
  const extensions = (this.data('toMarkdownExtensions') as unknown[] | undefined) ?? [];
  this.data('toMarkdownExtensions', [...extensions, { handlers: { chip: writeChipNode } }]);
  return (tree: Root) => {
    liftChips(tree);
  };
}

export const chipRemark = $remark('kvlChips', () => remarkChips as never);

function chipNode(kind: ChipKind): MilkdownPlugin {
  const name = CHIP_NODE[kind];
  return $node(name, () => ({
    group: 'inline',
    inline: true,
    atom: true,
    selectable: true,
    draggable: false,
    attrs: { content: { default: '' } },
    leafText: (node) => writeChip(kind, node.attrs.content as string),
    parseDOM: [
      {
        tag: `span[data-chip-kind="${kind}"]`,
        getAttrs: (dom) => ({ content: (dom as HTMLElement).dataset.chipContent ?? '' }),
      },
    ],
    toDOM: (node) => [
      'span',
      { class: `kvl-chip kvl-chip-${kind}`, 'data-chip-kind': kind, 'data-chip-content': node.attrs.content as string },
      writeChip(kind, node.attrs.content as string),
    ],
    parseMarkdown: {
      match: (node) => node.type === 'chip' && (node as unknown as ChipNode).kind === kind,
      runner: (state, node, type) => {
        state.addNode(type, { content: (node as unknown as ChipNode).content });
      },
    },
    toMarkdown: {
      match: (node) => node.type.name === name,
      runner: (state, node) => {
        state.addNode('chip', undefined, undefined, { kind, content: node.attrs.content as string });
      },
    },
  }));
}

export const chipNodes: MilkdownPlugin[] = CHIP_KINDS.map(chipNode);
