// Counting, totalling and dating chips in the rich editor: their drawings, forms and pickers, the recomputed totals
// and the checklist ticks that clear statuses.
import { registerProsePlugin } from '../chips/bridge';
import { recomputePlugin } from './recompute';
import './watch';
import './boxes';
import './views';
import './actions';
import './values.css';

registerProsePlugin(recomputePlugin);
