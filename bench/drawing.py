#!/usr/bin/python3
"""Frame rates of one game page, drawing/game.html, in the shell against the
bare engine window (drawing/drawing_probe.cpp) on each of its two drawing
paths: the engine's default (GL compositing, on whatever GL the machine has)
and the CPU path the shell takes when the machine has no GPU device (the
variables src/platform/gtk/drawing.cpp sets); and against Chromium's --app
window when /usr/bin/chromium is installed.

The test portal serves the page; the shell reaches it the way it reaches any
game, from its boot page through the portal's /play. For each scene (2D
canvas sprites, WebGL, CSS transforms), N runs per program after a warm-up,
alternating between the programs, on a private 1280×720 Xvfb desktop with a
session bus and a StatusNotifierItem host; every window covers the screen.
The page reports its frame rate to the portal. Prints the median frames per
second, and the ratios of the shell against each of the others.

Runs inside the end-to-end sandbox:

  tests/e2e/sandbox.py --keep "$PWD/build" -- /usr/bin/python3 bench/drawing.py \\
      --shell build/src/velquinor --probe build/bench/velquinor_drawing_probe \\
      [--runs 3] [--warm-up 1] [--seconds 4] [--no-chromium]"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent / "demo" / "portal"))

from conftest import make_user  # noqa: E402
from desktop import Desktop, Process  # noqa: E402
from hostile_support import reports  # noqa: E402
from server import Portal  # noqa: E402
from tray_support import SniHost  # noqa: E402

PATHS = {
    "engine default": {},
    "CPU path": {"GDK_GL": "disable", "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
                 "WEBKIT_WEB_RENDER_DEVICE_FILE": "/dev/null"},
}
SCENES = ("canvas", "webgl", "css")
GAME = (HERE / "drawing" / "game.html").read_text()
CHROMIUM = Path("/usr/bin/chromium")
WIDTH, HEIGHT = 1280, 720
CPU_PATH_LINE = "no GPU device found: pages are drawn with the CPU"


def chromium_app(url: str, profile: Path, *extra: str) -> list[str]:
    """Chromium's full-screen --app window on `url`, with a profile folder of its own."""
    return [str(CHROMIUM), f"--app={url}", f"--user-data-dir={profile}", "--no-first-run",
            "--no-default-browser-check", "--start-fullscreen",
            # It keeps its own certificate store, without the sandbox's test authority.
            "--ignore-certificate-errors", *extra, *(["--no-sandbox"] if os.geteuid() == 0 else [])]


@dataclass
class Program:
    name: str
    argv: list[str]              # "{url}" stands for the game page's address
    env: dict[str, str]
    fps: dict[str, list[float]] = field(default_factory=dict)
    notes: set[str] = field(default_factory=set)


def one_run(program: Program, scene: str, seconds: int, portal: Portal, work: Path, keep: bool) -> None:
    app = portal.app_host
    address = f"/game?scene={scene}&seconds={seconds}"
    portal.clear()
    portal.route("/play", host=app, redirect=address)   # where the shell's boot page goes
    portal.route("/game", host=app, body=GAME)
    portal.route("/report", host=app, status=204)
    argv = [a.replace("{url}", f"https://{app}{address}") for a in program.argv]
    output = work / f"{program.name.replace(' ', '-')}.out"
    with open(output, "ab") as out:
        proc = Process(argv, env=program.env, cwd=str(work), stdout=out, stderr=out)
        try:
            deadline = time.monotonic() + seconds + 120
            while proc.alive() and time.monotonic() < deadline and not portal.wait_for_requests("/report", 1, 0.5):
                pass
        finally:
            proc.stop()
    got = reports(portal, "fps")
    if not got:
        said = output.read_text(errors="replace").strip().splitlines()
        program.notes.add(f"{scene}: no report" + (f" (last output: {said[-1][:200]})" if said else ""))
    elif "error" in got[0]:
        program.notes.add(f"{scene}: {got[0]['error']}")
    elif keep:
        program.fps.setdefault(scene, []).append(got[0]["fps"])
        if (got[0]["width"], got[0]["height"]) != (WIDTH, HEIGHT):
            program.notes.add(f"{scene}: drew {got[0]['width']}×{got[0]['height']}")


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--shell", required=True, help="the shell's executable")
    p.add_argument("--probe", required=True, help="velquinor_drawing_probe")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--warm-up", type=int, default=1, help="unmeasured runs of each program and scene first")
    p.add_argument("--seconds", type=int, default=4, help="length of each run")
    p.add_argument("--no-chromium", action="store_true", help="leave Chromium out even when installed")
    args = p.parse_args()
    if "VELQUINOR_SANDBOX_PKI" not in os.environ:
        p.error("runs inside tests/e2e/sandbox.py")

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        portal = Portal(os.environ["VELQUINOR_SANDBOX_PKI"], os.environ["VELQUINOR_APP_HOST"],
                        os.environ["VELQUINOR_ROOT_HOST"]).start()
        desktop = Desktop(work / "desktop", WIDTH, HEIGHT).start()
        host = SniHost(desktop, work)

        def env(name: str, extra: dict[str, str] | None = None) -> dict[str, str]:
            # Each program keeps one user folder across its runs.
            return {**desktop.env, **make_user(work / name).env(), "LANG": "C.UTF-8", **(extra or {})}

        probe = str(Path(args.probe).resolve())
        programs = [Program("shell", [str(Path(args.shell).resolve())], env("shell"))]
        programs += [Program(name, [probe, "{url}"], env(name.replace(" ", "-"), extra))
                     for name, extra in PATHS.items()]
        if CHROMIUM.exists() and not args.no_chromium:
            home = Path(env("chromium")["HOME"])
            programs.append(Program("chromium", chromium_app(
                "{url}", home / "chromium",
                # No bar warning of the flags, which would take 56 px of the page's height.
                "--test-type",
                # WebGL on its software GL, as the engine has Mesa's.
                "--enable-unsafe-swiftshader"), env("chromium")))
        try:
            for i in range(args.warm_up + args.runs):
                for scene in SCENES:
                    for prog in programs:
                        one_run(prog, scene, args.seconds, portal, work, keep=i >= args.warm_up)
        finally:
            host.stop()
            desktop.stop()
            portal.stop()
        # The shell picks its path itself and says so in its log when it is the CPU's.
        shell_path = "CPU path" if CPU_PATH_LINE in make_user(work / "shell").log.text() else "engine default"

    return report(programs, args.runs, args.seconds, shell_path)


def report(programs: list[Program], runs: int, seconds: int, shell_path: str) -> int:
    medians = {(prog.name, scene): statistics.median(prog.fps[scene])
               for prog in programs for scene in SCENES if prog.fps.get(scene)}
    shell, others = programs[0], programs[1:]
    print(f"frames per second of the game page, median of {runs} alternating runs of {seconds} s, "
          f"{WIDTH}×{HEIGHT}:")
    print(f"  {'scene':7s}" + "".join(f"{prog.name:>16s}" for prog in programs)
          + "".join(f"{'shell/' + prog.name:>22s}" for prog in others))
    for scene in SCENES:
        cells = [f"{medians[(prog.name, scene)]:16.1f}" if (prog.name, scene) in medians else f"{'-':>16s}"
                 for prog in programs]
        ratios = []
        for prog in others:
            mine, theirs = medians.get((shell.name, scene)), medians.get((prog.name, scene))
            ratios.append(f"{mine / theirs:22.2f}" if mine is not None and theirs else f"{'-':>22s}")
        print(f"  {scene:7s}" + "".join(cells) + "".join(ratios))
    print(f"  the shell drew on the {shell_path}")
    for prog in programs:
        for scene in SCENES:
            if prog.fps.get(scene):
                print(f"  {prog.name} {scene} runs: {', '.join(f'{v:.1f}' for v in prog.fps[scene])}")
    for prog in programs:
        for note in sorted(prog.notes):
            print(f"note: {prog.name}: {note}", file=sys.stderr)
    # Every WebKit contender draws every scene; Chromium may lack one.
    missing = [f"{scene} ({prog.name})" for prog in programs if prog.name != "chromium" for scene in SCENES
               if not prog.fps.get(scene)]
    if missing:
        print(f"no frame rate for: {', '.join(missing)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
