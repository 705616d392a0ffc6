"""The core facilities' commands as a local page calls them through the real
bridge: a table of calls (key, arguments) with the answer each must give,
run by the fixture page (policy_content/call_table.js) in a variant build of
the shell, in its full-screen window on the test desktop."""

from __future__ import annotations

import json
from typing import Any, Callable

from conftest import Shell
from desktop import wait_until
from test_bridge import TITLE, reports

ID = "com.tarnwick.velquinor"
POINTER = (123, 45)

# What an answer must be: the exact value, or a check of it.
Expect = Any


def ok(value: Expect) -> dict:
    return {"ok": value}


def error(text: str) -> dict:
    return {"error": text}


def is_monitor(width: int, height: int) -> Callable[[object], bool]:
    def check(m: object) -> bool:
        return (isinstance(m, dict) and m["position"] == {"x": 0, "y": 0}
                and m["size"] == {"width": width, "height": height} and m["scaleFactor"] == 1
                and set(m["workArea"]) == {"position", "size"})
    return check


def table(desktop, user) -> list[tuple[str, dict, Expect]]:
    w, h = desktop.width, desktop.height
    screen = {"width": w, "height": h}
    monitor = is_monitor(w, h)
    return [
        # window: the full-screen window fills the one monitor of the test desktop.
        ("plugin:window|inner_position", {}, ok({"x": 0, "y": 0})),
        ("plugin:window|outer_position", {}, ok({"x": 0, "y": 0})),
        ("plugin:window|inner_size", {}, ok(screen)),
        ("plugin:window|outer_size", {}, ok(screen)),
        ("plugin:window|scale_factor", {}, ok(1)),
        ("plugin:window|theme", {}, ok("light")),
        ("plugin:window|available_monitors", {}, lambda a: len(a["ok"]) == 1 and monitor(a["ok"][0])),
        ("plugin:window|current_monitor", {}, lambda a: monitor(a["ok"])),
        ("plugin:window|primary_monitor", {}, lambda a: monitor(a["ok"])),
        ("plugin:window|monitor_from_point", {"x": 10, "y": 20}, lambda a: monitor(a["ok"])),
        ("plugin:window|monitor_from_point", {"x": -5, "y": 20}, ok(None)),
        ("plugin:window|monitor_from_point", {"x": "10", "y": 20},
         error("invalid argument `x`: expected a finite number")),
        ("plugin:window|monitor_from_point", {"x": 10}, error("invalid argument `y`: expected a finite number")),
        ("plugin:window|cursor_position", {}, ok({"x": POINTER[0], "y": POINTER[1]})),
        ("plugin:window|is_always_on_top", {}, ok(False)),
        ("plugin:window|is_closable", {}, ok(True)),
        ("plugin:window|is_enabled", {}, ok(True)),
        ("plugin:window|is_maximizable", {}, ok(True)),
        ("plugin:window|is_minimizable", {}, ok(True)),
        ("plugin:window|is_resizable", {}, ok(True)),
        ("plugin:window|is_minimized", {}, ok(False)),
        # In full screen the maximise toggle leaves the window as it is.
        ("plugin:window|internal_toggle_maximize", {}, ok(None)),
        ("plugin:window|is_maximized", {}, ok(False)),
        ("plugin:window|is_fullscreen", {}, ok(True)),
        ("plugin:window|title", {"label": "nosuch"}, error("window not found")),
        # webview: one view filling its window; no developer tools in a release build.
        ("plugin:webview|webview_position", {}, ok({"x": 0, "y": 0})),
        ("plugin:webview|webview_size", {}, ok(screen)),
        ("plugin:webview|internal_toggle_devtools", {}, ok(None)),
        ("plugin:webview|webview_size", {"label": "nosuch"}, error("web view not found")),
        # path: POSIX rules, and the user's folders of this test.
        ("plugin:path|join", {"paths": ["a", "../b", "c/"]}, ok("b/c/")),
        ("plugin:path|normalize", {"path": "/a//b/../c/."}, ok("/a/c")),
        ("plugin:path|basename", {"path": "/x/oyun.tar.gz", "ext": ".gz"}, ok("oyun.tar")),
        ("plugin:path|dirname", {"path": "/x/y/"}, ok("/x")),
        ("plugin:path|extname", {"path": "kayit.json"}, ok(".json")),
        ("plugin:path|is_absolute", {"path": "rel/x"}, ok(False)),
        ("plugin:path|resolve", {"paths": ["/a", "b", "../c"]}, ok("/a/c")),
        ("plugin:path|resolve_directory", {"directory": "home"}, ok(str(user.home))),
        ("plugin:path|resolve_directory", {"directory": "app_config", "path": "x.json"},
         ok(f"{user.config}/{ID}/x.json")),
        ("plugin:path|resolve_directory", {"directory": "app_log"}, ok(f"{user.data}/{ID}/logs")),
        ("plugin:path|resolve_directory", {"directory": "runtime"}, ok(str(user.runtime))),
        ("plugin:path|resolve_directory", {"directory": "nosuch"}, error("unknown base folder `nosuch`")),
        ("plugin:path|join", {"paths": "a"}, error("invalid argument `paths`: expected an array of strings")),
        # event and app listeners.
        ("plugin:event|emit", {"event": "tablo", "payload": [1]}, ok(None)),
        ("plugin:event|emit", {"event": "bad name!"},
         error('invalid argument `event`: expected 1 to 256 letters, digits and "-", "/", ":" or "_"')),
        ("plugin:event|emit_to", {"target": {"kind": "Window", "label": "main"}, "event": "tablo"}, ok(None)),
        ("plugin:app|register_listener", {"event": "tablo", "handler": 1}, lambda a: isinstance(a["ok"], int)),
        ("plugin:app|bundle_type", {}, ok(None)),
        # resources: nothing to close.
        ("plugin:resources|close", {"rid": 999999}, error("resource 999999 not found")),
        ("plugin:resources|close", {"rid": -1}, error("invalid argument `rid`: expected a non-negative whole number")),
    ]


def test_local_page_calls_every_facility(desktop, workdir, user, portal, sandbox, fixture_build) -> None:
    rows = table(desktop, user)
    steps = [{"key": key, "args": args} for key, args, _ in rows]
    portal.route("/report", status=204)
    # The local page reads its table across origins.
    portal.route("/calls", host=sandbox["app_host"], json={"steps": steps},
                 headers={"Access-Control-Allow-Origin": "*"})
    desktop.tool("xdotool", "mousemove", str(POINTER[0]), str(POINTER[1]))
    local = Shell(fixture_build, desktop, user, workdir)
    try:
        local.start()
        desktop.wait_for_window(TITLE)
        answers = wait_until("the table's answers",
                             lambda: next(iter(reports(portal, "table", sandbox["app_host"])), None), 60)
    finally:
        local.stop_all()
    assert len(answers) == len(rows)
    wrong = []
    for (key, args, expected), got in zip(rows, answers):
        good = expected(got) if callable(expected) else got == expected
        if not good:
            wrong.append(f"{key} {json.dumps(args)}: got {json.dumps(got)}, expected {expected!r}")
    assert not wrong, "\n".join(wrong)
