// Chip nodes, their reading and writing, the turning of typed chip text into nodes, and their drawings (the tag and
// note-mention chips here, the default drawing for the rest).
import { registerMilkdown, registerProsePlugin } from './bridge';
import { chipConvertPlugin } from './convert';
import { chipViewsPlugin } from './draw';
import { chipNodes, chipRemark } from './nodes';
import './tagChip';
import './relChip';

registerMilkdown(...chipRemark, ...chipNodes);
registerProsePlugin(chipConvertPlugin);
registerProsePlugin(chipViewsPlugin);
