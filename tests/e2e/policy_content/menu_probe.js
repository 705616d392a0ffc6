// Images and menus from a local page. At once: an image from PNG bytes and
// the answers of a few image and menu calls, reported as "menus". A click on
// the spot in the top-right corner pops the page's menu up at the pointer; the
// entry the player chooses comes back as the shell's menu event and is
// reported as "menu-chosen-1", with the check entry's state after it; then the
// menu becomes the window's menu bar ("bar"), whose choices follow as
// "menu-chosen-2" and on.
(async () => {
  const site = document.querySelector("meta[name=site]")?.content ?? "";
  const report = (what, data) =>
    fetch(site + "/report?what=" + what, { method: "POST", mode: "no-cors", cache: "no-store", body: JSON.stringify(data) });
  const answer = async (promise) => {
    try {
      return { ok: await promise };
    } catch (error) {
      return { error };
    }
  };
  const { image, menu, event } = window.velquinor;

  // tests/data/images/dot.png: 3x2 pixels.
  const PNG = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 3, 0, 0, 0, 2, 8, 6, 0, 0, 0, 157, 116, 102, 26, 0, 0, 0, 26, 73, 68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31, 12, 25, 254, 3, 201, 255, 255, 27, 24, 64, 2, 64, 0, 0, 156, 2, 10, 119, 162, 209, 76, 17, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130];
  const made = {};
  const icon = await image.fromBytes({ bytes: PNG });
  made.size = await answer(image.size({ rid: icon }));
  made.pixels = await answer(image.rgba({ rid: icon }));
  made.bomb = await answer(image.new({ width: 5000, height: 5000, rgba: [] }));
  made.gif = await answer(image.fromBytes({ bytes: [71, 73, 70, 56, 57, 97, 1, 0, 1, 0] }));

  const sound = await menu.new({ kind: "check", id: "ses", text: "Ses", accelerator: "CmdOrCtrl+M" });
  const line = await menu.new({ kind: "separator" });
  const help = await menu.new({ kind: "icon", id: "yardim", text: "Yardım", icon });
  const more = await menu.new({ kind: "submenu", id: "daha", text: "Daha", items: [help] });
  const quit = await menu.new({ kind: "text", id: "cik", text: "Çık", enabled: false });
  const bar = await menu.new({ kind: "menu", items: [sound, line, more, quit] });
  made.items = await answer(menu.items({ rid: bar }));
  made.cycle = await answer(menu.append({ rid: more, items: [more] }));
  made.nsapp = await answer(menu.setAsHelpMenuForNsapp({ rid: bar }));

  // The first choice also puts the menu up as the window's menu bar.
  let choices = 0;
  await event.listen("velquinor://menu-event", async (chosen) => {
    choices += 1;
    report("menu-chosen-" + choices, { ...chosen, checked: await menu.isChecked({ rid: sound }) });
    if (choices === 1) report("bar", await answer(menu.setAsWindowMenu({ rid: bar })));
  });
  const spot = document.createElement("div");
  spot.id = "menu-spot";
  Object.assign(spot.style, { position: "fixed", right: "0", top: "0", width: "200px", height: "100px",
                              background: "#00ff5d" });
  spot.addEventListener("click", () => {
    menu.popup({ rid: bar }).then(() => report("popped", true), (error) => report("popped", { error }));
  });
  document.body.append(spot);
  report("menus", made);
})();
