// The shell's page interface: window.velquinor. A page that finds this object
// runs inside the shell. Every member is a thin wrapper over
// velquinorBridge.invoke that builds the command key and its arguments; which
// calls the shell answers is up to its permission table.
(() => {
  "use strict";
  const bridge = window.velquinorBridge;
  const invoke = bridge.invoke;
  const windowLabel = bridge.metadata.currentWindow.label;
  const webviewLabel = bridge.metadata.currentWebview.label;

  // snake_case to camelCase. A loop rather than a regular expression: this
  // runs in every document before its own scripts, and the first regular
  // expression of a document costs the engine far more memory than this.
  const camel = (name) => {
    let out = "";
    for (let i = 0; i < name.length; i += 1) {
      const next = name[i + 1];
      if (name[i] === "_" && next >= "a" && next <= "z") {
        out += next.toUpperCase();
        i += 1;
      } else {
        out += name[i];
      }
    }
    return out;
  };
  // One function per command, named in camelCase, each taking one object of
  // named arguments merged over `base`.
  function commands(facility, names, base = {}) {
    const api = {};
    for (const name of names)
      api[camel(name)] = (args = {}) => invoke(`plugin:${facility}|${name}`, { ...base, ...args });
    return api;
  }

  const windowCommands = [
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "theme", "title",
    // Commands that change a window; the shell refuses them to pages.
    "show", "hide", "close", "center", "minimize", "unminimize", "maximize", "unmaximize",
    "toggle_maximize", "set_fullscreen", "set_focus", "set_size", "set_title", "set_always_on_top",
  ];
  const webviewCommands = ["get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"];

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
      ...commands("app", ["bundle_type", "identifier", "name", "platform_version", "version"]),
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
    image: commands("image", ["from_bytes", "from_path", "new", "rgba", "size"]),
    menu: commands("menu", [
      "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text",
    ]),
    mocks: {},
    path: commands("path", [
      "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
    ]),
    tray: commands("tray", [
      "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
    ]),
    webview: { getCurrentWebview: () => webviewApi(webviewLabel), ...commands("webview", webviewCommands) },
    webviewWindow: { getCurrentWebviewWindow: () => ({ ...windowApi(windowLabel), ...webviewApi(webviewLabel) }) },
    window: { getCurrentWindow: () => windowApi(windowLabel), ...commands("window", windowCommands) },

    // The add-on facilities' page interfaces.
    log: commands("log", ["log"]),
    notification: commands("notification", ["notify", "request_permission", "is_permission_granted"]),
    opener: commands("opener", ["open_url", "open_path", "reveal_item_in_dir"]),
    os: commands("os", ["platform", "version", "os_type", "family", "arch", "locale", "hostname", "exe_extension"]),
    store: commands("store", ["load", "get", "set", "has", "delete", "clear", "keys", "values", "entries", "save"]),
    updater: commands("updater", ["check", "download", "install", "download_and_install"]),
  };

  Object.defineProperty(window, "velquinor", {
    value: Object.freeze(api),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
