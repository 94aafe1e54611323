// The chip features of the rich editor; each registers itself with the bridge when imported.
import '../entries';
export {};
import './core';
import './insert/actions';
import '../../../secrets';
import '../snippets';
