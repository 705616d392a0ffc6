#!/usr/bin/python3
"""Soak run of the shell built with AddressSanitizer and UndefinedBehaviorSanitizer:
2000 navigations (allowed ones and refused ones, mixed), 20 page reloads and
200 tray hide/Open cycles, then checks that no sanitizer report was written and
that the shell's own RSS after the run is within 10 % of its RSS after the
first 100 operations. Then a hostile page floods the shell (bridge messages
nested far too deep, oversized calls and piles of them, 60 off-site addresses
of 4 MiB, one of 8 MiB); its peak RSS before and during that phase is
reported, and the shell must come through it alive and answering. The web
engine's processes are measured apart and only reported. A benchmark, not a
test: it takes minutes.

Build the sanitized shell first (tests/sanitize/run.cmake makes build/sanitize;
`cmake --build build/sanitize --target velquinor` after one configure), then,
inside the end-to-end sandbox:

  tests/e2e/sandbox.py --keep "$PWD/build" -- /usr/bin/python3 bench/soak.py \\
      --shell build/sanitize/src/velquinor [--navigations 2000] [--reloads 20] [--tray-cycles 200] \\
      [--no-hostile]

Prints the operation counts, the RSS figures and the reports found; ends with
status 1 when a report was written or the shell's RSS grew by more than 10 %."""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent / "demo" / "portal"))

from conftest import Shell, make_user  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402
from hostile_support import (DEEP_CALLS, EIGHT_MIB_NAVIGATION, LARGE_CALLS, later,  # noqa: E402
                             overlong_navigations)
from hostile_support import reports as page_reports  # noqa: E402
from server import Portal  # noqa: E402
from tray_support import SniHost, is_viewable  # noqa: E402

from startup import comm, tree  # noqa: E402

UBSAN_SUPPRESSIONS = HERE.parent / "tests" / "sanitize" / "ubsan.supp"

# Where a soak page sends the window after its own step: off-site and
# non-network addresses the shell refuses (each one refused navigation).
REFUSED = ["https://{third}/soak-away?i={i}", "http://{third}/plain?i={i}", "mailto:soak{i}@example.test",
           "data:text/html,<p>{i}</p>", "about:soak{i}", "https://{app}.{third}/lookalike?i={i}"]

PAGE = """<!doctype html><meta charset="utf-8"><title>soak {i}</title>
<body style="background:#00a040"><p>soak step {i}</p><script>
const refused = {refused!r};
setTimeout(() => {{
  if (refused) {{ try {{ location.href = refused; }} catch (e) {{}} }}
  setTimeout(() => {{ location.href = {next!r}; }}, refused ? 60 : 0);
}}, 20);
</script>"""

# After its reloads the page asks /next where to go, four times a second.
RELOAD_PAGE = """<!doctype html><meta charset="utf-8"><title>reload</title><script>
const n = Number(sessionStorage.getItem("reloads") || "0");
if (n < {reloads}) {{ sessionStorage.setItem("reloads", String(n + 1)); setTimeout(() => location.reload(), 50); }}
else setInterval(() => fetch("/next", {{cache: "no-store"}}).then((r) => r.text())
                         .then((t) => {{ if (t) location.href = t; }}).catch(() => {{}}), 250);
</script>"""

HOSTILE_PAGE = ("<!doctype html><meta charset='utf-8'><title>hostile</title><body style='background:#a00'>"
                + later("".join("{" + attack + "}" for attack in
                                (DEEP_CALLS, LARGE_CALLS, overlong_navigations(60), EIGHT_MIB_NAVIGATION))
                        + 'report("hostile", await probe());', ms=500))


def status_kib(pid: int, field: str) -> int:
    """A size from /proc/PID/status (VmRSS, VmHWM, ...), in KiB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def rss_kib(pid: int) -> int:
    return status_kib(pid, "VmRSS")


def peak_rss_kib(pid: int) -> int:
    """The process's high-water mark of RSS so far."""
    return status_kib(pid, "VmHWM")


def web_rss_kib(pid: int) -> int:
    return sum(rss_kib(p) for p in tree(pid) if p != pid and comm(p).startswith("WebKit"))


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--shell", required=True, help="the sanitized shell (build/sanitize/src/velquinor)")
    p.add_argument("--navigations", type=int, default=2000)
    p.add_argument("--reloads", type=int, default=20)
    p.add_argument("--tray-cycles", type=int, default=200)
    p.add_argument("--quarantine-mb", type=int, default=16,
                   help="AddressSanitizer's quarantine of freed memory, in MiB")
    p.add_argument("--no-hostile", action="store_true", help="leave out the hostile-page phase")
    p.add_argument("--artifacts", default="soak-artifacts",
                   help="folder that receives the shell's output, log and sanitizer reports")
    args = p.parse_args()
    if "VELQUINOR_SANDBOX_PKI" not in os.environ:
        p.error("runs inside tests/e2e/sandbox.py")
    app, third = os.environ["VELQUINOR_APP_HOST"], "other.example.test"

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        reports = work / "reports"
        reports.mkdir()
        # AddressSanitizer holds freed blocks back (256 MiB of them by default)
        # to catch late uses; a smaller hold keeps that from looking like growth.
        env = {"ASAN_OPTIONS": f"halt_on_error=1:abort_on_error=1:detect_leaks=0:log_path={reports}/asan:"
                               f"quarantine_size_mb={args.quarantine_mb}",
               "UBSAN_OPTIONS": f"halt_on_error=1:print_stacktrace=1:log_path={reports}/ubsan:"
                                f"suppressions={UBSAN_SUPPRESSIONS}"}
        portal = Portal(os.environ["VELQUINOR_SANDBOX_PKI"], app, os.environ["VELQUINOR_ROOT_HOST"]).start()
        desktop = Desktop(work / "desktop").start()
        host = SniHost(desktop, work)
        user = make_user(work)
        shell = Shell(Path(args.shell).resolve(), desktop, user, work)

        # Every soak page is one allowed navigation; every other one also
        # tries a refused one first. The last goes to the reload page.
        pages = (args.navigations * 2 + 2) // 3
        refused_total = args.navigations - pages
        for i in reversed(range(pages)):  # the rule added last answers first
            refused = ""
            if i % 2 == 1 and (i // 2) < refused_total:
                refused = REFUSED[(i // 2) % len(REFUSED)].format(third=third, app=app, i=i)
            nxt = f"https://{app}/soak?i={i + 1}" if i + 1 < pages else f"https://{app}/reload"
            portal.route("/soak", host=app, body=PAGE.format(i=i, refused=refused, next=nxt), times=1)
        portal.route("/play", host=app, redirect=f"https://{app}/soak?i=0")
        portal.route("/reload", host=app, body=RELOAD_PAGE.format(reloads=args.reloads))
        portal.route("/next", host=app, status=204)
        portal.route("/report", host=app, status=204)
        portal.route("/hostile", host=app, body=HOSTILE_PAGE)

        started = time.monotonic()
        run = shell.start(env=env)
        ops = 0
        rss_100 = web_100 = rss_end = web_end = 0
        peak_before = peak_hostile = rss_after_hostile = 0
        hostile: object = None
        alive, error = False, ""
        try:
            # The boot page probes the portal and goes to /play, which sends it to the soak pages.
            first = 100 * 2 // 3  # pages of the first 100 operations
            portal.wait_for_requests("/soak", first + 1, timeout=600, host=app)
            rss_100, web_100 = rss_kib(run.pid), web_rss_kib(run.pid)
            print(f"after 100 operations: shell RSS {rss_100 / 1024:.1f} MiB", flush=True)
            for done in range(first + 200, pages + 200, 200):
                portal.wait_for_requests("/soak", min(done, pages), timeout=3600, host=app)
                print(f"  {min(done, pages)} of {pages} pages, {time.monotonic() - started:.0f} s", flush=True)
            portal.wait_for_requests("/reload", args.reloads + 1, timeout=600, host=app)
            ops = args.navigations + args.reloads
            window = wait_until("the main window", lambda: next(
                (w for w in desktop.find_windows("Velquinor") if desktop.geometry(w).width > 200), None), 60)
            item = host.item(host.registrations(1)[0])
            for _ in range(args.tray_cycles):
                desktop.tool("xdotool", "windowactivate", "--sync", window)
                desktop.key("alt+F4")
                wait_until("hidden", lambda: not is_viewable(desktop, window), 20, interval=0.02)
                item.choose("Aç")
                wait_until("shown", lambda: is_viewable(desktop, window), 20, interval=0.02)
                ops += 1
            time.sleep(2)
            rss_end, web_end = rss_kib(run.pid), web_rss_kib(run.pid)
            peak_before = peak_rss_kib(run.pid)
            if not args.no_hostile:
                portal.route("/next", host=app, body=f"https://{app}/hostile", times=1)
                # The peak is sampled: the kernel's high-water mark holds the run before too.
                deadline = time.monotonic() + 300
                while not page_reports(portal, "hostile") and time.monotonic() < deadline and run.alive():
                    peak_hostile = max(peak_hostile, rss_kib(run.pid))
                    time.sleep(0.1)
                hostile = next(iter(page_reports(portal, "hostile")), None)
                if hostile is None:
                    raise TimeoutError("the hostile page never reported")
                time.sleep(2)
                rss_after_hostile = rss_kib(run.pid)
                ops += 1
        except Exception as e:  # noqa: BLE001 - reported below with what the shell left
            error = f"{type(e).__name__}: {e}"
        finally:
            alive = run.alive()
            if alive and not rss_end:
                rss_end, web_end = rss_kib(run.pid), web_rss_kib(run.pid)
            shell.stop_all()
            host.stop()
            desktop.stop()
            portal.stop()
        found = sorted(reports.iterdir())
        artifacts = Path(args.artifacts).resolve()
        shutil.rmtree(artifacts, ignore_errors=True)
        artifacts.mkdir(parents=True)
        for f in [*found, run.out_path, run.err_path, user.log.path]:
            if f.exists():
                shutil.copy(f, artifacts / f.name)
        # Standard output has every line; the log file only its last 40000 bytes.
        refused_lines = sum(1 for ln in run.stdout.splitlines() if "gezinme engellendi" in ln)

        print(f"soak: {ops} operations in {time.monotonic() - started:.0f} s: {args.navigations} navigations "
              f"({pages} allowed pages, {refused_total} refused; {refused_lines} refusal lines logged), "
              f"{args.reloads} reloads, {args.tray_cycles} tray hide/Open cycles")
        if error:
            print(f"  stopped after {ops} operations: {error}")
        print(f"  shell RSS: {rss_100 / 1024:.1f} MiB after the first 100 operations, "
              f"{rss_end / 1024:.1f} MiB after the tray cycles ({(rss_end / max(rss_100, 1) - 1) * 100:+.1f} %)")
        print(f"  web engine processes' RSS: {web_100 / 1024:.1f} MiB after 100, {web_end / 1024:.1f} MiB after the run")
        if not args.no_hostile:
            print(f"  hostile phase: shell peak RSS {peak_before / 1024:.1f} MiB before it (high-water mark of the "
                  f"run so far), {peak_hostile / 1024:.1f} MiB sampled during it, {rss_after_hostile / 1024:.1f} MiB "
                  f"after it; a trivial call then: {hostile}")
        for report in found:
            print(f"  sanitizer report {report.name}:\n{report.read_text(errors='replace')}")
        print(f"  output, log and reports kept in {artifacts}")
        ok = alive and not error and not found and rss_end <= rss_100 * 1.10
        if not args.no_hostile:
            ok = ok and isinstance(hostile, dict) and hostile.get("ms", 1e9) < 3000
        print("  result: " + ("pass" if ok else "FAIL") + ("" if alive else " (the shell ended)")
              + (f"; {len(found)} sanitizer report(s)" if found else "; no sanitizer report"))
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
