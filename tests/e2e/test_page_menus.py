"""Images and menus as a local page makes them (the policy variant build, whose
page policy_content/menu_probe.js is): an image decoded from PNG bytes, the
failures of a few bad calls, a pop-up menu at the pointer whose chosen entry
comes back to the page as the shell's menu event, and the same menu as the
window's menu bar."""

from __future__ import annotations

import time

import test_bridge as bridge
from conftest import APP_ID, Shell
from desktop import wait_until
from tray_support import menu_window

SPOT = 100  # the page's spot fills the top-right 200x100 pixels


def test_a_pages_popup_menu_reports_the_chosen_entry(desktop, workdir, user, portal, sandbox,
                                                      fixture_build) -> None:
    app = sandbox["app_host"]
    portal.route("/report", status=204)
    portal.route("/frame", host=app, body="")
    local = Shell(fixture_build, desktop, user, workdir)
    try:
        run = local.start()
        window = desktop.wait_for_window(bridge.TITLE)
        made = bridge.wait_report(portal, "menus", app)
        desktop.focus(window)
        desktop.click(desktop.width - SPOT, SPOT // 2)
        assert bridge.wait_report(portal, "popped", app) is True
        x, y, w, h = wait_until("the page's menu", lambda: menu_window(desktop, APP_ID), 10)
        desktop.wait_for_screen("the menu drawn", lambda shot: shot.pixel(x + w // 2, y + h // 2) != (0, 0, 0),
                                10).save("menu")
        # The first entry, the check entry "Ses".
        desktop.key("Down", "Return")
        chosen = bridge.wait_report(portal, "menu-chosen-1", app)
        wait_until("the menu to close", lambda: not menu_window(desktop, APP_ID), 10)

        # The same menu as the window's menu bar, above the page: its first entry is "Ses".
        assert bridge.wait_report(portal, "bar", app) == {"ok": None}
        desktop.wait_for_screen("the menu bar", lambda shot: shot.pixel(4, 4) != (0, 0, 0), 10).save("bar")
        # A quick click on a bar's entry only opens the bar, as in every GTK
        # menu bar; a held one chooses it.
        desktop.tool("xdotool", "mousemove", "--sync", "30", "12", "mousedown", "1")
        time.sleep(0.8)
        desktop.tool("xdotool", "mouseup", "1")
        again = bridge.wait_report(portal, "menu-chosen-2", app)
        assert run.alive()
    finally:
        local.stop_all()

    assert made["size"] == {"ok": {"width": 3, "height": 2}}
    assert made["pixels"]["ok"][:8] == [255, 0, 0, 255, 0, 255, 0, 255]
    assert made["bomb"] == {"error": "image too large: 5000x5000 pixels (at most 16777216 in all)"}
    assert made["gif"] == {"error": "not a PNG or ICO image"}
    assert [i["id"] for i in made["items"]["ok"]] == ["ses", made["items"]["ok"][1]["id"], "daha", "cik"]
    assert made["items"]["ok"][0]["accelerator"] == "Ctrl+M"
    assert made["cycle"] == {"error": "a submenu cannot hold itself"}
    assert made["nsapp"] == {"error": "not supported on this platform"}
    assert chosen["event"] == "velquinor://menu-event"
    assert chosen["payload"] == {"id": "ses"}
    assert chosen["checked"] is True
    assert again["payload"] == {"id": "ses"} and again["checked"] is False
