"""Helpers of the tray tests: the fake StatusNotifierWatcher (sni_host.py), a
client that reads and drives a StatusNotifierItem and its exported menu the
way a desktop's tray host does, an XEmbed tray host (trayer), and observers
of the main window's state."""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import threading
import time
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from desktop import Desktop, Process, wait_until  # noqa: E402

HERE = Path(__file__).resolve().parent
ITEM_PATH = "/StatusNotifierItem"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


class SniHost:
    """sni_host.py on the desktop's session bus, and what it reported."""

    def __init__(self, desktop: Desktop, workdir: Path, *, hold: bool = False) -> None:
        self.events: list[dict] = []
        self._cond = threading.Condition()
        self.process = Process(["/usr/bin/python3", str(HERE / "sni_host.py"), *(["--hold"] if hold else [])],
                               env=desktop.env,
                               stdout=subprocess.PIPE, stderr=open(workdir / "sni_host.log", "wb"))
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for(lambda e: e["event"] == "ready", 1, "the fake watcher to start")
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _read(self) -> None:
        for line in self.process.popen.stdout:  # type: ignore[union-attr]
            with self._cond:
                self.events.append(json.loads(line))
                self._cond.notify_all()

    def wait_for(self, match, count: int, what: str, timeout: float = 60) -> list[dict]:
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [e for e in self.events if match(e)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"timed out waiting for {what}; events: {self.events}")
                self._cond.wait(left)

    def registrations(self, count: int = 1, timeout: float = 60) -> list[dict]:
        return self.wait_for(lambda e: e["event"] == "registered", count, f"{count} item registration(s)", timeout)

    def item(self, registration: dict) -> "SniItem":
        return SniItem(self.bus, registration["service"])

    def stop(self) -> None:
        self.process.stop()


class SniItem:
    def __init__(self, bus: Gio.DBusConnection, service: str) -> None:
        self.bus, self.service = bus, service

    def _call(self, path: str, iface: str, method: str, args: GLib.Variant | None, reply: str | None):
        res = self.bus.call_sync(self.service, path, iface, method, args,
                                 GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)
        return res.unpack() if res is not None else None

    def properties(self) -> dict:
        return self._call(ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")[0]

    def activate(self, x: int = 10, y: int = 10) -> None:
        self._call(ITEM_PATH, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (x, y)), None)

    def secondary_activate(self, x: int = 10, y: int = 10) -> None:
        self._call(ITEM_PATH, ITEM_IFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)), None)

    def menu(self) -> list[tuple[int, dict]]:
        """The exported menu's top-level entries: (id, properties), in order."""
        path = self.properties()["Menu"]
        _rev, layout = self._call(path, MENU_IFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                  "(u(ia{sv}av))")
        _root, _props, children = layout
        return [(c[0], c[1]) for c in children]

    def choose(self, label: str) -> None:
        """Click the menu entry with this label, as a host does."""
        path = self.properties()["Menu"]
        entry = next((i for i, p in self.menu() if p.get("label") == label), None)
        assert entry is not None, f"no menu entry {label!r}"
        self._call(path, MENU_IFACE, "Event",
                   GLib.Variant("(isvu)", (entry, "clicked", GLib.Variant("i", 0), int(time.time()))), None)


def start_trayer(desktop: Desktop, workdir: Path) -> Process:
    """An XEmbed tray host docked at the top right corner of the screen."""
    p = Process(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "96",
                 "--heighttype", "pixel", "--height", "40", "--SetDockType", "true", "--expand", "false",
                 "--tint", "0x202020", "--transparent", "false"],
                env=desktop.env, stderr=open(workdir / "trayer.log", "wb"))
    wait_until("the XEmbed tray host", lambda: _tray_owned(desktop), 20)
    time.sleep(0.5)  # the panel takes the tray selection after making its windows
    return p


def _tray_owned(desktop: Desktop) -> bool:
    return bool(desktop.tool("xdotool", "search", "--classname", "^trayer$"))


def docked_icon(desktop: Desktop, name: str, klass: str | None = None) -> tuple[int, int, int, int] | None:
    """Absolute x, y, width, height of the docked icon window named `name` (of
    class `klass`, or any), if docked."""
    kind = re.escape(klass) if klass is not None else '[^"]*'
    pattern = rf'\("{re.escape(name)}" "{kind}"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)'
    for line in desktop.tool("xwininfo", "-root", "-tree").splitlines():
        m = re.search(pattern, line)
        if m:
            w, h, x, y = map(int, m.groups())
            return x, y, w, h
    return None


def tray_icon_geometry(desktop: Desktop) -> tuple[int, int, int, int] | None:
    """Absolute x, y, width, height of the shell's docked icon window, if docked."""
    return docked_icon(desktop, "velquinor", "velquinor")


def menu_window(desktop: Desktop, app_id: str) -> tuple[int, int, int, int] | None:
    """Where a pop-up menu of the shell is mapped (an override-redirect window
    of its class, the application identifier), if one is."""
    for wid in desktop.tool("xdotool", "search", "--onlyvisible", "--class", f"^{re.escape(app_id)}$").split():
        info = desktop.tool("xwininfo", "-id", wid)
        if "Override Redirect State: yes" in info and "IsViewable" in info:
            g = desktop.geometry(wid)
            return g.x, g.y, g.width, g.height
    return None


# -- the main window ------------------------------------------------------------

def window_ids(desktop: Desktop, title: str) -> list[str]:
    return desktop.tool("xdotool", "search", "--name", f"^{re.escape(title)}$").split()


def is_viewable(desktop: Desktop, window: str) -> bool:
    return "IsViewable" in desktop.tool("xwininfo", "-id", window)


def is_fullscreen(desktop: Desktop, window: str) -> bool:
    return "_NET_WM_STATE_FULLSCREEN" in desktop.properties(window).get("_NET_WM_STATE", "")


def is_minimised(desktop: Desktop, window: str) -> bool:
    return "_NET_WM_STATE_HIDDEN" in desktop.properties(window).get("_NET_WM_STATE", "")


def active_window(desktop: Desktop) -> int | None:
    m = re.search(r"window id # (0x[0-9a-f]+)", desktop.tool("xprop", "-root", "_NET_ACTIVE_WINDOW"))
    return int(m.group(1), 16) if m else None


def end_pid(pid: int) -> None:
    """End a process the test did not start itself (a restarted shell)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)
