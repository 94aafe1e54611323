// Marks the lines that may hold content the rich editor would lose.
import { RangeSetBuilder, StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';
import { linesWithWords } from '../integrity';

export const setHighlightWords = StateEffect.define<readonly string[]>();

const mark = Decoration.line({ class: 'kvl-raw-lost-line' });

function build(doc: EditorView['state']['doc'], words: readonly string[]): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  if (words.length === 0) return builder.finish();
  for (const line of linesWithWords(doc.toString(), words)) {
    const at = doc.line(line + 1).from;
    builder.add(at, at, mark);
  }
  return builder.finish();
}

export const lineHighlight = StateField.define<{ words: readonly string[]; marks: DecorationSet }>({
  create: () => ({ words: [], marks: Decoration.none }),
  update(value, tr) {
    let words = value.words;
    for (const effect of tr.effects) if (effect.is(setHighlightWords)) words = effect.value;
    if (words === value.words && !tr.docChanged) return value;
    return { words, marks: build(tr.state.doc, words) };
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.marks),
});
