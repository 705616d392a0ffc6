"""What a portal page can do to leave the game window, and what the window does
about it. Every top-level navigation the rule refuses is stopped before any
request for it leaves the shell (the portal's request log never shows the outside
address loaded as a document), the window keeps the game page, and the refusal is
logged and handed out exactly once. Navigations inside embedded frames are the
engine's own: they load in their frame with no line and no hand-off. The shell
downloads nothing, and a page cannot flood the desktop with browser windows.

One shell serves every case of a table: each case is a portal page of its own
(made with `page()`, so it reports which page the window shows) that the window
is sent to before the case starts."""

from __future__ import annotations

import base64
import re
import shutil
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import Shell, User, make_user
from desktop import Desktop, wait_until
from nav_support import (NOT_HANDED_OUT, TO_BROWSER, Beacons, FakeBrowser, Shown, cell_centre, nav_lines, page,
                         warn)
from server import Portal

TITLE = "Velquinor"
THIRD = "other.example.test"
WITHHELD = "gezinme engellendi, sistem tarayıcısına verilmedi (çok sık): "
DOWNLOAD = "indirme engellendi: "
MARKER = b"VELQUINOR-DOWNLOAD-MARKER-7f3a"


def later(js: str, ms: int = 800) -> str:
    """A page script that runs `js` once the page has reported itself."""
    return f"<script>setTimeout(() => {{ {js} }}, {ms});</script>"


def frame(src: str, x: int, y: int, w: int = 600, h: int = 300, name: str = "") -> str:
    return (f'<iframe src="{src}" name="{name}" style="position:absolute;left:{x}px;top:{y}px;width:{w}px;'
            f'height:{h}px;border:0"></iframe>')


def big_link(href: str, target: str = "") -> str:
    """A frame page that is one big link (clicked anywhere in the frame)."""
    t = f' target="{target}"' if target else ""
    return ("<!doctype html><body style='margin:0;background:#fc0'>"
            f"<a href='{href}'{t} style='display:block;width:100vw;height:100vh;font:20px monospace'>{href}</a>")


# ================================================================ refused in the main frame

@dataclass(frozen=True)
class Refused:
    """A page that, once shown, sends the main frame to `away` (a path on the third-party host)."""
    body: str                       # page markup; {away} is the full outside URL
    away: str                       # path on THIRD, unique to the case
    logged: str = ""                # the URL as logged and handed out ("" = the outside URL)
    routes: dict[str, str] = field(default_factory=dict)   # portal path -> redirect target ({away} filled)
    click: tuple[int, int] | None = None                     # a click that starts it, after the page shows
    frame_requests: int = 0         # requests an embedded frame legitimately makes for `away`


FRAME_X, FRAME_Y = 200, 500

REFUSED = {
    "script location.href": Refused(later("location.href = '{away}'"), "/away-href"),
    "script location.replace": Refused(later("location.replace('{away}')"), "/away-replace"),
    "form submit() GET": Refused(
        '<form id="f" method="get" action="{away}"><input name="q" value="1"></form>'
        + later("document.getElementById('f').submit()"), "/away-form-get", logged="{away}?q=1"),
    "form submit() POST": Refused(
        '<form id="f" method="post" action="{away}"><input name="gizli" value="kart"></form>'
        + later("document.getElementById('f').submit()"), "/away-form-post"),
    "meta refresh": Refused('<meta http-equiv="refresh" content="1;url={away}">', "/away-meta"),
    "server redirect at the first hop": Refused(
        later("location.href = '/hop1'"), "/away-hop1", routes={"/hop1": "{away}"}),
    "server redirect at the second hop": Refused(
        later("location.href = '/hop2'"), "/away-hop2", routes={"/hop2": "/hop2b", "/hop2b": "{away}"}),
    "target=_top link clicked in a cross-origin frame": Refused(
        frame(f"https://{THIRD}/frame-top", FRAME_X, FRAME_Y), "/away-top",
        click=(FRAME_X + 300, FRAME_Y + 150)),
    # The main frame's entry would once be pushed out of a list of pending
    # refusals by the frames' navigations; nothing of the kind decides now.
    "70 frames navigating while the main frame leaves": Refused(
        later("location.href = '{away}';"
              "for (let i = 0; i < 70; i++) { const f = document.createElement('iframe');"
              " f.src = i % 2 ? 'about:blank#' + i : 'data:text/html,' + i; document.body.appendChild(f); }"),
        "/away-evict"),
    "main frame and a frame going to the same address": Refused(
        later("const f = document.createElement('iframe'); f.src = '{away}';"
              "f.onload = () => { location.href = '{away}'; }; document.body.appendChild(f);"),
        "/away-same", frame_requests=1),
}

NOT_HANDED = {
    # case: (script run by the page, the URL logged); the URL may end in a random part
    "about:blank with a fragment": ("location.href = 'about:blank#x'", "about:blank#x"),
    "about:blank with a query": ("location.href = 'about:blank?x'", "about:blank?x"),
    "about:srcdoc": ("location.href = 'about:srcdoc'", "about:srcdoc"),
    "data": ("location.href = 'data:text/html,veri'", "data:text/html,veri"),
    "blob": ("location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'}))",
             "blob:https://{app}/"),
}


# ================================================================ left to embedded frames

FRAME_CASES = {
    # what the cross-origin frame does: (its page, the click in the frame or None, the path it loads)
    "link click": (big_link(f"https://{THIRD}/inner-link"), True, "/inner-link"),
    "form submit": ("<!doctype html><body style='margin:0;background:#fc0'>"
                    f"<form method='post' action='https://{THIRD}/inner-form'><input name='kart' value='4111'>"
                    "<button style='position:fixed;inset:0;width:100vw;height:100vh'>öde</button></form>",
                    True, "/inner-form"),
    "script navigation": ("<!doctype html><body style='background:#fc0'>"
                          + later(f"location.href = 'https://{THIRD}/inner-script'"), False, "/inner-script"),
}


# ================================================================ the shared window

@dataclass
class CaseWindow:
    desktop: Desktop
    shell: Shell
    user: User
    browser: FakeBrowser
    beacons: Beacons
    portal: Portal
    app: str

    def lines(self) -> list[str]:
        return nav_lines(self.user.log)

    def download_lines(self) -> list[str]:
        return [f"{m.group(4)} {m.group(3)} {m.group(5)}" for m in self.user.log.records()
                if m.group(5).startswith(DOWNLOAD)]

    def open(self, path: str, body: str) -> Shown:
        """Shows the portal page `body` at `path` in the window (sent there by the current page's script)."""
        self.portal.route(path, host=self.app, body=body)
        url = f"https://{self.app}{path}"
        try:
            current = self.beacons.current(timeout=5)
        except TimeoutError:
            # An earlier case lost the page: a new shell brings one back.
            self.shell.stop_all()
            self.shell.start()
            current = self.beacons.current(timeout=90)
        t = time.monotonic()
        self.beacons.command(url)
        return wait_until(f"{url} in the window",
                          lambda: next((s for s in self.beacons.since(t)
                                        if s.href == url and s.page != current.page), None), 30)

    def outside_documents(self, path: str) -> list[object]:
        """Requests for `path` on the third-party host that a top-level load would make."""
        return [r for r in self.portal.requests(path, host=THIRD)
                if r.headers.get("sec-fetch-dest", "document") == "document"]


@pytest.fixture(scope="class")
def window(request: pytest.FixtureRequest, binary: Path, sandbox: dict[str, str],
           tmp_path_factory: pytest.TempPathFactory) -> object:
    work = tmp_path_factory.mktemp("cases")
    failed_before = request.session.testsfailed
    portal = Portal(sandbox["pki"], sandbox["app_host"], sandbox["root_host"]).start()
    desktop = Desktop(work / "desktop")
    shell = None
    try:
        app = sandbox["app_host"]
        beacons = Beacons(portal)
        portal.route("/play", host=app, body=page("oyun"))
        portal.route("/frame-top", host=THIRD, body=big_link(f"https://{THIRD}/away-top", target="_top"))
        for path in ("/inner-link", "/inner-form", "/inner-script", "/away-same"):
            portal.route(path, host=THIRD, body="<!doctype html><body style='background:#0af'>iç sayfa")
        desktop.start()
        user = make_user(work)
        browser = FakeBrowser(user, work / "browser-starts.jsonl").install()
        shell = Shell(binary, desktop, user, work)
        shell.start()
        desktop.wait_for_window(TITLE)
        beacons.current(timeout=90)
        yield CaseWindow(desktop, shell, user, browser, beacons, portal, app)
    finally:
        if shell:
            shell.stop_all()
        desktop.stop()
        portal.stop()
        target = request.config.getoption("--artifacts")
        if target and request.session.testsfailed > failed_before:
            dest = Path(target) / "cases"
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(work, dest, symlinks=True, ignore_dangling_symlinks=True,
                            ignore=shutil.ignore_patterns("*.rgb", "cache", "browsing", "runtime"),
                            dirs_exist_ok=True)


@pytest.fixture
def screen_on_failure(request: pytest.FixtureRequest, window: CaseWindow) -> object:
    yield
    report = getattr(request.node, "report_call", None)
    if report is not None and report.failed:
        window.desktop.screenshot().save(re.sub(r"[^A-Za-z0-9]+", "-", request.node.name))


def slug(case: str) -> str:
    return "/case-" + re.sub(r"[^a-z0-9]+", "-", case.lower()).strip("-")


@pytest.mark.usefixtures("screen_on_failure")
class TestPageBehaviours:
    @pytest.mark.parametrize("case", REFUSED, ids=list(REFUSED))
    def test_refused_before_any_request_and_handed_out_once(self, window: CaseWindow, case: str) -> None:
        c = REFUSED[case]
        away = f"https://{THIRD}{c.away}"
        logged = (c.logged or "{away}").replace("{away}", away)
        # If the window showed the outside page, it would report itself; a frame's copy must not.
        window.portal.route(c.away, host=THIRD, body="<!doctype html><body style='background:#0af'>çerçeve"
                            if c.frame_requests else page("başka site"))
        for path, target in c.routes.items():
            window.portal.route(path, host=window.app, redirect=target.replace("{away}", away))
        # Refusals without a click are handed out at most once per 2 s: start apart from the last case's.
        time.sleep(2.1)
        lines, starts = window.lines(), window.browser.starts()
        shown = window.open(slug(case), page(case, extra=c.body.replace("{away}", away)))
        if c.click:
            time.sleep(1)   # the frame's page has loaded
            window.desktop.click(*c.click)
        wait_until("the warning line", lambda: len(window.lines()) > len(lines), 30)
        window.browser.wait_for(len(starts) + 1)
        window.beacons.assert_stays(shown, seconds=2.5)
        assert window.lines()[len(lines):] == [warn(TO_BROWSER + logged)]
        assert window.browser.starts()[len(starts):] == [[logged]]
        assert not window.outside_documents(c.away), "the refused page was requested"
        assert len(window.portal.requests(c.away, host=THIRD)) == c.frame_requests

    # The pace of hand-offs is for pages, not players: a portal's outbound link
    # that redirects off-site, clicked twice in a row, opens twice.
    def test_clicked_redirecting_link_goes_out_every_time(self, window: CaseWindow) -> None:
        away = f"https://{THIRD}/away-out"
        window.portal.route("/away-out", host=THIRD, body=page("başka site"))
        window.portal.route("/out", host=window.app, redirect=away)
        time.sleep(2.1)
        lines, starts = window.lines(), window.browser.starts()
        shown = window.open("/case-outbound-link", page("çıkış", ["/out"]))
        for n in (1, 2):
            window.desktop.click(*cell_centre(0))
            time.sleep(0.3)
        window.browser.wait_for(len(starts) + 2)
        window.beacons.assert_stays(shown, seconds=2)
        assert window.lines()[len(lines):] == [warn(TO_BROWSER + away)] * 2
        assert window.browser.starts()[len(starts):] == [[away], [away]]
        assert not window.outside_documents("/away-out")

    @pytest.mark.parametrize("case", NOT_HANDED, ids=list(NOT_HANDED))
    def test_main_frame_navigation_without_a_request_is_refused(self, window: CaseWindow, case: str) -> None:
        script, logged = NOT_HANDED[case]
        logged = logged.replace("{app}", window.app)
        lines, starts = window.lines(), window.browser.starts()
        shown = window.open(slug(case), page(case, extra=later(script)))
        wait_until("the warning line", lambda: len(window.lines()) > len(lines), 30)
        window.beacons.assert_stays(shown, seconds=2)
        added = window.lines()[len(lines):]
        assert len(added) == 1 and added[0].startswith(warn(NOT_HANDED_OUT + logged)), added
        assert window.browser.starts() == starts

    @pytest.mark.parametrize("case", FRAME_CASES, ids=list(FRAME_CASES))
    def test_cross_origin_frame_navigates_inside_itself(self, window: CaseWindow, case: str) -> None:
        frame_page, clicked, loads = FRAME_CASES[case]
        frame_path = slug("frame " + case)
        window.portal.route(frame_path, host=THIRD, body=frame_page)
        lines, starts = window.lines(), window.browser.starts()
        before = len(window.portal.requests(loads, host=THIRD))
        shown = window.open(slug("in frame " + case),
                            page(case, extra=frame(f"https://{THIRD}{frame_path}", FRAME_X, FRAME_Y)))
        if clicked:
            time.sleep(1)
            window.desktop.click(FRAME_X + 300, FRAME_Y + 150)
        got = window.portal.wait_for_requests(loads, before + 1, timeout=30, host=THIRD)
        assert len(got) == before + 1, f"the frame did not load {loads}"
        assert got[-1].headers.get("sec-fetch-dest") == "iframe"
        window.beacons.assert_stays(shown, seconds=2)
        assert window.lines() == lines
        assert window.browser.starts() == starts

    # Neither the content rules nor the main frame's script see an about:
    # navigation started from a cross-origin frame (on a click: the engine
    # refuses one without). It is refused once it shows in the window's address:
    # logged once, and the window goes back to the page it left.
    @pytest.mark.parametrize("target", ["about:blank#x", "about:srcdoc"])
    def test_about_address_from_a_cross_origin_frame_is_refused_late(self, window: CaseWindow,
                                                                     target: str) -> None:
        frame_path = slug("top frame " + target)
        window.portal.route(frame_path, host=THIRD, body=big_link(target, target="_top"))
        lines, starts = window.lines(), window.browser.starts()
        path = slug("late " + target)
        shown = window.open(path, page(target, extra=frame(f"https://{THIRD}{frame_path}", FRAME_X, FRAME_Y)))
        time.sleep(1)
        t = time.monotonic()
        window.desktop.click(FRAME_X + 300, FRAME_Y + 150)
        wait_until("the warning line", lambda: len(window.lines()) > len(lines), 30)
        back = wait_until("the case page back in the window",
                          lambda: next((s for s in window.beacons.since(t) if s.page != shown.page), None), 30)
        assert back.href == shown.href
        window.beacons.assert_stays(back, seconds=2)
        assert window.lines()[len(lines):] == [warn(NOT_HANDED_OUT + target)]
        assert window.browser.starts() == starts

    def test_downloads_are_cancelled_and_logged_once_each(self, window: CaseWindow) -> None:
        app = window.app
        attachment = {"Content-Type": "application/octet-stream",
                      "Content-Disposition": 'attachment; filename="oyun-kaydi.bin"'}
        window.portal.route("/dl-main", host=app, body=MARKER * 1000, headers=attachment)
        window.portal.route("/dl-frame", host=THIRD, body=MARKER * 1000, headers=attachment)
        data_url = "data:application/octet-stream;base64," + base64.b64encode(MARKER).decode()
        # One after the other: a download started by the main frame replaces one it has pending.
        script = (f"location.href = '/dl-main';"
                  f"setTimeout(() => {{ const f = document.createElement('iframe'); f.src = 'https://{THIRD}/dl-frame';"
                  "document.body.appendChild(f); }, 1500);"
                  f"setTimeout(() => {{ const a = document.createElement('a'); a.href = '{data_url}';"
                  "a.download = 'kayit.bin'; document.body.appendChild(a); a.click(); }, 3000);")
        lines, downloads, starts = window.lines(), window.download_lines(), window.browser.starts()
        shown = window.open("/case-downloads", page("indirmeler", extra=later(script)))
        expected = sorted(warn(DOWNLOAD + u) for u in
                          (f"https://{app}/dl-main", f"https://{THIRD}/dl-frame", data_url))
        wait_until("three download lines", lambda: len(window.download_lines()) >= len(downloads) + 3, 30)
        window.beacons.assert_stays(shown, seconds=2)
        assert sorted(window.download_lines()[len(downloads):]) == expected
        assert window.lines() == lines and window.browser.starts() == starts
        written = [p for p in window.user.home.rglob("*") if p.is_file() and not p.is_symlink()
                   and p.stat().st_size < 50_000_000 and MARKER in p.read_bytes()]
        assert not written, f"download content written to {written}"


# ================================================================ floods

def test_a_script_flood_reaches_the_browser_at_most_once_per_two_seconds(desktop, shell, portal, sandbox,
                                                                        user, browser_for) -> None:
    app = sandbox["app_host"]
    browser = browser_for(user)
    beacons = Beacons(portal)
    flood = later(f"let n = 0; setInterval(() => {{ location.href = 'https://{THIRD}/flood?n=' + (n++); }}, 100);")
    portal.route("/play", host=app, body=page("oyun", extra=flood))
    portal.route("/flood", host=THIRD, body=page("başka site"))
    shell.start()
    desktop.wait_for_window(TITLE)
    shown = beacons.current(timeout=90)
    first = user.log.wait_for(re.escape(TO_BROWSER), timeout=30)
    assert first
    t = time.monotonic()
    time.sleep(12)
    starts = browser.starts()
    # 12 s after the first: the first, then at most one per 2 s (timing on a loaded
    # machine only lowers the count).
    assert 1 <= len(starts) <= 7, starts
    assert all(re.fullmatch(re.escape(f"https://{THIRD}/flood?n=") + r"\d+", s[0]) for s in starts), starts
    # Every refusal is logged, so a long flood turns the size-limited log over:
    # what is left are lines of both kinds, and the ones between hand-offs do
    # not claim one.
    lines = nav_lines(user.log)
    flood = re.escape(f"https://{THIRD}/flood?n=") + r"\d+"
    handed = [ln for ln in lines if re.fullmatch(re.escape(warn(TO_BROWSER)) + flood, ln)]
    withheld = [ln for ln in lines if re.fullmatch(re.escape(warn(WITHHELD)) + flood, ln)]
    assert withheld, "the refusals between hand-offs were not logged"
    assert len(handed) + len(withheld) == len(lines), lines
    assert len(handed) <= len(starts) + 1   # the last one may still be starting
    assert not [r for r in portal.requests("/flood", host=THIRD)], "a flood page was requested"
    beacons.assert_stays(shown, seconds=1)
    assert time.monotonic() - t < 60


@pytest.fixture
def browser_for(workdir: Path, desktop: Desktop) -> object:
    def make(user: User) -> FakeBrowser:
        b = FakeBrowser(user, workdir / "browser-starts.jsonl").install()
        assert b.default_for("https", {**desktop.env, **user.env()}) == "velquinor-test-browser.desktop"
        return b
    return make
