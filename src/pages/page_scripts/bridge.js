// The page's way to the shell: velquinorBridge.invoke(key, args, options)
// returns a promise of the command's result. Calls travel as DOM events to the
// shell's own script world, which adds what the page cannot forge (the
// document's address) and carries them to the shell. Injected at document
// start into top-level documents only; the page's own scripts run after it.
//
// The bridge itself is made on the first read of velquinorBridge: what it
// needs from the page's world is taken here, before any page script runs,
// and the rest waits, because most documents never call the shell. The
// global is a getter without a setter that cannot be redefined, so the page
// can neither replace the bridge nor get between it and the shell.
(() => {
  "use strict";
  const INVOCATION_KEY = __VELQUINOR_KEY__;
  const WINDOW_LABEL = __VELQUINOR_WINDOW__;
  const WEBVIEW_LABEL = __VELQUINOR_WEBVIEW__;

  // Taken before any page script can replace them.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Event_ = CustomEvent;
  const Promise_ = Promise;
  const Map_ = Map;
  const freeze = Object.freeze;
  const doc = document;

  // Lone surrogates cannot travel as UTF-8: they become U+FFFD.
  const wellFormed = (_, value) => (typeof value === "string" ? value.toWellFormed() : value);

  function makeBridge() {
    // This document's own token: events for listeners of earlier pages of the
    // window are not ours. It must differ from the window's other documents',
    // not stay secret (it travels in events the page can see): the time of the
    // document's first call and two draws of the engine's generator, which each
    // document seeds afresh. Drawn at the first call, not at the start: the
    // generator's first use costs a document a quarter of a megabyte, and most
    // documents never call. Until then no event can be addressed to this one.
    // (Web Crypto's generator would cost every caller over half a megabyte.)
    let DOCUMENT;
    const documentToken = () =>
      (DOCUMENT ??= Date.now().toString(36) + Math.random().toString(36) + Math.random().toString(36));

    const pending = new Map_();
    const callbacks = new Map_();
    let nextCall = 1;
    let nextCallback = 1;

    listen.call(doc, "velquinor:answer", (event) => {
      let answer;
      try {
        answer = parse(event.detail);
      } catch {
        return;
      }
      const call = pending.get(answer && answer.id);
      if (!call) return;
      pending.delete(answer.id);
      if (answer.ok) call.resolve(answer.value);
      else call.reject(answer.value);
    });

    listen.call(doc, "velquinor:callback", (event) => {
      let message;
      try {
        message = parse(event.detail);
      } catch {
        return;
      }
      if (!message || DOCUMENT === undefined || message.document !== DOCUMENT) return;
      const entry = callbacks.get(message.id);
      if (!entry) return;
      if (entry.once) callbacks.delete(message.id);
      entry.callback(message.payload);
    });

    function invoke(cmd, args = {}, options = {}) {
      return new Promise_((resolve, reject) => {
        const id = nextCall++;
        // The frame, a line feed (never inside JSON text), then the arguments:
        // the shell reads the arguments only of a call it admits.
        let detail;
        try {
          const frame = stringify(
            { id, key: INVOCATION_KEY, document: documentToken(), cmd, headers: options && options.headers },
            wellFormed,
          );
          const argsText = stringify(args, wellFormed);
          detail = frame + "\n" + (argsText === undefined ? "null" : argsText);
        } catch (error) {
          reject(String(error));
          return;
        }
        pending.set(id, { resolve, reject });
        dispatch.call(doc, new Event_("velquinor:call", { detail }));
      });
    }

    function transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { callback: typeof callback === "function" ? callback : () => {}, once: !!once });
      return id;
    }

    function unregisterCallback(id) {
      callbacks.delete(id);
    }

    return freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      metadata: freeze({
        currentWindow: freeze({ label: WINDOW_LABEL }),
        currentWebview: freeze({ label: WEBVIEW_LABEL, windowLabel: WINDOW_LABEL }),
      }),
    });
  }

  let bridge;
  Object.defineProperty(window, "velquinorBridge", {
    get: () => (bridge ??= makeBridge()),
    enumerable: false,
    configurable: false,
  });
})();
