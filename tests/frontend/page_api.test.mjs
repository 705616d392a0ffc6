// The page interface (src/pages/page_scripts/page_api.js) over a stand-in
// bridge that records what reaches it: the camelCase members against the
// shell's snake_case commands, and what a member sends.
//
//   node --test tests/frontend/page_api.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const root = fileURLToPath(new URL("../../", import.meta.url));
const source = readFileSync(root + "src/pages/page_scripts/page_api.js", "utf8");

// The commands every local page is granted: "set facility command...".
const grantedKeys = readFileSync(root + "src/permissions/default_sets.txt", "utf8")
  .split("\n")
  .filter((line) => line.trim() && !line.startsWith("#"))
  .flatMap((line) => {
    const [, facility, ...commands] = line.trim().split(/\s+/);
    return commands.map((command) => `plugin:${facility}|${command}`);
  });

function load() {
  const calls = [];
  const window = {
    velquinorBridge: {
      invoke: (key, args) => {
        calls.push({ key, args });
        return Promise.resolve(null);
      },
      transformCallback: () => 7,
      unregisterCallback: () => {},
      metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main-view" } },
    },
  };
  const context = vm.createContext({ window });
  context.window = context;
  context.velquinorBridge = window.velquinorBridge;
  vm.runInContext(source, context);
  return { api: context.velquinor, calls, context };
}

// Calls every function of the interface once, the current window's and web
// view's as well, and gives the command keys they sent.
function everyKey(api, calls) {
  const keys = new Set();
  const visit = (object) => {
    for (const value of Object.values(object)) {
      if (typeof value === "function") {
        calls.length = 0;
        const result = value({}, {});
        if (result && typeof result === "object" && typeof result.then !== "function") visit(result);
        for (const call of calls) keys.add(call.key);
      } else if (value && typeof value === "object") {
        visit(value);
      }
    }
  };
  visit(api);
  return keys;
}

test("setting the interface up sends nothing to the shell", () => {
  const { api, calls } = load();
  assert.equal(typeof api, "object");
  assert.deepEqual(calls, []);
});

test("every command a local page is granted has a member that sends it", () => {
  const { api, calls } = load();
  const keys = everyKey(api, calls);
  assert.deepEqual(grantedKeys.filter((key) => !keys.has(key)), []);
});

test("members are camelCase, their commands snake_case", () => {
  const { api, calls } = load();
  const cases = [
    [() => api.window.isFullscreen(), "plugin:window|is_fullscreen"],
    [() => api.menu.setAsHelpMenuForNsapp(), "plugin:menu|set_as_help_menu_for_nsapp"],
    [() => api.tray.setShowMenuOnLeftClick(), "plugin:tray|set_show_menu_on_left_click"],
    [() => api.webview.internalToggleDevtools(), "plugin:webview|internal_toggle_devtools"],
    [() => api.updater.downloadAndInstall(), "plugin:updater|download_and_install"],
    [() => api.app.name(), "plugin:app|name"],
  ];
  for (const [call, key] of cases) {
    calls.length = 0;
    call();
    call(); // the key is worked out once and kept
    assert.deepEqual(calls.map((c) => c.key), [key, key]);
  }
});

test("the current window's members send its label with the caller's arguments", () => {
  const { api, calls } = load();
  const current = api.webviewWindow.getCurrentWebviewWindow();
  current.setTitle({ title: "Oyun" });
  current.webviewSize();
  api.window.getCurrentWindow().setSize({ label: "other", size: [1, 2] });
  assert.deepEqual(
    calls.map((c) => [c.key, { ...c.args }]),
    [
      ["plugin:window|set_title", { label: "main", title: "Oyun" }],
      ["plugin:webview|webview_size", { label: "main-view" }],
      ["plugin:window|set_size", { label: "other", size: [1, 2] }],
    ],
  );
});

test("the interface cannot be replaced or changed by the page", () => {
  const { api, context } = load();
  const descriptor = Object.getOwnPropertyDescriptor(context, "velquinor");
  assert.equal(descriptor.set, undefined);
  assert.equal(descriptor.configurable, false);
  assert.equal(context.velquinor, api);
  assert.ok(Object.isFrozen(api));
});

test("the interface is made on its first read, not at the document's start", () => {
  let reads = 0;
  const window = {
    get velquinorBridge() {
      reads += 1;
      return { invoke: () => Promise.resolve(null), metadata: { currentWindow: {}, currentWebview: {} } };
    },
  };
  const context = vm.createContext({ window });
  context.window = context;
  Object.defineProperty(context, "velquinorBridge", Object.getOwnPropertyDescriptor(window, "velquinorBridge"));
  vm.runInContext(source, context);
  assert.equal(reads, 0);
  assert.equal(typeof context.velquinor, "object");
  assert.equal(typeof context.velquinor.window.isFullscreen, "function");
  assert.equal(reads, 1);
});
