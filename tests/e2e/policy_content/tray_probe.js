// A tray icon of the page's own, made when the test presses "t" in the page:
// the page reports what the tray commands answered (POST /report?what=tray-made),
// then removes its icon when it is clicked and reports that (what=tray-removed).
(() => {
  const site = document.querySelector("meta[name=site]")?.content ?? "";
  const report = (what, data) =>
    fetch(site + "/report?what=" + what, { method: "POST", mode: "no-cors", cache: "no-store", body: JSON.stringify(data) });
  const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }));
  const tray = window.velquinor.tray;
  let made = false;

  document.addEventListener("keydown", (event) => {
    if (event.key !== "t" || made) return;
    made = true;
    makeTray().catch((error) => report("tray-made", { thrown: String(error) }));
  });

  async function makeTray() {
    await window.velquinor.event.listen("velquinor://tray-event", async ({ payload }) => {
      if (payload.id !== "yerel" || payload.type !== "Click" || payload.buttonState !== "Up") return;
      const removed = await settle(tray.removeById({ id: "yerel" }));
      report("tray-removed", { click: payload, removed, after: await settle(tray.getById({ id: "yerel" })) });
    });
    const answers = {
      made: await settle(tray.new({ id: "yerel", tooltip: "Yerel simge", title: "Yerel", showMenuOnLeftClick: false })),
      byId: await settle(tray.getById({ id: "yerel" })),
      shellById: await settle(tray.getById({ id: "velquinor" })),
      removeShell: await settle(tray.removeById({ id: "velquinor" })),
      takeShellId: await settle(tray.new({ id: "velquinor" })),
    };
    const rid = answers.made.ok?.rid;
    answers.tooltip = await settle(tray.setTooltip({ rid, tooltip: "Yerel simge 2" }));
    answers.template = await settle(tray.setIconAsTemplate({ rid, asTemplate: true }));
    answers.badVisible = await settle(tray.setVisible({ rid, visible: "evet" }));
    report("tray-made", answers);
  }
})();
