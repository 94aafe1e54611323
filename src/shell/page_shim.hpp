// The script that the shell puts into our page before any of the page's own scripts run.
//
// It offers the page `window.__KVL__ = {invoke, listen}` over the script message handler "kvl":
//   page -> shell: postMessage({cmd: name, args: JSON text of the argument object})
//   shell -> page: the reply is JSON text {"ok": result} or {"err": "error text"}; `invoke` resolves with the
//                  result or rejects with the error text itself (a plain string, never an Error object); a reply
//                  that is not text (the program ended first) rejects with "The command channel gave no answer"
// `window.__kvlInFlight` counts the commands sent and not yet answered (the end-to-end tests wait for none).
// Events arrive as window.__kvlEmit(name, JSON text of the payload) and go to the handlers that `listen` registered
// for that name, as {event, payload}. `listen` registers through the built-in "plugin:event|listen" and resolves with
// a function that unregisters.
#pragma once

#include <string_view>

namespace korvalune::shell {

inline constexpr std::string_view kMessageHandler = "kvl";

inline constexpr std::string_view kPageShim = R"JS((() => {
  'use strict';
  if (window.__KVL__) return;
  const channel = window.webkit.messageHandlers.kvl;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();

  let inFlight = 0;

  async function invoke(name, args) {
    inFlight++;
    let text;
    try {
      text = await post({ cmd: String(name), args: JSON.stringify(args === undefined ? {} : args) });
    } finally {
      inFlight--;
    }
    // WebKit answers a message with undefined when the program ended before it answered.
    if (typeof text !== 'string') throw 'The command channel gave no answer';
    const envelope = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(envelope, 'err')) throw envelope.err;
    return envelope.ok;
  }

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return async () => {
      const current = listeners.get(event);
      if (current && current.delete(id)) await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  function emit(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { payload = null; }
    for (const handler of [...handlers.values()]) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, '__KVL__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__kvlEmit', { value: emit });
  Object.defineProperty(window, '__kvlInFlight', { get: () => inFlight });
})();
)JS";

}  // namespace korvalune::shell
