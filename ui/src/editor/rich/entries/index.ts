// Structured entries and ref chips in the rich editor: the entry block and its card, the entry form, the ref chip's
// drawing, the ref picker and the actions that open them.
import { actionAtCursor, activeRichView, registerChipView, registerMilkdown, registerProsePlugin, runAction } from '../chips/bridge';
import { refEntryView } from './card';
import { cardKeys } from './keys';
import { refEntriesRemark, refEntrySchema } from './node';
import { refChipView } from './refChip';
import './actions';
import './entries.css';

registerMilkdown(...refEntriesRemark, refEntrySchema, refEntryView);
registerChipView('ref', refChipView);
registerProsePlugin(cardKeys);

// Under automation an end-to-end test opens an action at the cursor, as the insert menu would.
declare global {
  interface Window {
    __kvlRunChipAction?: (id: string) => boolean;
  }
}
if (navigator.webdriver) {
  window.__kvlRunChipAction = (id) => {
    const view = activeRichView();
    return view !== null && runAction(id, actionAtCursor(view));
  };
}
