// Chip nodes, their reading and writing, the turning of typed chip text into nodes, and their drawings.
import { registerMilkdown, registerProsePlugin } from './bridge';
import { chipConvertPlugin } from './convert';
import { chipViewsPlugin } from './draw';
import { chipNodes, chipRemark } from './nodes';

registerMilkdown(...chipRemark, ...chipNodes);
registerProsePlugin(chipConvertPlugin);
registerProsePlugin(chipViewsPlugin);
