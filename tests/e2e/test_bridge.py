"""The page bridge as pages see it: what the shell puts into every top-level
document, how the portal's calls are answered (every facility command refused,
with its exact text), that a call without the launch's key never settles, that
embedded frames get nothing, and that the link-click and notification scripts
keep new windows and notifications away. Local pages (a variant build whose
packaged content is policy_content/) are admitted the commands of the table."""

from __future__ import annotations

import json
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pytest

from conftest import Shell
from desktop import Desktop, wait_until
from nav_support import Beacons, FakeBrowser, cell_centre, nav_lines, page

TITLE = "Velquinor"
THIRD = "other.example.test"


# The core default sets in their granted order, written out here rather than
# read from the file the build compiles, so that a wrong name there shows.
DEFAULT_SETS = {
    "path": "basename dirname extname is_absolute join normalize resolve resolve_directory".split(),
    "event": "emit emit_to listen unlisten".split(),
    "window": """
        available_monitors current_monitor cursor_position get_all_windows inner_position inner_size
        internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused
        is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible
        monitor_from_point outer_position outer_size primary_monitor scale_factor theme title
    """.split(),
    "webview": "get_all_webviews internal_toggle_devtools webview_position webview_size".split(),
    "app": "bundle_type identifier name platform_version register_listener remove_listener version".split(),
    "image": "from_bytes from_path new rgba size".split(),
    "resources": "close".split(),
    "menu": """
        append create_default get insert is_checked is_enabled items new popup prepend remove remove_at
        set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu
        set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text
    """.split(),
    "tray": """
        get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click
        set_temp_dir_path set_title set_tooltip set_visible
    """.split(),
}


def default_keys() -> list[str]:
    return [f"plugin:{facility}|{c}" for facility, commands in DEFAULT_SETS.items() for c in commands]


def reports(portal, what: str, host: str | None = None) -> list[object]:
    out = []
    for r in portal.requests("/report", host=host):
        if parse_qs(urlsplit(r.path).query).get("what", [""])[0] == what:
            out.append(json.loads(r.body or b"null"))
    return out


def wait_report(portal, what: str, host: str | None = None, timeout: float = 60) -> object:
    return wait_until(f"the page's report '{what}'",
                      lambda: next(iter(reports(portal, what, host)), None), timeout)


REPORT_JS = """
const report = (what, data) => fetch("/report?what=" + what,
  {method: "POST", cache: "no-store", body: JSON.stringify(data === undefined ? null : data)});
"""

# Runs in the portal's game page: every default key, the globals, a call
# without the launch's key, a notification.
PORTAL_PROBE = """<script>
""" + REPORT_JS + """
(async () => {
  report("globals", {
    bridge: typeof window.velquinorBridge,
    api: typeof window.velquinor,
    members: window.velquinor ? Object.keys(window.velquinor).sort() : [],
    os: window.velquinorOs ?? null,
    permission: Notification.permission,
  });
  const answers = {};
  for (const key of KEYS) {
    try { answers[key] = {ok: await window.velquinorBridge.invoke(key, {})}; }
    catch (error) { answers[key] = {error}; }
  }
  report("answers", answers);

  // The raw event a forged call would use, with a key of its own.
  let settled = false;
  document.addEventListener("velquinor:answer", (e) => {
    try { if (JSON.parse(e.detail).id === 777777) settled = true; } catch {}
  });
  document.dispatchEvent(new CustomEvent("velquinor:call", {detail: JSON.stringify(
    {id: 777777, key: "00000000000000000000000000000000", cmd: "plugin:window|is_fullscreen", args: {}})}));
  // Bad input: not what the bridge expects.
  const odd = {};
  const tryCall = async (name, cmd, args) => {
    try { odd[name] = {ok: await window.velquinorBridge.invoke(cmd, args)}; } catch (error) { odd[name] = {error}; }
  };
  await tryCall("number", 42, {});
  await tryCall("long", "plugin:window|" + "x".repeat(2 * 1024 * 1024), {});
  await tryCall("nul", "plugin:window|title\\u0000", {});
  await tryCall("lone surrogate", "plugin:window|title\\ud800", {});
  await tryCall("array args", "plugin:window|title", [1, 2]);
  report("odd", odd);

  // One call after another, then a flood of calls at once: every one settles.
  let t = performance.now();
  for (let i = 0; i < 200; i++) await window.velquinorBridge.invoke("plugin:app|name").catch(() => {});
  const oneCall = (performance.now() - t) / 200;
  t = performance.now();
  const flood = await Promise.allSettled(
    Array.from({length: 5000}, () => window.velquinorBridge.invoke("plugin:window|title")));
  report("timing", {oneCall, flood: flood.length, floodMs: performance.now() - t,
                    rejected: flood.filter((r) => r.status === "rejected").length});

  new Notification("Merhaba", {body: "test"});
  setTimeout(() => report("later", {settled, permission: Notification.permission}), 3000);
})();
</script>"""

FRAME_PROBE = """<!doctype html><body><script>
""" + REPORT_JS + """
let parentDoc = "blocked";
try { parentDoc = typeof parent.document; } catch {}
let forged = "blocked";
try {
  parent.document.dispatchEvent(new CustomEvent("velquinor:call", {detail: "{}"}));
  forged = "dispatched";
} catch {}
report("frame", {
  bridge: typeof window.velquinorBridge,
  api: typeof window.velquinor,
  os: typeof window.velquinorOs,
  handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velquinor),
  parentDoc, forged,
});
</script></body>"""


@pytest.fixture
def browser(user, workdir: Path) -> FakeBrowser:
    return FakeBrowser(user, workdir / "browser-starts.jsonl").install()


def start_on(desktop: Desktop, shell: Shell, portal, sandbox, body: str):
    portal.route("/play", host=sandbox["app_host"], body=body)
    portal.route("/report", status=204)
    run = shell.start()
    desktop.wait_for_window(TITLE)
    return run


def test_portal_page_finds_the_interface_and_every_command_is_refused(desktop, shell, portal, sandbox) -> None:
    keys = default_keys()
    assert len(keys) == 88
    probe = PORTAL_PROBE.replace("KEYS", json.dumps(keys))
    frame = f'<iframe src="https://{sandbox["root_host"]}/frame"></iframe>'
    portal.route("/frame", host=sandbox["root_host"], body=FRAME_PROBE)
    start_on(desktop, shell, portal, sandbox, f"<!doctype html><title>oyun</title>{frame}{probe}")
    app = sandbox["app_host"]

    shown = wait_report(portal, "globals", app)
    assert shown["bridge"] == "object" and shown["api"] == "object"
    assert shown["members"] == sorted([
        "app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview", "webviewWindow",
        "window", "log", "notification", "opener", "os", "store", "updater"])
    os_info = shown["os"]
    assert os_info and set(os_info) == {"eol", "os_type", "platform", "family", "version", "arch", "exe_extension"}
    assert os_info["platform"] == "linux" and os_info["eol"] == "\n" and os_info["family"] == "unix"

    answers = wait_report(portal, "answers", app)
    assert answers == {k: {"error": f"Command {k} not allowed by ACL"} for k in keys}

    odd = wait_report(portal, "odd", app)
    assert odd["number"] == {"error": "Command 42 not found"}
    assert odd["long"] == {"error": "call refused: its frame is larger than 64 KiB"}
    assert odd["nul"] == {"error": "Command plugin:window|title\u0000 not allowed by ACL"}
    assert odd["lone surrogate"] == {"error": "Command plugin:window|title\ufffd not allowed by ACL"}
    assert odd["array args"] == {"error": "Command plugin:window|title not allowed by ACL"}

    timing = wait_report(portal, "timing", app)
    assert timing["flood"] == 5000 and timing["rejected"] == 5000
    print(f"bridge round trip {timing['oneCall']:.3f} ms; 5000 calls at once settled in {timing['floodMs']:.0f} ms")

    later = wait_report(portal, "later", app)
    assert later == {"settled": False, "permission": "denied"}

    frame_seen = wait_report(portal, "frame", sandbox["root_host"])
    assert frame_seen == {"bridge": "undefined", "api": "undefined", "os": "undefined", "handler": "undefined",
                          "parentDoc": "blocked", "forged": "blocked"}


def test_new_window_clicks_open_nothing_and_plain_clicks_reach_the_navigation_rule(
        desktop, shell, portal, sandbox, browser) -> None:
    off_site = f"https://{THIRD}/forum?konu=7"
    links = [off_site, off_site + "&yeni=1", off_site + "&ctrl=1"]
    body = page("oyun", links)
    body = body.replace(f'href="{off_site}&amp;yeni=1"', f'target="_blank" href="{off_site}&amp;yeni=1"')
    beacons = Beacons(portal)
    run = start_on(desktop, shell, portal, sandbox, body)
    game = beacons.current(60)

    desktop.click(*cell_centre(1))                      # target="_blank"
    x, y = cell_centre(2)
    desktop.tool("xdotool", "mousemove", "--sync", str(x), str(y))
    desktop.tool("xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl")
    beacons.assert_stays(game, 2)
    assert browser.starts() == []

    desktop.click(*cell_centre(0))                      # a plain click
    assert browser.wait_for(1) == [[off_site]]
    beacons.assert_stays(game, 1)
    assert len(nav_lines(shell.user.log)) == 1
    assert run.alive()


def test_local_page_is_answered_its_commands(desktop, workdir, user, portal, sandbox, fixture_build) -> None:
    portal.route("/report", status=204)
    portal.route("/frame", host=sandbox["app_host"], body=FRAME_PROBE)
    local = Shell(fixture_build, desktop, user, workdir)
    try:
        local.start()
        desktop.wait_for_window(TITLE)
        got = wait_report(portal, "bridge", sandbox["app_host"])
        frame_seen = wait_report(portal, "frame", sandbox["app_host"])

        # An event the page emits comes back to its listener; a close request
        # of the window manager reaches the page as the shell's event.
        pong = wait_report(portal, "pong", sandbox["app_host"])
        assert pong["event"] == "ping-pong" and pong["payload"] == {"n": 1}
        wait_report(portal, "listening", sandbox["app_host"])
        window = desktop.wait_for_window(TITLE)

        # A key that comes while the window manager is still settling the
        # window's focus can be lost: ask again until the page has heard it.
        def close_heard() -> object:
            desktop.tool("xdotool", "windowactivate", "--sync", window)
            desktop.key("alt+F4")
            time.sleep(2)
            return next(iter(reports(portal, "close-requested", sandbox["app_host"])), None)
        closing = wait_until("the page's report 'close-requested'", close_heard, 60)
        assert closing["event"] == "velquinor://close-requested"
        # The page answers the shell's event through the shell, and hears itself.
        ack = wait_report(portal, "close-ack", sandbox["app_host"])
        assert ack["event"] == "close-ack"
        assert ack["payload"] == {"name": "Velquinor", "seen": "velquinor://close-requested"}
    finally:
        local.stop_all()
    answers = got["answers"]
    assert answers["plugin:window|is_fullscreen"] == {"ok": True}
    assert answers["plugin:window|title"] == {"ok": "Velquinor"}
    assert answers["plugin:window|is_visible"] == {"ok": True}
    assert answers["plugin:window|is_decorated"] == {"ok": False}
    assert answers["plugin:window|get_all_windows"] == {"ok": ["main"]}
    assert answers["plugin:webview|get_all_webviews"] == {"ok": [{"label": "main", "windowLabel": "main"}]}
    assert answers["plugin:app|name"] == {"ok": "Velquinor"}
    assert answers["plugin:app|version"] == {"ok": "0.1.0"}
    assert answers["plugin:app|identifier"] == {"ok": "com.tarnwick.velquinor"}
    assert "ok" in answers["plugin:app|platform_version"]
    assert answers["plugin:window|set_fullscreen"] == {
        "error": "Command plugin:window|set_fullscreen not allowed by ACL"}
    assert answers["plugin:opener|open_url"] == {"error": "Command plugin:opener|open_url not allowed by ACL"}
    assert answers["is_fullscreen"] == {"error": "Command is_fullscreen not found"}
    assert answers["plugin:nosuch|thing"] == {"error": "Command plugin:nosuch|thing not allowed by ACL"}
    assert got["api"] == "object" and got["os"]["platform"] == "linux"
    assert frame_seen["bridge"] == "undefined" and frame_seen["handler"] == "undefined"
    assert frame_seen["forged"] == "blocked"
