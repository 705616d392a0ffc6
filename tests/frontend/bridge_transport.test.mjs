// The page bridge as it runs in the Windows web view: the transport script
// (src/platform/win32/bridge_transport.js) under the page scripts that use it
// (bridge.js, relay.js), against a stand-in for WebView2's window.chrome.webview.
// What goes to the shell is the web message the Windows host reads; what comes
// back is the answer it posts.
//
//   node --test tests/frontend/bridge_transport.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const root = fileURLToPath(new URL("../../", import.meta.url));
const read = (path) => readFileSync(root + path, "utf8");
const KEY = "0123456789abcdef0123456789abcdef";

const transport = read("src/platform/win32/bridge_transport.js");
const bridge = read("src/pages/page_scripts/bridge.js")
  .replace("__VELQUINOR_KEY__", JSON.stringify(KEY))
  .replace("__VELQUINOR_WINDOW__", '"main"')
  .replace("__VELQUINOR_WEBVIEW__", '"main"');
const relay = read("src/pages/page_scripts/relay.js");

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A top-level document with WebView2's message channel. `sent` holds what the
// page posted; `answer(id, text)` is the shell's reply.
function load({ top = true } = {}) {
  const sent = [];
  const channel = new EventTarget();
  const webview = {
    postMessage: (message) => sent.push(message),
    addEventListener: (type, listener) => channel.addEventListener(type, listener),
  };
  const window = new EventTarget();
  const document = new EventTarget();
  document.URL = "http://velquinor.localhost/";
  Object.assign(window, { chrome: { webview }, document });
  window.top = top ? window : {};
  const context = vm.createContext(window);
  Object.assign(context, { window: context, CustomEvent, Event, EventTarget, Map, Promise, JSON, Array,
                           Uint8Array, Object, String, Number, Set });
  for (const script of [transport, bridge, relay]) vm.runInContext(`if (window === window.top) {\n${script}\n}`, context);
  const answer = (id, text) => {
    const event = new Event("message");
    event.data = { velquinorReply: id, answer: text };
    channel.dispatchEvent(event);
  };
  return { context, sent, answer, channel };
}

test("a call travels as one web message, its answer settles the page's promise", async () => {
  const page = load();
  const result = page.context.velquinorBridge.invoke("plugin:app|version", { a: "ü" });
  await settle();
  assert.equal(page.sent.length, 1);
  const [reply, frame, args] = page.sent[0].split("\n");
  assert.equal(reply, "1");
  assert.deepEqual(JSON.parse(frame), { id: 1, key: KEY, document: JSON.parse(frame).document,
                                        cmd: "plugin:app|version" });
  assert.deepEqual(JSON.parse(args), { a: "ü" });
  page.answer(1, JSON.stringify({ id: 1, ok: true, value: "0.1.0" }));
  assert.equal(await result, "0.1.0");
});

test("a dropped call's empty answer frees its place: the page is not locked out", async () => {
  const page = load();
  // More dropped calls than the relay lets wait at once.
  for (let i = 0; i < 80; i += 1) {
    page.context.velquinorBridge.invoke("x", {});
    await settle();
    const id = Number(page.sent.at(-1).split("\n")[0]);
    page.answer(id, "");
  }
  await settle();
  const last = page.context.velquinorBridge.invoke("plugin:app|version");
  await settle();
  const id = Number(page.sent.at(-1).split("\n")[0]);
  assert.equal(page.sent.length, 81);
  page.answer(id, JSON.stringify({ id: 81, ok: false, value: "refused" }));
  await assert.rejects(last, (value) => value === "refused");
});

test("messages that are not the shell's answers are ignored", async () => {
  const page = load();
  const result = page.context.velquinorBridge.invoke("plugin:app|version");
  await settle();
  for (const data of [null, "1", { velquinorReply: "1", answer: "x" }, { velquinorReply: 99, answer: "x" }]) {
    const event = new Event("message");
    event.data = data;
    page.channel.dispatchEvent(event);
  }
  await settle();
  page.answer(1, JSON.stringify({ id: 1, ok: true, value: 7 }));
  assert.equal(await result, 7);
});

test("the page cannot replace the way to the shell", () => {
  const page = load();
  assert.throws(() => vm.runInContext("'use strict'; window.webkit = {}", page.context));
  assert.throws(() => vm.runInContext("'use strict'; window.webkit.messageHandlers.velquinor.postMessage = null",
                                      page.context));
});

test("only trusted, first presses are reported", () => {
  const page = load();
  const press = (type, init = {}) => {
    const event = new Event(type);
    Object.defineProperty(event, "isTrusted", { value: init.trusted ?? true });
    if (init.repeat) Object.defineProperty(event, "repeat", { value: true });
    page.context.window.dispatchEvent(event);
  };
  press("pointerdown");
  press("keydown");
  press("keydown", { repeat: true });
  press("touchstart");
  press("pointerdown", { trusted: false });
  assert.deepEqual(page.sent, ["p", "p", "p"]);
});

test("in an embedded frame nothing is set up", () => {
  const page = load({ top: false });
  assert.equal(page.context.webkit, undefined);
  assert.equal(page.context.velquinorBridge, undefined);
});
