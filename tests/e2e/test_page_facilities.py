"""The core facilities' commands as a local page calls them through the real
bridge: a table of calls (key, arguments) with the answer each must give,
run by the fixture page (policy_content/call_table.js) in a variant build of
the shell, in its full-screen window on the test desktop. Every one of the
88 admitted commands but menu|popup (test_page_menus.py) is called here."""

from __future__ import annotations

import base64
import json
import re
import struct
import zlib
from typing import Any, Callable

from conftest import Shell
from desktop import wait_until
from test_bridge import TITLE, reports
from tray_support import start_trayer

ID = "com.tarnwick.velquinor"
POINTER = (123, 45)

# What an answer must be: the exact value, or a check of it.
Expect = Any


def ok(value: Expect) -> dict:
    return {"ok": value}


def error(text: str) -> dict:
    return {"error": text}


def starts(text: str) -> Callable[[dict], bool]:
    return lambda a: "error" in a and a["error"].startswith(text)


def is_rid(a: dict) -> bool:
    return isinstance(a.get("ok"), int)


RED_2X1 = [255, 0, 0, 255] * 2
# A 1×1 PNG, and one that declares 30000×30000 pixels in 70 bytes.
PNG_1X1 = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")


def png_declaring(width: int, height: int) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) \
        + chunk(b"IEND", b"")


PNG_BOMB = png_declaring(30000, 30000)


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
        ("plugin:window|is_focused", {}, lambda a: isinstance(a["ok"], bool)),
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
        ("plugin:app|register_listener", {"event": "tablo", "handler": 1}, ("lid", is_rid)),
        ("plugin:app|remove_listener", {"event": "tablo", "eventId": "$lid"}, ok(None)),
        ("plugin:event|listen", {"event": "tablo", "target": {"kind": "Any"}, "handler": 2}, ("eid", is_rid)),
        ("plugin:event|unlisten", {"event": "tablo", "eventId": "$eid"}, ok(None)),
        ("plugin:app|bundle_type", {}, ok(None)),
        # image: made from RGBA or a PNG, asked about, refused when wrong or too big.
        ("plugin:image|new", {"rgba": RED_2X1, "width": 2, "height": 1}, ("red", is_rid)),
        ("plugin:image|size", {"rid": "$red"}, ok({"width": 2, "height": 1})),
        ("plugin:image|rgba", {"rid": "$red"}, ok(RED_2X1)),
        ("plugin:image|from_bytes", {"bytes": list(PNG_1X1)}, ("dot", is_rid)),
        ("plugin:image|size", {"rid": "$dot"}, ok({"width": 1, "height": 1})),
        ("plugin:image|from_bytes", {"bytes": [71, 73, 70, 56, 57, 97]}, error("not a PNG or ICO image")),
        ("plugin:image|from_bytes", {"bytes": list(PNG_BOMB)}, starts("image too large")),
        ("plugin:image|new", {"rgba": [0, 0, 0], "width": 1, "height": 1}, starts("invalid argument `rgba`")),
        ("plugin:image|new", {"rgba": [], "width": -1, "height": 1}, starts("invalid argument `width`")),
        ("plugin:image|new", {"rgba": [], "width": 5000, "height": 5000}, starts("image too large")),
        ("plugin:image|from_path", {"path": "/nonexistent/x.png"},
         error("cannot open /nonexistent/x.png: No such file or directory")),
        ("plugin:image|size", {"rid": 999999}, error("resource 999999 not found")),
        # menu: built, changed and asked about; the macOS-only pair refuses.
        ("plugin:menu|new", {"kind": "text", "id": "yeni", "text": "Yeni oyun", "accelerator": "CmdOrCtrl+n"},
         ("item", is_rid)),
        ("plugin:menu|new", {"kind": "check", "id": "ses", "text": "Ses", "checked": True}, ("check", is_rid)),
        ("plugin:menu|new", {"kind": "icon", "id": "kirmizi", "text": "Kırmızı", "icon": "$red"},
         ("iconitem", is_rid)),
        ("plugin:menu|new", {"kind": "separator"}, ("sep", is_rid)),
        ("plugin:menu|new", {"kind": "submenu", "text": "Alt", "items": ["$iconitem"]}, ("sub", is_rid)),
        ("plugin:menu|new", {"kind": "menu", "items": ["$item"]}, ("menu", is_rid)),
        ("plugin:menu|append", {"rid": "$menu", "items": ["$sep", "$sub"]}, ok(None)),
        ("plugin:menu|prepend", {"rid": "$menu", "items": ["$check"]}, ok(None)),
        ("plugin:menu|items", {"rid": "$menu"},
         lambda a: [e["kind"] for e in a["ok"]] == ["check", "text", "separator", "submenu"]),
        ("plugin:menu|get", {"rid": "$menu", "id": "kirmizi"}, lambda a: a["ok"]["text"] == "Kırmızı"),
        ("plugin:menu|text", {"rid": "$item"}, ok("Yeni oyun")),
        ("plugin:menu|set_text", {"rid": "$item", "text": "Yeniden"}, ok(None)),
        ("plugin:menu|text", {"rid": "$item"}, ok("Yeniden")),
        ("plugin:menu|set_enabled", {"rid": "$item", "enabled": False}, ok(None)),
        ("plugin:menu|is_enabled", {"rid": "$item"}, ok(False)),
        ("plugin:menu|set_checked", {"rid": "$check", "checked": False}, ok(None)),
        ("plugin:menu|is_checked", {"rid": "$check"}, ok(False)),
        ("plugin:menu|set_accelerator", {"rid": "$item", "accelerator": None}, ok(None)),
        ("plugin:menu|set_icon", {"rid": "$iconitem", "icon": None}, ok(None)),
        ("plugin:menu|insert", {"rid": "$menu", "items": ["$sep"], "position": 9},
         error("position 9 is past the end of the menu (4 entries)")),
        ("plugin:menu|remove", {"rid": "$menu", "item": "$sep"}, ok(None)),
        ("plugin:menu|remove_at", {"rid": "$menu", "position": 0}, lambda a: a["ok"]["kind"] == "check"),
        ("plugin:menu|insert", {"rid": "$menu", "items": ["$check"], "position": 1}, ok(None)),
        ("plugin:menu|append", {"rid": "$sub", "items": ["$sub"]}, error("a submenu cannot hold itself")),
        ("plugin:menu|create_default", {}, ("default", is_rid)),
        ("plugin:menu|set_as_window_menu", {"rid": None}, ok(None)),
        ("plugin:menu|set_as_app_menu", {"rid": None}, ok(None)),
        ("plugin:menu|set_as_help_menu_for_nsapp", {"rid": "$sub"}, error("not supported on this platform")),
        ("plugin:menu|set_as_windows_menu_for_nsapp", {"rid": "$sub"}, error("not supported on this platform")),
        ("plugin:menu|new", {"kind": "menu", "text": "x"}, error("a menu has no `text`")),
        # tray: a second icon of the page's own; the shell's stays out of reach.
        ("plugin:tray|new", {"id": "tablo", "tooltip": "Tablo", "menu": "$menu", "icon": "$red"},
         ("tray", lambda a: a["ok"]["id"] == "tablo" and isinstance(a["ok"]["rid"], int))),
        ("plugin:tray|get_by_id", {"id": "tablo"}, lambda a: isinstance(a["ok"], int)),
        ("plugin:tray|get_by_id", {"id": "velquinor"}, ok(None)),
        ("plugin:tray|set_tooltip", {"rid": "$tray.rid", "tooltip": "Yeni"}, ok(None)),
        ("plugin:tray|set_title", {"rid": "$tray.rid", "title": "Baslik"}, ok(None)),
        ("plugin:tray|set_icon", {"rid": "$tray.rid", "icon": None}, ok(None)),
        ("plugin:tray|set_menu", {"rid": "$tray.rid", "menu": None}, ok(None)),
        ("plugin:tray|set_visible", {"rid": "$tray.rid", "visible": True}, ok(None)),
        ("plugin:tray|set_show_menu_on_left_click", {"rid": "$tray.rid", "onLeft": False}, ok(None)),
        ("plugin:tray|set_icon_as_template", {"rid": "$tray.rid", "asTemplate": True}, ok(None)),
        ("plugin:tray|set_temp_dir_path", {"rid": "$tray.rid", "path": "/tmp"}, ok(None)),
        ("plugin:tray|set_tooltip", {"rid": "$tray.rid", "tooltip": 5},
         error("invalid argument `tooltip`: expected a string")),
        ("plugin:tray|remove_by_id", {"id": "velquinor"}, error("tray `velquinor` was not made by this page")),
        ("plugin:tray|new", {"id": "velquinor"}, error("a tray with identifier `velquinor` already exists")),
        ("plugin:tray|remove_by_id", {"id": "tablo"}, ok(None)),
        ("plugin:tray|get_by_id", {"id": "tablo"}, ok(None)),
        # resources: closing what was made, once.
        ("plugin:resources|close", {"rid": "$default"}, ok(None)),
        ("plugin:resources|close", {"rid": "$default"},
         lambda a: re.fullmatch(r"resource [0-9]+ not found", a["error"]) is not None),
        ("plugin:resources|close", {"rid": 999999}, error("resource 999999 not found")),
        ("plugin:resources|close", {"rid": -1}, error("invalid argument `rid`: expected a non-negative whole number")),
    ]


def test_local_page_calls_every_facility(desktop, workdir, user, portal, sandbox, fixture_build) -> None:
    rows = table(desktop, user)
    steps = []
    for key, args, expected in rows:
        step = {"key": key, "args": args}
        if isinstance(expected, tuple):  # (name to save the answer under, check)
            step["save"] = expected[0]
        steps.append(step)
    portal.route("/report", status=204)
    # The local page reads its table across origins.
    portal.route("/calls", host=sandbox["app_host"], json={"steps": steps},
                 headers={"Access-Control-Allow-Origin": "*"})
    desktop.tool("xdotool", "mousemove", str(POINTER[0]), str(POINTER[1]))
    trayer = start_trayer(desktop, workdir)  # where the page's own tray icon goes
    local = Shell(fixture_build, desktop, user, workdir)
    try:
        local.start()
        desktop.wait_for_window(TITLE)
        answers = wait_until("the table's answers",
                             lambda: next(iter(reports(portal, "table", sandbox["app_host"])), None), 60)
    finally:
        local.stop_all()
        trayer.stop()
    assert len(answers) == len(rows)
    wrong = []
    for (key, args, expected), got in zip(rows, answers):
        check = expected[1] if isinstance(expected, tuple) else expected
        try:
            good = check(got) if callable(check) else got == check
        except (KeyError, TypeError, IndexError):  # an error where a value was expected
            good = False
        if not good:
            wrong.append(f"{key} {json.dumps(args)}: got {json.dumps(got)}, expected {expected!r}")
    assert not wrong, "\n".join(wrong)
