// Links that would open a new window (target "_blank", or a Ctrl- or
// Shift-click) are handed to the URL opener instead of the engine. Plain
// clicks are left alone: they navigate the window.
(() => {
  "use strict";
  // The bridge is made on its first use, not at every document's start.
  const invoke = (key, args) => window.velquinorBridge.invoke(key, args);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node && node.nodeName === "A");
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: link.href }).catch(() => {});
  });
})();
