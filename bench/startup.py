#!/usr/bin/python3
"""Start-up time and memory of the shell against the floor: a bare WebKitGTK
window showing the same boot page (startup_floor/floor.cpp), on the engine's
default drawing path, on the CPU drawing path the shell takes where there
is no GPU (the same environment switches), and on that path with the web
process in the engine's sandbox as the shell runs it; and Chromium's --app
window on it when /usr/bin/chromium is installed.

For each program, N runs after a warm-up, alternating between the programs
(each round starts with the next program, so that none always runs first):
the time from spawning the process until the boot page's first /api/ping
request reaches the test portal, and the PSS summed over the process and all
its descendants at that moment (the portal holds the probe's answer while it
is measured). Each program keeps one user folder across its runs, as a player
starting the game again does. Prints the medians, the ratios against the
floor (for PSS also without the shared frame buffers, which swing between
readings), the same ratios taken round by round with a 95 % interval (a
bootstrap over the rounds: an interval that holds 1.00 is a difference these
runs cannot tell from none), each process's PSS, and the shell's start-up
moments from its log.

Runs inside the end-to-end sandbox, on a private Xvfb desktop with a session
bus and a StatusNotifierItem host:

  tests/e2e/sandbox.py --keep "$PWD/build" -- /usr/bin/python3 bench/startup.py \\
      --shell build/src/velquinor --floor build/bench/velquinor_startup_floor \\
      --page build/generated/content [--runs 7] [--warm-up 1] [--baseline OTHER_BUILD/src/velquinor]"""

from __future__ import annotations

import argparse
import os
import random
import re
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent / "demo" / "portal"))

from conftest import User, make_user  # noqa: E402
from drawing import CHROMIUM, PATHS, chromium_app  # noqa: E402  the drawing paths' switches, Chromium's window
from desktop import Desktop, Process  # noqa: E402
from server import Portal  # noqa: E402
from tray_support import SniHost  # noqa: E402

MOMENTS = re.compile(r"start-up moments, ms after the first \((?P<first>[^)]*?) at (?P<at>[0-9.]+) ms "
                     r"on the monotonic clock\):(?P<rest>.*)$")
HOLD_PROBE_S = 4.0
DETAIL = False
EXTRA_ENV: dict[str, str] = {}
DETAIL_TOP = 40


# -- the process tree -----------------------------------------------------------

def children_table() -> dict[int, list[int]]:
    table: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table.setdefault(ppid, []).append(int(entry))
    return table


def tree(root: int) -> list[int]:
    table = children_table()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(table.get(pid, []))
    return out


def comm(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


@dataclass
class TreePss:
    total: int  # KiB, summed over the process tree
    frames: int  # KiB of that in shared frame buffers
    parts: list[tuple[str, int]]  # by process name, largest first
    maps: dict[str, dict[str, int]]  # by process, by mapping
    unread: list[str]  # processes that could not be read


def tree_pss(root: int) -> TreePss:
    """The tree's PSS, each process's memory read once so that its parts add up."""
    out = TreePss(0, 0, [], {}, [])
    parts: dict[str, int] = {}
    for pid in tree(root):
        maps = mappings_kib(pid)
        if maps is None:
            out.unread.append(f"{comm(pid)}[{pid}]")
            continue
        kib = sum(maps.values())
        out.total += kib
        out.frames += sum(k for name, k in maps.items() if is_frame_buffer(name))
        out.maps[f"{comm(pid)}[{pid}]"] = maps
        parts[comm(pid)] = parts.get(comm(pid), 0) + kib
    out.parts = sorted(parts.items(), key=lambda kv: -kv[1])
    return out


def is_frame_buffer(name: str) -> bool:
    """Shared memory the web process draws into and the window reads from."""
    # smaps names them "/SYSV00000000" (the X server's shared images) and
    # "/memfd:..." (the engine's own), each followed by "(deleted)".
    return name.lstrip("/").startswith(("SYSV", "memfd:"))


def mappings_kib(pid: int) -> dict[str, int] | None:
    """PSS in KiB by mapping name (file, [heap], [anon], ...); None when unreadable."""
    out: dict[str, int] = {}
    name = "?"
    try:
        text = Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return None
    for line in text.splitlines():
        head = line.split()
        if head and re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
            name = head[5] if len(head) > 5 else "[anon]"
        elif line.startswith("Pss:"):
            out[name] = out.get(name, 0) + int(head[1])
    return out


def cpu_ms(pid: int) -> float:
    """User and system time the process and its threads have used so far."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def wait_gone(pids: list[int], timeout: float = 15) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not any(Path(f"/proc/{p}").exists() for p in pids):
            return
        time.sleep(0.05)


# -- the programs ---------------------------------------------------------------

@dataclass
class Program:
    name: str
    argv: list[str]
    user: User
    times_ms: list[float] = field(default_factory=list)
    pss_kib: list[int] = field(default_factory=list)
    frames_kib: list[int] = field(default_factory=list)  # of that, shared frame buffers
    parts: list[list[tuple[str, int]]] = field(default_factory=list)
    moments: list[dict[str, float]] = field(default_factory=list)
    log: Path | None = None
    detail: dict[str, dict[str, int]] = field(default_factory=dict)
    env: dict[str, str] = field(default_factory=dict)  # this program's own switches


def one_run(program: Program, desktop: Desktop, portal: Portal, work: Path, keep: bool) -> None:
    portal.clear()
    portal.route("/api/ping", delay=HOLD_PROBE_S)
    env = {**desktop.env, **program.user.env(), "LANG": "C.UTF-8", **program.env, **EXTRA_ENV}
    out = open(work / f"{program.name}.out", "ab")
    t0 = time.monotonic()
    proc = Process(program.argv, env=env, cwd=str(work), stdout=out, stderr=out)
    try:
        found = portal.wait_for_requests("/api/ping", 1, timeout=120)
        if not found:
            raise SystemExit(f"{program.name}: no /api/ping within 120 s (output in {work / program.name}.out)")
        reached = found[0].time
        pss = tree_pss(proc.pid)
        pids = tree(proc.pid)
        if keep and DETAIL:
            program.detail = pss.maps
            for pid in pids:
                print(f"  {program.name} {comm(pid)}[{pid}]: processor time {cpu_ms(pid):.0f} ms")
    finally:
        proc.stop()
    wait_gone(pids)
    if pss.unread:
        print(f"  note: {program.name}: PSS not readable for {', '.join(pss.unread)}", file=sys.stderr)
    if not keep:
        return
    program.times_ms.append((reached - t0) * 1000)
    program.pss_kib.append(pss.total)
    program.frames_kib.append(pss.frames)
    program.parts.append(pss.parts)
    if program.log:
        program.moments.append(read_moments(program.log, t0))
    else:
        program.moments.append(read_floor_moments(work / f"{program.name}.out", t0))


def read_moments(log: Path, t0: float) -> dict[str, float]:
    """The shell's last start-up moments, in ms after the spawn."""
    try:
        lines = log.read_text(errors="replace").splitlines()
    except OSError:
        return {}
    for line in reversed(lines):
        m = MOMENTS.search(line)
        if not m:
            continue
        first_at = float(m["at"]) - t0 * 1000
        moments = {m["first"]: first_at}
        for item in m["rest"].split(";"):
            name, _, value = item.strip().rpartition("=")
            if name:
                moments[name] = first_at + float(value)
        return moments
    return {}


def read_floor_moments(out: Path, t0: float) -> dict[str, float]:
    """The floor's moments of its last run, in ms after the spawn."""
    moments: dict[str, float] = {}
    try:
        text = out.read_text(errors="replace")
    except OSError:
        return moments
    for m in re.finditer(r"^floor moment (.+) at ([0-9.]+) ms$", text, re.M):
        if m[1] == "main":
            moments = {}
        moments.setdefault(m[1], float(m[2]) - t0 * 1000)
    return moments


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--shell", required=True, help="the shell's executable")
    p.add_argument("--floor", required=True, help="velquinor_startup_floor")
    p.add_argument("--page", required=True, help="folder with the staged boot page (build/generated/content)")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--warm-up", type=int, default=1, help="untimed runs of each program first")
    p.add_argument("--baseline", help="another build of the shell to measure beside it (before and after)")
    p.add_argument("--no-chromium", action="store_true", help="leave Chromium out even when installed")
    p.add_argument("--no-tray-host", action="store_true", help="run without a StatusNotifierItem host")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="set an environment variable for every program (repeatable), to measure an engine switch")
    p.add_argument("--detail", action="store_true",
                   help="also print each process's largest mappings by PSS in the last run")
    args = p.parse_args()
    global DETAIL, EXTRA_ENV
    DETAIL = args.detail
    EXTRA_ENV = dict(item.split("=", 1) for item in args.env)
    if "VELQUINOR_SANDBOX_PKI" not in os.environ:
        p.error("runs inside tests/e2e/sandbox.py")
    page = Path(args.page).resolve()
    if not (page / "index.html").is_file():
        p.error(f"no index.html in {page}")

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        portal = Portal(os.environ["VELQUINOR_SANDBOX_PKI"], os.environ["VELQUINOR_APP_HOST"],
                        os.environ["VELQUINOR_ROOT_HOST"]).start()
        desktop = Desktop(work / "desktop").start()
        host = None if args.no_tray_host else SniHost(desktop, work)
        programs = []
        shell_user = make_user(work / "shell")
        shell = Program("shell", [str(Path(args.shell).resolve())], shell_user)
        shell.log = shell_user.data_dir / "logs" / "Velquinor.log"
        programs.append(shell)
        if args.baseline:
            base_user = make_user(work / "baseline")
            base = Program("baseline", [str(Path(args.baseline).resolve())], base_user)
            base.log = base_user.data_dir / "logs" / "Velquinor.log"
            programs.append(base)
        programs.append(Program("floor", [str(Path(args.floor).resolve()), str(page)], make_user(work / "floor")))
        # The fair floor where the shell draws with the CPU: the same switches.
        programs.append(Program("floor-cpu", [str(Path(args.floor).resolve()), str(page)],
                                make_user(work / "floor-cpu"), env=dict(PATHS["CPU path"])))
        # The fairest floor: the same switches, and the engine's sandbox
        # around the web process, which the shell turns on where the system
        # allows it and the engine leaves off by default.
        programs.append(Program("floor-cpu-sandboxed", [str(Path(args.floor).resolve()), "--sandbox", str(page)],
                                make_user(work / "floor-cpu-sandboxed"), env=dict(PATHS["CPU path"])))
        if CHROMIUM.exists() and not args.no_chromium:
            cu = make_user(work / "chromium")
            programs.append(Program("chromium", chromium_app(f"file://{page}/index.html", cu.home / "chromium"), cu))
        try:
            for i in range(args.warm_up + args.runs):
                for k in range(len(programs)):
                    prog = programs[(i + k) % len(programs)]
                    one_run(prog, desktop, portal, work, keep=i >= args.warm_up)
        finally:
            if host:
                host.stop()
            desktop.stop()
            portal.stop()

    report(programs, args.runs)
    return 0


def paired(ours: list[float], theirs: list[float], draws: int = 2000) -> tuple[float, float, float]:
    """The median of the round-by-round ratios, and a 95 % bootstrap interval of it."""
    ratios = [a / b for a, b in zip(ours, theirs)]
    pick = random.Random(1)
    medians = sorted(statistics.median(pick.choices(ratios, k=len(ratios))) for _ in range(draws))
    return statistics.median(ratios), medians[int(draws * 0.025)], medians[int(draws * 0.975) - 1]


def report(programs: list[Program], runs: int) -> None:
    def med(xs: list[float]) -> float:
        return statistics.median(xs)

    def by_round(ours: list[float], theirs: list[float], digits: int) -> str:
        mid, low, high = paired(ours, theirs)
        return f"{mid:.{digits}f} ({low:.{digits}f}–{high:.{digits}f})"

    print(f"start-up to the boot page's first /api/ping, and PSS of the process tree then "
          f"(median of {runs} alternating runs):")
    for prog in programs:
        print(f"  {prog.name:19s} {med(prog.times_ms):7.0f} ms  {med(prog.pss_kib) / 1024:7.1f} MiB   "
              f"(runs: {', '.join(f'{t:.0f}' for t in prog.times_ms)} ms; "
              f"{', '.join(f'{k / 1024:.0f}' for k in prog.pss_kib)} MiB)")
    floors = [p for p in programs if p.name.startswith("floor")]
    for prog in programs:
        if prog in floors:
            continue
        for floor in floors:
            print(f"  {prog.name}/{floor.name}: start-up {med(prog.times_ms) / med(floor.times_ms):.2f}, "
                  f"PSS {med(prog.pss_kib) / med(floor.pss_kib):.2f}")
    # The shared frame buffers the web process draws into and the window
    # reads come and go between two readings, by several MiB, in every
    # program alike: without them the comparison is steadier.
    steady = {prog.name: [t - f for t, f in zip(prog.pss_kib, prog.frames_kib)] for prog in programs}
    print("PSS without the shared frame buffers (median):")
    for prog in programs:
        print(f"  {prog.name:19s} {med(steady[prog.name]) / 1024:7.1f} MiB")
    for prog in programs:
        if prog in floors:
            continue
        for floor in floors:
            print(f"  {prog.name}/{floor.name}: PSS {med(steady[prog.name]) / med(steady[floor.name]):.3f}")
    print("round by round, median and 95 % interval:")
    for prog in programs:
        if prog in floors:
            continue
        for floor in floors:
            print(f"  {prog.name}/{floor.name}: start-up {by_round(prog.times_ms, floor.times_ms, 3)}, "
                  f"PSS {by_round(prog.pss_kib, floor.pss_kib, 3)}, "
                  f"without the frame buffers {by_round(steady[prog.name], steady[floor.name], 3)}")
    for prog in programs:
        if prog.parts:
            names = [name for name, _ in prog.parts[-1]]
            each = ", ".join(f"{name} {med([dict(run).get(name, 0) for run in prog.parts]) / 1024:.1f}"
                             for name in names)
            print(f"  {prog.name} PSS by process (MiB, median): {each}")
    for prog in programs:
        for proc, maps in prog.detail.items():
            top = sorted(maps.items(), key=lambda kv: -kv[1])[:DETAIL_TOP]
            print(f"  {prog.name} {proc}: " + ", ".join(f"{Path(n).name or n} {k / 1024:.1f}" for n, k in top))
    for prog in programs:
        names: list[str] = []
        for m in prog.moments:
            names += [n for n in m if n not in names]
        if not names:
            continue
        print(f"{prog.name} start-up moments, ms after spawn (median):")
        for name in sorted(names, key=lambda n: med([m[n] for m in prog.moments if n in m])):
            values = [m[name] for m in prog.moments if name in m]
            print(f"  {med(values):7.1f}  {name}")
        print(f"  {med(prog.times_ms):7.1f}  /api/ping at the portal")


if __name__ == "__main__":
    sys.exit(main())
