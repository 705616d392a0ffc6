// Calls through the page bridge from a local page and reports what each call
// answered to the test portal (POST /report?what=bridge, a JSON body).
(async () => {
  const calls = [
    ["plugin:window|is_fullscreen", {}],
    ["plugin:window|title", {}],
    ["plugin:window|is_visible", {}],
    ["plugin:window|is_decorated", {}],
    ["plugin:window|get_all_windows", {}],
    ["plugin:webview|get_all_webviews", {}],
    ["plugin:app|name", {}],
    ["plugin:app|version", {}],
    ["plugin:app|identifier", {}],
    ["plugin:app|platform_version", {}],
    ["plugin:app|bundle_type", {}],
    ["plugin:window|set_fullscreen", { value: false }],
    ["plugin:opener|open_url", { url: "https://example.test/" }],
    ["is_fullscreen", {}],
    ["plugin:nosuch|thing", {}],
  ];
  const answers = {};
  for (const [key, args] of calls) {
    try {
      answers[key] = { ok: await window.velquinorBridge.invoke(key, args) };
    } catch (error) {
      answers[key] = { error };
    }
  }
  const site = document.querySelector("meta[name=site]")?.content ?? "";
  const report = (what, data) =>
    fetch(site + "/report?what=" + what, { method: "POST", mode: "no-cors", cache: "no-store", body: JSON.stringify(data) });
  report("bridge", { answers, api: typeof window.velquinor, os: window.velquinorOs ?? null });

  // Events: page to page through the shell, and the shell's own.
  const events = window.velquinor.event;
  await events.listen("ping-pong", (event) => report("pong", event));
  await events.emit("ping-pong", { n: 1 });
  // The shell's event, answered by asking the shell again and emitting
  // through it: the answer comes back to this page's own listener.
  await events.listen("close-ack", (event) => report("close-ack", event));
  await events.listen("velquinor://close-requested", async (event) => {
    report("close-requested", event);
    const name = await window.velquinor.app.name();
    await events.emitTo({ kind: "Window", label: "main" }, "close-ack", { name, seen: event.event });
  });
  report("listening", true);
})();
