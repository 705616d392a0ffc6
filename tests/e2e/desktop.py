"""A private desktop for one test: Xvfb, an EWMH window manager and a session bus,
plus the observers a user's eyes stand for (window lookup, properties, geometry,
screenshots). Every process started here is ended by its process group."""

from __future__ import annotations

import os
import re
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, TypeVar

T = TypeVar("T")

PURPLE = (0x5D, 0x00, 0xFF)


def wait_until(what: str, probe: Callable[[], T], timeout: float, interval: float = 0.1) -> T:
    """Call `probe` until it returns something truthy; fail with `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)



def wait_for_screenshot(shoot: Callable[[], "Screenshot"], what: str, check: Callable[["Screenshot"], bool],
                        timeout: float = 30) -> "Screenshot":
    """Take screenshots with `shoot` until `check` accepts one; on time-out the last one is saved."""
    last: list[Screenshot] = []

    def probe() -> Screenshot | None:
        last[:] = [shoot()]
        return last[0] if check(last[0]) else None

    try:
        return wait_until(what, probe, timeout, interval=0.2)
    except TimeoutError:
        if last:
            last[0].save()
        raise

class Process:
    """A child in its own process group, ended with the whole group."""

    def __init__(self, argv: list[str], *, env: dict[str, str] | None = None, cwd: str | None = None,
                 stdout: object = subprocess.DEVNULL, stderr: object = subprocess.DEVNULL,
                 pass_fds: tuple[int, ...] = ()) -> None:
        self.argv = argv
        self.popen = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                                      stderr=stderr, pass_fds=pass_fds, start_new_session=True)
        self.pid = self.popen.pid

    def alive(self) -> bool:
        return self.popen.poll() is None

    def wait(self, timeout: float | None = None) -> int:
        return self.popen.wait(timeout)

    def stop(self, grace: float = 5.0) -> int | None:
        """End the process and everything in its group: SIGTERM, then SIGKILL."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.pid, sig)
            except ProcessLookupError:
                pass
            try:
                return self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                continue
        return self.popen.poll()


def run_tool(*argv: str, env: dict[str, str], timeout: float = 10) -> subprocess.CompletedProcess[str]:
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int


class Screenshot:
    """A picture of the whole screen, as raw RGB bytes (and a PNG beside it)."""

    def __init__(self, rgb: bytes, width: int, height: int, png: Path) -> None:
        self.rgb, self.width, self.height, self.png = rgb, width, height, png

    def save(self, name: str = "") -> Path:
        png = self.png.with_name(self.png.stem + (f"-{name}" if name else "") + ".png")
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgb:-", str(png)],
                       input=self.rgb, check=True, timeout=30)
        return png

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def share(self, predicate: Callable[[int, int, int], bool], step: int = 4) -> float:
        """Share of the sampled pixels for which `predicate(r, g, b)` holds."""
        hits = total = 0
        for y in range(0, self.height, step):
            row = y * self.width * 3
            for x in range(0, self.width, step):
                i = row + x * 3
                total += 1
                hits += predicate(self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])
        return hits / total

    def bands(self, predicate: Callable[[int, int, int], bool], step: int = 2) -> list[tuple[int, int, int, int]]:
        """Horizontal bands of rows that hold matching pixels: (top, bottom, left, right)."""
        bands: list[list[int]] = []
        last = -10
        for y in range(0, self.height):
            row = y * self.width * 3
            xs = [x for x in range(0, self.width, step)
                  if predicate(self.rgb[row + x * 3], self.rgb[row + x * 3 + 1], self.rgb[row + x * 3 + 2])]
            if not xs:
                continue
            if y - last > 1:
                bands.append([y, y, xs[0], xs[-1]])
            else:
                b = bands[-1]
                b[1], b[2], b[3] = y, min(b[2], xs[0]), max(b[3], xs[-1])
            last = y
        return [tuple(b) for b in bands]  # type: ignore[misc]


def is_black(r: int, g: int, b: int) -> bool:
    return r < 16 and g < 16 and b < 16


def is_purple(r: int, g: int, b: int) -> bool:
    """#5D00FF, also when drawn at reduced opacity on black (the pulsing tile)."""
    return g < 40 and b > 120 and abs(r / b - PURPLE[0] / PURPLE[2]) < 0.08


class Desktop:
    def __init__(self, workdir: Path, width: int = 1920, height: int = 1080) -> None:
        self.workdir = workdir
        self.width, self.height = width, height
        self.processes: list[Process] = []
        self.display = ""
        self.env: dict[str, str] = {}
        self.shots = 0

    def start(self) -> "Desktop":
        self.workdir.mkdir(parents=True, exist_ok=True)
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY")}
        read_fd, write_fd = os.pipe()
        xvfb = Process(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
                        "-nolisten", "tcp", "-noreset"],
                       env=base, stderr=open(self.workdir / "xvfb.log", "wb"), pass_fds=(write_fd,))
        self.processes.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start: " + (self.workdir / "xvfb.log").read_text(errors="replace"))
        self.display = f":{number}"

        bus = Process(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                      env=base, stdout=subprocess.PIPE, stderr=open(self.workdir / "dbus.log", "wb"))
        self.processes.append(bus)
        address = bus.popen.stdout.readline().decode().strip()  # type: ignore[union-attr]
        if not address:
            raise RuntimeError("dbus-daemon did not start")

        self.env = {**base, "DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": address}
        wm = Process(["openbox", "--sm-disable"], env=self.env, stderr=open(self.workdir / "openbox.log", "wb"))
        self.processes.append(wm)
        wait_until("the window manager", self._wm_ready, timeout=20)
        return self

    def stop(self) -> None:
        for p in reversed(self.processes):
            p.stop()
        self.processes.clear()

    def _wm_ready(self) -> bool:
        out = run_tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=self.env).stdout
        return "window id" in out

    # -- observers -----------------------------------------------------------

    def tool(self, *argv: str, timeout: float = 10) -> str:
        res = run_tool(*argv, env=self.env, timeout=timeout)
        return res.stdout if res.returncode == 0 else ""

    def find_windows(self, title: str) -> list[str]:
        """Ids of visible windows whose title is exactly `title`."""
        out = self.tool("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$")
        return out.split()

    def wait_for_window(self, title: str, timeout: float = 60) -> str:
        return wait_until(f"a visible window titled {title!r}", lambda: self.find_windows(title), timeout)[0]

    def properties(self, window: str) -> dict[str, str]:
        """xprop output of a window, name -> value text."""
        props: dict[str, str] = {}
        for line in self.tool("xprop", "-id", window).splitlines():
            m = re.match(r"^([A-Z_a-z0-9]+)(\([A-Z_0-9, ]+\))?(?: =|:)\s*(.*)$", line)
            if m:
                props[m.group(1)] = m.group(3)
        return props

    def geometry(self, window: str) -> Geometry:
        out = self.tool("xwininfo", "-id", window)

        def field(name: str) -> int:
            m = re.search(rf"{name}:\s+(-?\d+)", out)
            if not m:
                raise AssertionError(f"xwininfo gave no {name!r}: {out!r}")
            return int(m.group(1))

        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                        field("Width"), field("Height"))

    def screenshot(self) -> Screenshot:
        """The whole screen now. `Screenshot.save()` keeps it as a PNG beside the test's files."""
        self.shots += 1
        raw = self.workdir / "screen.rgb"
        run_tool("import", "-silent", "-window", "root", "-depth", "8", f"rgb:{raw}",
                 env=self.env, timeout=30).check_returncode()
        data = raw.read_bytes()
        raw.unlink()
        return Screenshot(data, self.width, self.height, self.workdir / f"screen-{self.shots:02d}.png")

    def wait_for_screen(self, what: str, check: Callable[[Screenshot], bool], timeout: float = 30) -> Screenshot:
        """Take screenshots until `check` accepts one; on time-out the last one is saved."""
        return wait_for_screenshot(self.screenshot, what, check, timeout)

    def click(self, x: int, y: int, button: int = 1) -> None:
        """A click at (x, y). `xdotool mousemove --sync` waits for the pointer to
        move, forever when it is already there, so that case only clicks."""
        here = self.tool("xdotool", "getmouselocation", "--shell")
        if f"X={x}\nY={y}\n" in here:
            self.tool("xdotool", "click", str(button))
        else:
            self.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def focus(self, window: str) -> None:
        self.tool("xdotool", "windowactivate", "--sync", window)
        self.tool("xdotool", "windowfocus", "--sync", window)

    def type_text(self, text: str) -> None:
        self.tool("xdotool", "type", "--delay", "40", text, timeout=30)

    def key(self, *keys: str, window: str | None = None) -> None:
        args = ["xdotool", "key"] + (["--window", window] if window else []) + list(keys)
        self.tool(*args)
