// The note mention chip: "📄" and the stored title, dotted when the note's title drifted or the stored heading is
// gone, dashed grey when no note has the stored id. It resolves against the page's note list whenever it is drawn
// and when that list changes. Hovering shows the mention's card, which can take the note's current title; a click
// opens the mentioned note and goes to the stored heading.
import { watch } from 'vue';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import type { NodeView } from '@milkdown/kit/prose/view';
import { readMention, resolveMention, writeMention, type Mention } from '../../../chips/pairs';
import { t } from '../../../frame/i18n';
import { useNotes, type NoteEntry } from '../../../notes/store';
import { selectNote } from '../../../tree/actions';
import { richEditorFor, saveRoutine, scrollToHeading } from '../../session';
import { chipKindOf, registerChipView, registerProsePlugin, type ChipViewContext } from './bridge';
import { markedChip, redrawnView } from './draw';
import { hoverCard, kHoverCloseMs } from './hover';
import { breadcrumbOf, mentionPreview } from './mentions';
import RelInfoCard, { type RelHover } from './RelInfoCard.vue';

const notes = useNotes();

/** Opens the note with this history id (saving the open one first) and, once its editor is there, goes to the heading. */
export async function openMention(mention: Mention): Promise<void> {
  const note = notes.entries.value.find((n) => n.history_id === mention.id);
  if (!note) return;
  if (saveRoutine.open.value?.id !== note.id) {
    await selectNote(note.id);
    if (!(await richEditorFor(note.id))) return;
    await new Promise((resolve) => setTimeout(resolve, kHoverCloseMs));
  }
  if (mention.heading) scrollToHeading(mention.heading);
}

function relView({ node: first, view, getPos }: ChipViewContext): NodeView {
  let node = first;
  const { dom, label } = markedChip('rel', node.attrs.content as string, '📄');
  const card = hoverCard();

  // A note whose text is not in yet has all its headings; the chip is drawn again when the texts land.
  const resolve = () => {
    const mention = readMention(node.attrs.content as string);
    const found = resolveMention(mention, notes.entries.value);
    const known = found.note === undefined || notes.hasText((found.note as NoteEntry).id);
    return { mention, ...found, headingMissing: known && found.headingMissing };
  };
  const draw = (next: ProseNode) => {
    node = next;
    const { mention, state, headingMissing } = resolve();
    dom.dataset.chipContent = node.attrs.content as string;
    dom.dataset.state = state;
    label.textContent = mention.title || t('chips.untitled');
    dom.classList.toggle('kvl-chip-missing', state === 'missing');
    dom.classList.toggle('kvl-chip-drifted', state === 'drifted' || headingMissing);
  };
  const stopWatching = watch(notes.entries, () => draw(node));

  const hoverState = (): RelHover => {
    const { mention, state, headingMissing, note } = resolve();
    return {
      ...mention,
      state,
      headingMissing,
      currentTitle: note?.title ?? '',
      breadcrumb: note ? breadcrumbOf(note as NoteEntry, notes.byId) : [],
      preview: note ? mentionPreview(note.content) : [],
    };
  };
  const updateTitle = () => {
    const pos = getPos();
    const { mention, note } = resolve();
    if (pos === undefined || !note || !view.editable) return;
    view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { content: writeMention({ ...mention, title: note.title }) }));
    card.hide();
  };
  dom.addEventListener('pointerenter', () => {
    draw(node);
    card.show(RelInfoCard, { hover: hoverState(), anchor: dom, onUpdate: updateTitle });
  });
  dom.addEventListener('pointerleave', () => card.leave());

  return redrawnView(first, dom, draw, {
    destroy() {
      stopWatching();
      card.hide();
    },
  });
}

registerChipView('rel', relView);

// Clicks reach the editor's own click handling, which also runs when the browser sends no click event for a press
// on a chip that the press selected.
registerProsePlugin(
  () =>
    new Plugin({
      key: new PluginKey('kvl-rel-open'),
      props: {
        handleClickOn(_view, _pos, node, _nodePos, _event, direct) {
          if (!direct || chipKindOf(node) !== 'rel') return false;
          void openMention(readMention(node.attrs.content as string));
          return true;
        },
      },
    }),
);
