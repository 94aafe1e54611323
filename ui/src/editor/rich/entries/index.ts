// Structured entries and ref chips in the rich editor: the entry block and its card, the entry form, the ref chip's
// drawing, the ref picker and the actions that open them.
import { registerMilkdown } from '../chips/bridge';
import { refEntriesRemark, refEntrySchema } from './node';

registerMilkdown(refEntriesRemark, refEntrySchema);
