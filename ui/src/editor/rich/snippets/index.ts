// Snippet boxes join the rich editor: the block node with its reader, drawing, field highlights and keys, and the
// "snippet" action (typed ":::snippet " or chosen from the insert menu).
import { registerAction, registerMilkdown, registerProsePlugin } from '../chips/bridge';
import './snippets.css';
import { insertSnippetBox, snippetPlugin, snippetRemark, snippetSchema, snippetView } from './node';

registerMilkdown(...snippetRemark, snippetSchema, snippetView);
registerProsePlugin(snippetPlugin);
registerAction('snippet', (context) => {
  if (!context.view.editable) return;
  insertSnippetBox(context.view, context.from, context.trigger);
});
