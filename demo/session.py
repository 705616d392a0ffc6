#!/usr/bin/python3
"""The demo session that ./run starts inside tests/e2e/sandbox.py: the demo portal
on 127.0.0.1:443 for the compiled-in portal hosts, then the shell on the display
given in DISPLAY. Ends when the shell ends (following a restart from the tray
menu) or on Ctrl-C, and ends everything it started.

    session.py --binary build/src/velquinor --state build/demo
"""

from __future__ import annotations

import argparse
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "portal"))
from server import Portal  # noqa: E402


def say(text: str) -> None:
    print(f"run: {text}", file=sys.stderr, flush=True)


def start(argv: list[str], **kw: object) -> subprocess.Popen:
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True, **kw)  # type: ignore[call-overload]


def stop(proc: subprocess.Popen | None) -> None:
    """End a child and its process group (a restarted shell stays in that group)."""
    if proc is None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        proc.poll()
        if not group_alive(proc.pid):
            break
        time.sleep(0.1)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def group_alive(pgid: int) -> bool:
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


def session_bus(env: dict[str, str], state: Path) -> subprocess.Popen | None:
    """Keep the desktop's session bus when this namespace can reach it (a socket
    path); otherwise start a private one, and say that the tray may not show."""
    address = env.get("DBUS_SESSION_BUS_ADDRESS", "")
    if address.startswith("unix:path="):
        path = address.removeprefix("unix:path=").split(",", 1)[0]
        if Path(path).exists():
            return None
    bus = start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=open(state / "dbus.log", "wb"))
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()  # type: ignore[union-attr]
    if address:
        say("the desktop's session bus cannot be reached from the demo's network namespace; "
            "using a private one (the tray icon needs a tray that listens on it)")
    return bus


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--state", required=True, help="folder for the demo's browsing data, log and portal key")
    args = p.parse_args(argv)

    state = Path(args.state).resolve()
    for d in ("data", "cache", "portal"):
        (state / d).mkdir(parents=True, exist_ok=True, mode=0o700)
    app, root = os.environ["VELQUINOR_APP_HOST"], os.environ["VELQUINOR_ROOT_HOST"]

    done = threading.Event()
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda *_: done.set())

    portal = Portal(os.environ["VELQUINOR_SANDBOX_PKI"], app, root, state_dir=state / "portal").start()
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = str(state / "data")
    env["XDG_CACHE_HOME"] = str(state / "cache")
    if not Path(env.get("XDG_RUNTIME_DIR") or "/nonexistent").is_dir():
        # A machine without a login session (a server, CI): give the shell the
        # private runtime folder that the web engine's process sandbox needs.
        runtime = state / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = str(runtime)
    bus = session_bus(env, state)
    shell = None
    try:
        say(f"demo portal: https://{app}/ (only inside the demo's private network namespace)")
        say(f"log file: {state}/data/com.tarnwick.velquinor/logs/Velquinor.log")
        say("Ctrl-C ends the demo")
        shell = start([args.binary], env=env)
        # The shell ends with its process; a restart from the tray leaves a new
        # process in the same group, which the demo keeps following.
        while not done.is_set():
            if shell.poll() is not None and not group_alive(shell.pid):
                break
            done.wait(0.5)
        status = shell.poll()
        if done.is_set():
            say("stopping")
            return 130
        say(f"velquinor ended with status {status}")
        return status or 0
    finally:
        stop(shell)
        portal.stop()
        stop(bus)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
