// The syntax colours of the raw editor and of the rich editor's code blocks, taken from the appearance variables so that
// every palette keeps them readable.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { tags } from '@lezer/highlight';

const kStyle = HighlightStyle.define([
  { tag: [tags.meta, tags.processingInstruction, tags.punctuation, tags.contentSeparator], color: 'var(--color-text-muted)' },
  { tag: tags.heading, fontWeight: 'var(--font-weight-bold)', color: 'var(--color-heading)' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strong, fontWeight: 'var(--font-weight-bold)' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
  { tag: tags.link, color: 'var(--color-accent)', textDecoration: 'underline' },
  { tag: [tags.url, tags.labelName], color: 'var(--color-accent)' },
  { tag: tags.monospace, color: 'var(--color-code-text)' },
  { tag: tags.quote, color: 'var(--color-text-muted)' },
  { tag: tags.keyword, color: 'var(--color-plan-under)' },
  { tag: [tags.atom, tags.bool, tags.number, tags.literal], color: 'var(--color-plan-over)' },
  { tag: [tags.string, tags.inserted, tags.regexp, tags.escape], color: 'var(--color-success)' },
  { tag: [tags.typeName, tags.className, tags.namespace, tags.definition(tags.variableName)], color: 'var(--color-accent)' },
  { tag: [tags.comment, tags.deleted], color: 'var(--color-text-muted)', fontStyle: 'italic' },
  { tag: tags.invalid, color: 'var(--color-error)' },
]);

export const rawHighlighting = syntaxHighlighting(kStyle);
