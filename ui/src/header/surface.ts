// What the note context menu needs of whichever editor shows the open note. The editor registers itself while it is
// mounted; without one the menu's editing items are disabled.
import type { Misspelling, SpellingController } from '../spelling/editing';
export interface EditorSurface {
  // The selection as Markdown ("" when nothing is selected).
  selectedText(): string;
  // Puts `text` in place of the selection.
  replaceSelection(text: string): Promise<void> | void;
  // Removes the selection and saves the note.
  removeSelection(): Promise<void> | void;
  selectAll(): void;
  // The underlined word under a screen point, with the spelling of the editor that shows it.
  misspellingAt?(x: number, y: number): { misspelling: Misspelling; controller: SpellingController } | null;
  // Inserts the clipboard's image at the cursor, as a stored blob or embedded in the text.
  pasteImage?(mode: 'blob' | 'embedded'): Promise<void>;
}

let surface: EditorSurface | null = null;

export function registerEditorSurface(s: EditorSurface): () => void {
  surface = s;
  return () => {
    if (surface === s) surface = null;
  };
}

export function editorSurface(): EditorSurface | null {
  return surface;
}
