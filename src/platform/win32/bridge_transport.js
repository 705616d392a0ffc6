// The page bridge's way to the shell in WebView2, put into the top document
// before the page scripts. The relay (a page script) hands its calls to
// window.webkit.messageHandlers.velquinor.postMessage and waits for the
// promise's answer; here that is a web message "<reply id>\n<frame>\n<args>"
// and the shell's answer {"velquinorReply": id, "answer": text}. The engine
// gives the shell the sending document's address with every message, so
// nothing the page sends can name it. The player's own presses, which the
// navigation gate counts, are reported as the message "p".
(() => {
  "use strict";
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const waiting = new Map();
  let next = 1;
  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data !== "object" || typeof data.velquinorReply !== "number") return;
    const settle = waiting.get(data.velquinorReply);
    if (!settle) return;
    waiting.delete(data.velquinorReply);
    settle(typeof data.answer === "string" ? data.answer : "");
  });
  const velquinor = Object.freeze({
    postMessage(message) {
      const id = next++;
      return new Promise((settle) => {
        waiting.set(id, settle);
        post(id + "\n" + message.frame + "\n" + message.args);
      });
    },
  });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ velquinor }) }),
  });
  const press = (event) => { if (event.isTrusted && !event.repeat) post("p"); };
  for (const type of ["pointerdown", "keydown", "touchstart"])
    window.addEventListener(type, press, { capture: true, passive: true });
})();
