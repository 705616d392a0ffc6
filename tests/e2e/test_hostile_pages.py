"""What a hostile portal page (a script in the top-level page, or an ad in a
cross-origin frame) can do to the shell, and what the shell does about it.
Each case is a game page of its own in a fresh shell. Whatever the page
tries, the shell stays up and keeps its window on a page of the portal, its
memory stays within a flat bound, no log line is longer than the logger's
bound, and the start-up lines stay in the log file."""

from __future__ import annotations

import re
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import OWN_TARGET, Shell, User
from desktop import Desktop, wait_until
from hostile_support import (DEEP_CALLS, EIGHT_MIB_NAVIGATION, LARGE_CALLS, later, overlong_navigations,
                             reports)
from nav_support import Beacons, FakeBrowser, nav_lines, page, warn

TITLE = "Velquinor"
THIRD = "other.example.test"
SCHEME_REFUSED = "gezinme engellendi (şema dışarı verilmez): "
TOO_LONG = "gezinme engellendi, sistem tarayıcısına verilmedi (adres çok uzun): "
STRANDED = "oyun penceresi boş sayfada kaldı, açılış sayfası yeniden yükleniyor: "
# The logger's bound on a message, and what it adds when it cuts one.
MAX_MESSAGE_BYTES = 4096
MAX_LINE_BYTES = MAX_MESSAGE_BYTES + 200
# The shell's own memory may grow this much over the case, whatever the page does.
RSS_BOUND_MIB = 160

def frame(src: str, x: int = 200, y: int = 500, w: int = 600, h: int = 300) -> str:
    return (f'<iframe src="{src}" style="position:absolute;left:{x}px;top:{y}px;width:{w}px;'
            f'height:{h}px;border:0"></iframe>')


@dataclass(frozen=True)
class Hostile:
    """A game page that attacks once it has shown itself."""
    body: str                                                     # markup of the game page
    third: dict[str, str] = field(default_factory=dict)           # pages on the third-party host
    click: tuple[int, int] | None = None                          # a click of the player's, after the page shows
    settle: float = 6.0                                           # seconds the attack runs before the checks


ACL = "Command plugin:app|name not allowed by ACL"

CASES = {
    # A message nested 200 000 deep once overflowed the shell's stack.
    "bridge: messages nested far too deep": Hostile(later(DEEP_CALLS + 'report("after", await probe());')),
    # Big and unclosed messages, and a pile of calls with large arguments.
    "bridge: floods of large calls": Hostile(later(LARGE_CALLS + """
        report("after", {...(await probe()), during, refused: settled.filter(
          (e) => typeof e === "string" && e.startsWith("call refused")).length});"""), settle=10),
    # Off-site addresses with 4 MiB of query, ten a second, no click.
    "navigation: a flood of overlong refused addresses": Hostile(
        later(overlong_navigations(120) + 'report("after", {});'), settle=20),
    # One 8 MiB address once wiped the log, the refusal included.
    "navigation: one 8 MiB address": Hostile(later(EIGHT_MIB_NAVIGATION + 'report("after", {});')),
    # An ad's frame calls print().
    "frame: print()": Hostile(page("oyun", extra=frame(f"https://{THIRD}/printer")),
                              third={"/printer": "<!doctype html><body style='background:#fc0'>reklam"
                                                 "<script>setTimeout(() => print(), 500);"
                                                 "setTimeout(() => print(), 1500);</script>"}),
    # A capture listener of the page's own that stops every navigate event.
    "navigation: the page stops the navigate event": Hostile(
        "<script>navigation.addEventListener('navigate', e => e.stopImmediatePropagation(), {capture: true});"
        "</script>" + later("location.href = 'about:srcdoc'; report('after', {});")),
    # One click, eight off-site addresses from its handler.
    "navigation: one click, eight addresses": Hostile(page("oyun", onclick=[
        "for (let i = 0; i < 8; i++) setTimeout(() => { location.href = 'https://other.example.test/many-' + i; },"
        " 150 * i)"]), click=(480, 47)),
    # An ad's link to an empty page in the top frame.
    "frame: a link to about:blank with target _top": Hostile(
        page("oyun", extra=frame(f"https://{THIRD}/blank-top")),
        third={"/blank-top": "<!doctype html><body style='margin:0;background:#fc0'>"
                             "<a href='about:blank' target='_top' style='display:block;width:100vw;height:100vh'>x</a>"
                             "<script>onload = () => fetch('/frame-ready');</script>"},
        click=(500, 650)),
}


def body_of(case: Hostile) -> str:
    """The case's page, with the beacon that tells which page the window shows."""
    return case.body if "/beacon" in case.body else page("oyun", extra=case.body)


def rss_mib(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def visible_windows(desktop: Desktop) -> set[str]:
    return set(desktop.tool("xdotool", "search", "--onlyvisible", "--name", ".*").split())


@pytest.mark.parametrize("name", list(CASES))
def test_hostile_page(name: str, shell: Shell, desktop: Desktop, portal, user: User, sandbox: dict[str, str],
                      workdir: Path) -> None:
    case = CASES[name]
    app = sandbox["app_host"]
    browser = FakeBrowser(user, workdir / "browser-starts.jsonl").install()
    beacons = Beacons(portal)
    portal.route("/play", host=app, body=body_of(case))
    portal.route("/report", host=app, status=204)
    for path, body in case.third.items():
        portal.route(path, host=THIRD, body=body)
    portal.route("/frame-ready", host=THIRD, status=204)
    run = shell.start()
    window = desktop.wait_for_window(TITLE)
    first = beacons.current(timeout=90)
    startup_lines = [ln for ln in user.log.lines() if OWN_TARGET in ln]
    windows_before = visible_windows(desktop)
    rss_before = rss_mib(run.pid)
    if case.click:
        # A click meant for a frame waits for the frame's page (a busy machine loads it late).
        if "/frame-ready" in "".join(case.third.values()):
            wait_until("the frame's page", lambda: portal.requests("/frame-ready", host=THIRD), 60)
        desktop.click(*case.click)

    # The attack runs (a page that reports, until its report comes: on a busy
    # machine building its floods takes the page a while); the shell answers
    # and its memory stays flat meanwhile.
    peak = rss_before
    reports_back = "report(" in case.body
    start = time.monotonic()
    while (time.monotonic() < start + case.settle
           or (reports_back and not reports(portal, "after") and time.monotonic() < start + 180)):
        assert run.alive(), f"the shell ended ({run.process.poll()}): {run.stderr[-2000:]}"
        peak = max(peak, rss_mib(run.pid))
        time.sleep(0.25)
    assert run.alive(), f"the shell ended: {run.stderr[-2000:]}"
    print(f"{name}: shell RSS {rss_before:.0f} MiB before, peak {peak:.0f} MiB")
    assert peak - rss_before < RSS_BOUND_MIB, f"the shell grew from {rss_before:.0f} to {peak:.0f} MiB"

    # The window still shows a portal page, and the shell shows nothing else.
    shown = beacons.current(timeout=60)
    assert shown.href.startswith(f"https://{app}/"), shown
    new_windows = visible_windows(desktop) - windows_before
    assert not new_windows, f"a window appeared over the game: {[desktop.properties(w).get('WM_NAME') for w in new_windows]}"
    assert window in visible_windows(desktop)

    # No line of the log is longer than the bound, and the start-up is still there.
    lines = user.log.lines()
    assert max(len(ln.encode()) for ln in lines) <= MAX_LINE_BYTES
    assert all(ln in lines for ln in startup_lines), "start-up lines are gone from the log"

    after = reports(portal, "after")
    if name.startswith("bridge"):
        assert after, "the page's last report never came"
        assert after[0]["outcome"] == {"error": ACL}, after[0]
        assert after[0]["ms"] < 3000, f"a trivial call took {after[0]['ms']:.0f} ms"
        if "during" in after[0]:
            assert after[0]["during"]["outcome"]["error"] in (ACL, "call refused: too many calls of this page "
                                                                   "are waiting for an answer")
            assert after[0]["refused"] > 0
    elif name == "navigation: a flood of overlong refused addresses":
        wait_until("the flood's end", lambda: reports(portal, "after"), 60)
        # Standard output has every line; the file keeps the newest within its
        # limit. The shell logs every navigation that reaches it: the last one
        # always does, and on a busy machine the engine drops some earlier
        # ones that a later one overtook before they started.
        def refused() -> list[int]:
            line = re.escape(TOO_LONG) + r"https://other\.example\.test/long-(\d+)\?"
            return [int(m.group(1)) for m in re.finditer(line, run.stdout)]
        try:
            wait_until("the last refusal", lambda: 120 in refused(), 60)
        except TimeoutError:
            pytest.fail(f"the last address was not refused; refused: {refused()}")
        numbers = refused()
        print(f"{len(numbers)} of 120 addresses reached the shell")
        assert numbers == sorted(set(numbers)), "a refusal was logged twice or out of order"
        refusals = [ln for ln in run.stdout.splitlines() if TOO_LONG in ln]
        assert len(refusals) == len(numbers)
        assert all(len(ln.encode()) <= MAX_LINE_BYTES for ln in refusals)
        assert browser.starts() == []
    elif name == "navigation: one 8 MiB address":
        line = user.log.wait_for(re.escape(TOO_LONG) + "https://other.example.test/eight")
        assert "yyyy" in line and len(line.encode()) <= MAX_LINE_BYTES
        assert browser.starts() == []
    elif name == "navigation: the page stops the navigate event":
        user.log.wait_for(re.escape(SCHEME_REFUSED) + "about:srcdoc")
        beacons.assert_stays(shown)
        assert shown.page == first.page, "the page was left"
    elif name == "navigation: one click, eight addresses":
        browser.wait_for(1)
        time.sleep(3)
        assert browser.urls() == ["https://other.example.test/many-0"]
        assert len([ln for ln in nav_lines(user.log) if "/many-" in ln]) == 8
    elif name == "frame: a link to about:blank with target _top":
        user.log.wait_for(re.escape(STRANDED) + "about:blank$")
        back = beacons.wait_for_other(first.page, timeout=60)
        assert back.href == f"https://{app}/play"
        assert len([ln for ln in user.log.lines() if STRANDED in ln]) == 1
