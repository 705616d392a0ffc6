// The shell's page interface: window.velquinor. A page that finds this object
// runs inside the shell. Every member is a thin wrapper over
// velquinorBridge.invoke that builds the command key and its arguments; which
// calls the shell answers is up to its permission table.
//
// Made on the first read of window.velquinor, as the bridge is: a document
// that never looks pays nothing for two hundred members. The global is a
// getter without a setter that cannot be redefined, so the page cannot
// replace the interface; it is the same frozen object at every read.
(() => {
  "use strict";
  const freeze = Object.freeze;

  function makeApi() {
    const bridge = window.velquinorBridge;
    const invoke = bridge.invoke;
    const windowLabel = bridge.metadata.currentWindow.label;
    const webviewLabel = bridge.metadata.currentWebview.label;

    // Members are named in camelCase; the shell's command is the same name in
    // snake_case, worked out on a member's first call. The names are written
    // out in camelCase rather than converted here because this runs in every
    // document that reads the interface: a conversion run a few hundred times
    // at once is enough for the engine to compile it to machine code, and the
    // first compilation costs that document's process most of a megabyte.
    const snake = (name) => {
      let out = "";
      for (const c of name) out += c >= "A" && c <= "Z" ? `_${c.toLowerCase()}` : c;
      return out;
    };
    // One function per command, each taking one object of named arguments
    // merged over `base`.
    function commands(facility, names, base = {}) {
      const api = {};
      for (const name of names) {
        let key;
        api[name] = (args = {}) => invoke((key ??= `plugin:${facility}|${snake(name)}`), { ...base, ...args });
      }
      return api;
    }

    const windowCommands = [
      "availableMonitors", "currentMonitor", "cursorPosition", "getAllWindows", "innerPosition",
      "innerSize", "internalToggleMaximize", "isAlwaysOnTop", "isClosable", "isDecorated",
      "isEnabled", "isFocused", "isFullscreen", "isMaximizable", "isMaximized", "isMinimizable",
      "isMinimized", "isResizable", "isVisible", "monitorFromPoint", "outerPosition", "outerSize",
      "primaryMonitor", "scaleFactor", "theme", "title",
      // Commands that change a window; the shell refuses them to pages.
      "show", "hide", "close", "center", "minimize", "unminimize", "maximize", "unmaximize",
      "toggleMaximize", "setFullscreen", "setFocus", "setSize", "setTitle", "setAlwaysOnTop",
    ];
    const webviewCommands = ["getAllWebviews", "internalToggleDevtools", "webviewPosition", "webviewSize"];

    const windowApi = (label) => ({ label, ...commands("window", windowCommands, { label }) });
    const webviewApi = (label) => ({ label, ...commands("webview", webviewCommands, { label }) });

    const api = {
      core: {
        invoke,
        transformCallback: bridge.transformCallback,
        unregisterCallback: bridge.unregisterCallback,
        close: (rid) => invoke("plugin:resources|close", { rid }),
      },
      app: {
        ...commands("app", ["bundleType", "identifier", "name", "platformVersion", "version"]),
        registerListener: (event, handler) =>
          invoke("plugin:app|register_listener", { event, handler: bridge.transformCallback(handler) }),
        removeListener: (event, eventId) => invoke("plugin:app|remove_listener", { event, eventId }),
      },
      dpi: {
        logicalToPhysical: (value, scale) => Math.round(value * scale),
        physicalToLogical: (value, scale) => value / scale,
      },
      event: {
        // handler({event, id, payload}) runs for each event of that name addressed
        // to this window; the promise gives the listener's id for unlisten.
        listen: (event, handler) =>
          invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: bridge.transformCallback(handler) }),
        unlisten: (event, eventId) => invoke("plugin:event|unlisten", { event, eventId }),
        emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
        emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
      },
      image: commands("image", ["fromBytes", "fromPath", "new", "rgba", "size"]),
      menu: commands("menu", [
        "append", "createDefault", "get", "insert", "isChecked", "isEnabled", "items", "new", "popup",
        "prepend", "remove", "removeAt", "setAccelerator", "setAsAppMenu", "setAsHelpMenuForNsapp",
        "setAsWindowMenu", "setAsWindowsMenuForNsapp", "setChecked", "setEnabled", "setIcon",
        "setText", "text",
      ]),
      mocks: {},
      path: commands("path", [
        "basename", "dirname", "extname", "isAbsolute", "join", "normalize", "resolve", "resolveDirectory",
      ]),
      tray: commands("tray", [
        "getById", "new", "removeById", "setIcon", "setIconAsTemplate", "setMenu",
        "setShowMenuOnLeftClick", "setTempDirPath", "setTitle", "setTooltip", "setVisible",
      ]),
      webview: { getCurrentWebview: () => webviewApi(webviewLabel), ...commands("webview", webviewCommands) },
      webviewWindow: { getCurrentWebviewWindow: () => ({ ...windowApi(windowLabel), ...webviewApi(webviewLabel) }) },
      window: { getCurrentWindow: () => windowApi(windowLabel), ...commands("window", windowCommands) },

      // The add-on facilities' page interfaces.
      log: commands("log", ["log"]),
      notification: commands("notification", ["notify", "requestPermission", "isPermissionGranted"]),
      opener: commands("opener", ["openUrl", "openPath", "revealItemInDir"]),
      os: commands("os", ["platform", "version", "osType", "family", "arch", "locale", "hostname", "exeExtension"]),
      store: commands("store", ["load", "get", "set", "has", "delete", "clear", "keys", "values", "entries", "save"]),
      updater: commands("updater", ["check", "download", "install", "downloadAndInstall"]),
    };

    return freeze(api);
  }

  let api;
  Object.defineProperty(window, "velquinor", {
    get: () => (api ??= makeApi()),
    enumerable: false,
    configurable: false,
  });
})();
