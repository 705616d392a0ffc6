#!/usr/bin/python3
"""How long a second launch takes to bring the running shell's window back:
from starting the second process until the hidden window is shown and has the
focus (and until the second process has ended). Runs inside the end-to-end
sandbox, on a private Xvfb desktop with a fresh user:

  tests/e2e/sandbox.py -- /usr/bin/python3 bench/second_launch.py --binary build/src/velquinor [--runs 10]

Add --no-bus to measure the fallback over the runtime folder's socket."""

from __future__ import annotations

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from conftest import Shell, make_user  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402
from tray_support import active_window, is_viewable  # noqa: E402


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--no-bus", action="store_true")
    args = p.parse_args()
    unset = ("DBUS_SESSION_BUS_ADDRESS",) if args.no_bus else ()

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        desktop = Desktop(work / "desktop").start()
        shell = Shell(Path(args.binary).resolve(), desktop, make_user(work), work)
        try:
            shell.start(unset=unset)
            window = desktop.wait_for_window("Velquinor")
            time.sleep(2)
            focus, ended = [], []
            for _ in range(args.runs):
                desktop.tool("xdotool", "windowunmap", "--sync", window)
                wait_until("hidden", lambda: not is_viewable(desktop, window), 10, interval=0.005)
                t0 = time.monotonic()
                second = shell.start(unset=unset)
                wait_until("focused", lambda: is_viewable(desktop, window) and active_window(desktop) == int(window),
                           30, interval=0.005)
                focus.append(time.monotonic() - t0)
                second.wait(30)
                ended.append(time.monotonic() - t0)
            for name, xs in (("shown and focused", focus), ("second process ended", ended)):
                print(f"{name}: median {statistics.median(xs) * 1000:.0f} ms, "
                      f"min {min(xs) * 1000:.0f} ms, max {max(xs) * 1000:.0f} ms over {len(xs)} launches")
        finally:
            shell.stop_all()
            desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
