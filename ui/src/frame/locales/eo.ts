// The debugging language: every message is its own dotted key. The key tree is the English catalogue's, made when
// the page is built.
import keys from 'virtual:kvl-message-keys';

type Tree = { [key: string]: Tree | string };
type Catalogue = { [key: string]: Catalogue | (() => string) };

function asMessages(tree: Tree): Catalogue {
  const out: Catalogue = {};
  for (const [name, value] of Object.entries(tree)) {
    if (typeof value === 'string') out[name] = () => value;
    else out[name] = asMessages(value);
  }
  return out;
}

export default asMessages(keys as Tree);
