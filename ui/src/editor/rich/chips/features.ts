// The chip features of the rich editor; each registers itself with the bridge when imported.
export {};
import './core';
import '../values';
