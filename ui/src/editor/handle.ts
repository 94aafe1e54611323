// What the page asks of whichever editor is showing the open note.
import type { SpellingController } from '../spelling/editing';
import type { FindTarget } from './find';

export interface EditorHandle {
  // The cursor for the view state's position object.
  cursor(): number;
  // The cross-mode marker at the cursor, if any.
  marker(): string | null;
  focus(): void;
  clearHighlight(): void;
  selectionText(): string;
  find(): FindTarget | null;
  // Inserts a Markdown image with empty alt text at the cursor.
  insertImage(source: string): void;
  // Puts `text` in place of the selection (nothing while the editor is read-only).
  replaceSelection(text: string): void;
  selectAll(): void;
  // The spell checking of this editor, once its view exists.
  spelling(): SpellingController | null;
}
