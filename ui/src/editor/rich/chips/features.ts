// The chip features of the rich editor; each registers itself with the bridge when imported. Entries come first:
// their reader takes whole blocks before chips are lifted out of the text.
import '../entries';
import './core';
import './insert/actions';
import '../../../secrets';
import '../snippets';
import '../values';
