"""A private Wayland desktop for one test: sway on its headless backend (no
GPU, no input devices, no Xwayland) and a session bus, with the observers the
Wayland tests use: the compositor's window tree (app id, title, pid, full
screen, focus) and screenshots taken with grim.

sway refuses to run as root, so under root it runs as the unprivileged user
`nobody`, in a runtime folder it owns; the shell under test runs as root and
reaches the compositor's socket through that folder."""

from __future__ import annotations

import json
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

from desktop import Process, Screenshot, run_tool, wait_for_screenshot, wait_until

CONFIG = """output HEADLESS-1 resolution {width}x{height} position 0 0 bg #000000 solid_color
xwayland disable
default_border none
default_floating_border none
focus_on_window_activation focus
"""


class WaylandDesktop:
    def __init__(self, workdir: Path, width: int = 1920, height: int = 1080) -> None:
        self.workdir = workdir
        self.width, self.height = width, height
        self.processes: list[Process] = []
        self.env: dict[str, str] = {}
        self.own = Path()
        self.runtime = Path()
        self.ipc = ""
        self.shots = 0

    def start(self) -> "WaylandDesktop":
        self.workdir.mkdir(parents=True, exist_ok=True)
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "SWAYSOCK")}
        # Outside the test's folder, whose parents the compositor's user cannot enter.
        self.own = Path(tempfile.mkdtemp(prefix="velquinor-wayland-"))
        self.own.chmod(0o755)
        self.runtime = self.own / "runtime"
        self.runtime.mkdir(mode=0o700)
        home = self.own / "home"
        home.mkdir()
        config = self.own / "sway.config"
        config.write_text(CONFIG.format(width=self.width, height=self.height))
        config.chmod(0o644)
        prefix: list[str] = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for p in (self.runtime, home):
                os.chown(p, nobody.pw_uid, nobody.pw_gid)
            prefix = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"]
        sway_env = {**base, "HOME": str(home), "XDG_RUNTIME_DIR": str(self.runtime), "WLR_BACKENDS": "headless",
                    "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.processes.append(Process([*prefix, "sway", "--config", str(config)], env=sway_env,
                                      stderr=open(self.workdir / "sway.log", "wb")))
        sockets = wait_until("the compositor's sockets", self._sockets, 20)
        display, self.ipc = sockets

        bus = Process(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                      env=base, stdout=subprocess.PIPE, stderr=open(self.workdir / "dbus.log", "wb"))
        self.processes.append(bus)
        address = bus.popen.stdout.readline().decode().strip()  # type: ignore[union-attr]
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env = {**base, "WAYLAND_DISPLAY": display, "XDG_RUNTIME_DIR": str(self.runtime),
                    "DBUS_SESSION_BUS_ADDRESS": address, "SWAYSOCK": self.ipc}
        wait_until("the output", lambda: self.outputs(), 20)
        return self

    def _sockets(self) -> tuple[str, str] | None:
        try:
            names = os.listdir(self.runtime)
        except OSError:
            return None
        display = next((n for n in names if n.startswith("wayland-") and not n.endswith(".lock")), None)
        ipc = next((n for n in names if n.startswith("sway-ipc.")), None)
        return (display, str(self.runtime / ipc)) if display and ipc else None

    def stop(self) -> None:
        for p in reversed(self.processes):
            p.stop()
        self.processes.clear()
        if self.own != Path():
            shutil.rmtree(self.own, ignore_errors=True)

    # -- observers -----------------------------------------------------------

    def tool(self, *argv: str, timeout: float = 10) -> str:
        res = run_tool(*argv, env=self.env, timeout=timeout)
        return res.stdout if res.returncode == 0 else ""

    def swaymsg(self, *args: str) -> object:
        out = self.tool("swaymsg", "-s", self.ipc, "-r", *args)
        return json.loads(out) if out else None

    def outputs(self) -> list[dict]:
        return self.swaymsg("-t", "get_outputs") or []

    def windows(self) -> list[dict]:
        """The compositor's application windows (views), in tree order."""
        found: list[dict] = []

        def walk(node: dict) -> None:
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        tree = self.swaymsg("-t", "get_tree")
        if tree:
            walk(tree)  # type: ignore[arg-type]
        return found

    def window(self, app_id: str) -> dict | None:
        return next((w for w in self.windows() if w.get("app_id") == app_id), None)

    def wait_for_window(self, app_id: str, timeout: float = 60) -> dict:
        return wait_until(f"a window with app id {app_id!r}", lambda: self.window(app_id), timeout)

    def command(self, command: str) -> object:
        return self.swaymsg(command)

    def screenshot(self) -> Screenshot:
        self.shots += 1
        res = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env, capture_output=True, timeout=30, check=True)
        data = res.stdout
        # P6 <width> <height> <maxval> then the raw RGB bytes.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        pos += 1
        width, height = int(fields[1]), int(fields[2])
        return Screenshot(data[pos:pos + width * height * 3], width, height,
                          self.workdir / f"screen-{self.shots:02d}.png")

    def wait_for_screen(self, what: str, check, timeout: float = 30) -> Screenshot:
        return wait_for_screenshot(self.screenshot, what, check, timeout)
