// Desktop notifications go through the shell's notification facility instead
// of the engine. The permission reads "default" until the page has loaded,
// then "denied": the shell asks nothing at start.
(() => {
  "use strict";
  // The bridge is made on its first use, not at every document's start.
  const invoke = (key, args) => window.velquinorBridge.invoke(key, args);
  let permission = "default";

  function Notification(title, options = {}) {
    if (!new.target) throw new TypeError("Notification must be called with new");
    invoke("plugin:notification|notify", { options: { ...options, title: String(title) } }).catch(() => {});
  }
  Object.defineProperty(Notification, "permission", {
    get: () => permission,
    enumerable: true,
    configurable: false,
  });
  Notification.requestPermission = (callback) =>
    invoke("plugin:notification|request_permission").then((answer) => {
      permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
      if (typeof callback === "function") callback(permission);
      return permission;
    });
  Notification.maxActions = 0;

  Object.defineProperty(window, "Notification", {
    value: Notification,
    enumerable: false,
    configurable: false,
    writable: false,
  });
  Promise.resolve().then(() => {
    permission = "denied";
  });
})();
