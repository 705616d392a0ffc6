"""Where the window may go, as the player and the operator see it: which links
and redirects load in the window, which are refused there (the log file's
warning lines) and which reach the desktop's default browser (a recording
stand-in registered in the test HOME). Embedded frames and new-window requests
are the engine's own business: they open nothing and log nothing."""

from __future__ import annotations

import re
import shutil
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import Shell, User, make_user
from desktop import Desktop, is_black, wait_until
from nav_support import (NOT_HANDED_OUT, TO_BROWSER, Beacons, FakeBrowser, Shown, cell_centre,
                         is_page_colour, nav_lines, page, warn)
from server import Portal

TITLE = "Velquinor"
THIRD = "other.example.test"   # the sandbox's third-party host
ALT_PORT = 8443                 # a second portal listener, for links with an explicit port


@pytest.fixture
def browser(user: User, workdir: Path, desktop: Desktop) -> FakeBrowser:
    b = FakeBrowser(user, workdir / "browser-starts.jsonl").install()
    env = {**desktop.env, **user.env()}
    assert b.default_for("https", env) == "velquinor-test-browser.desktop", "the fake browser is not the default"
    return b


def only_window_of(desktop: Desktop, pid: int) -> list[str]:
    return desktop.tool("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()


# ================================================================ links, one window for the whole table

@dataclass(frozen=True)
class Link:
    href: str            # as written in the page; {app} and {root} stand for the portal hosts
    reported: str = ""   # the URL the window loads, or the one logged and handed out ("" = href)

    def on(self, hosts: dict[str, str]) -> tuple[str, str]:
        fill = lambda s: s.format(app=hosts["app_host"], root=hosts["root_host"],  # noqa: E731
                                  APP=hosts["app_host"].upper(), ROOT=hosts["root_host"].upper())
        return fill(self.href), fill(self.reported or self.href)


OFF_SITE = Link(f"https://{THIRD}/forum?konu=1")

HANDED_OUT = {
    "plain http off-site": Link(f"http://{THIRD}/forum"),
    "app host with a trailing dot": Link("https://{app}./links?via=dot"),
    "root host with a trailing dot": Link("https://{root}./links?via=rootdot"),
    "the portal's IP address": Link("https://127.0.0.1/links?via=ip"),
    "root host followed by another domain": Link("https://{root}." + THIRD + "/links"),
    "same letters without the dot": Link("https://x{root}/links"),
    "portal host in the user info": Link(f"https://{{app}}@{THIRD}/links", f"https://{{app}}@{THIRD}/links"),
    "upper-case off-site host": Link(f"https://{THIRD.upper()}/Forum", f"https://{THIRD}/Forum"),
}

NOT_HANDED = {
    "mailto": Link("mailto:destek@{root}?subject=Merhaba"),
    "tel": Link("tel:+905551112233"),
    "about:blank with a fragment": Link("about:blank#x"),
    "about other than blank": Link("about:srcdoc"),
    "data": Link("data:text/plain,veri"),
    "ws on a portal host": Link("wss://{app}/socket"),
}

ALLOWED = {
    "upper-case host": Link("https://{APP}/links?via=upper", "https://{app}/links?via=upper"),
    "upper-case scheme": Link("HTTPS://{app}/links?via=scheme", "https://{app}/links?via=scheme"),
    "explicit port": Link(f"https://{{app}}:{ALT_PORT}/links?via=port"),
    "default port written out": Link("https://{app}:443/links?via=443", "https://{app}/links?via=443"),
    # The engine asks about the URL with the user info and loads it without.
    "user info": Link("https://oyuncu:gizli@{app}/links?via=userinfo", "https://{app}/links?via=userinfo"),
    "root host": Link("https://{root}/links?via=root"),
    "sub-domain of the root host": Link("https://www.{root}/links?via=www"),
    "back to the app host": Link("https://{app}/links?via=app"),
}

ALL_LINKS = [OFF_SITE, *HANDED_OUT.values(), *NOT_HANDED.values(), *ALLOWED.values(), Link("about:blank")]


@dataclass
class LinkWindow:
    desktop: Desktop
    shell: Shell
    user: User
    browser: FakeBrowser
    beacons: Beacons
    hosts: dict[str, str]
    portal: Portal

    def click(self, link: Link) -> None:
        self.desktop.click(*cell_centre(ALL_LINKS.index(link)))

    def lines(self) -> list[str]:
        return nav_lines(self.user.log)

    def shown(self) -> Shown:
        """The page in the window; when an earlier case lost it, a new shell brings it back."""
        try:
            return self.beacons.current(timeout=5)
        except TimeoutError:
            self.shell.stop_all()
            self.shell.start()
            return self.beacons.current(timeout=90)


@pytest.fixture(scope="class")
def links(request: pytest.FixtureRequest, binary: Path, sandbox: dict[str, str],
          tmp_path_factory: pytest.TempPathFactory) -> object:
    """One shell whose game entry page is a page of links to every case of the table."""
    work = tmp_path_factory.mktemp("links")
    failed_before = request.session.testsfailed
    portal = Portal(sandbox["pki"], sandbox["app_host"], sandbox["root_host"]).start()
    alt = Portal(sandbox["pki"], sandbox["app_host"], sandbox["root_host"], address=("127.0.0.1", ALT_PORT)).start()
    desktop = Desktop(work / "desktop")
    shell = None
    try:
        beacons = Beacons(portal, alt)
        hrefs = [link.on(sandbox)[0] for link in ALL_LINKS]
        body = page("bağlantılar", hrefs)
        for p in (portal, alt):
            p.route("/play", body=body)
            p.route("/links", body=body)
        desktop.start()
        user = make_user(work)
        browser = FakeBrowser(user, work / "browser-starts.jsonl").install()
        assert browser.default_for("https", {**desktop.env, **user.env()}) == "velquinor-test-browser.desktop"
        shell = Shell(binary, desktop, user, work)
        shell.start()
        desktop.wait_for_window(TITLE)
        first = wait_until("the links page in the window", lambda: beacons.all(), 90)[0]
        assert first.href == f"https://{sandbox['app_host']}/play"
        yield LinkWindow(desktop, shell, user, browser, beacons, sandbox, portal)
    finally:
        if shell:
            shell.stop_all()
        desktop.stop()
        alt.stop()
        portal.stop()
        target = request.config.getoption("--artifacts")
        if target and request.session.testsfailed > failed_before:
            dest = Path(target) / "links-table"
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(work, dest, symlinks=True, ignore_dangling_symlinks=True,
                            ignore=shutil.ignore_patterns("*.rgb", "cache", "browsing", "runtime"), dirs_exist_ok=True)


@pytest.fixture
def screen_on_failure(request: pytest.FixtureRequest, links: LinkWindow) -> object:
    """Keeps a picture of the screen when a case of a shared window fails."""
    yield
    report = getattr(request.node, "report_call", None)
    if report is not None and report.failed:
        links.desktop.screenshot().save(re.sub(r"[^A-Za-z0-9]+", "-", request.node.name))


@pytest.mark.usefixtures("screen_on_failure")
class TestLinksOnAPortalPage:
    """Clicked links of a portal page, one window for all of them (the last one leaves for about:blank)."""

    def test_off_site_link_clicked_twice_is_refused_and_handed_out_twice(self, links: LinkWindow) -> None:
        _, url = OFF_SITE.on(links.hosts)
        shown = links.shown()
        line = warn(TO_BROWSER + url)
        for n in (1, 2):
            links.click(OFF_SITE)
            wait_until(f"warning line {n}", lambda: links.lines().count(line) >= n, 30)
            links.browser.wait_for(n)
            links.beacons.assert_stays(shown)
        assert links.lines() == [line, line]
        assert links.browser.starts() == [[url], [url]], "exactly the URL, as one argument, once per click"
        assert not links.portal.requests(host=THIRD), "the off-site page was fetched by the window"

    @pytest.mark.parametrize("case", HANDED_OUT, ids=list(HANDED_OUT))
    def test_refused_and_handed_to_the_browser(self, links: LinkWindow, case: str) -> None:
        link = HANDED_OUT[case]
        _, url = link.on(links.hosts)
        lines, starts = links.lines(), links.browser.starts()
        shown = links.shown()
        links.click(link)
        wait_until("the warning line", lambda: len(links.lines()) > len(lines), 30)
        links.browser.wait_for(len(starts) + 1)
        links.beacons.assert_stays(shown)
        assert links.lines() == lines + [warn(TO_BROWSER + url)]
        assert links.browser.starts() == starts + [[url]]

    @pytest.mark.parametrize("case", NOT_HANDED, ids=list(NOT_HANDED))
    def test_refused_and_not_handed_out(self, links: LinkWindow, case: str) -> None:
        link = NOT_HANDED[case]
        _, url = link.on(links.hosts)
        lines, starts = links.lines(), links.browser.starts()
        shown = links.shown()
        links.click(link)
        wait_until("the warning line", lambda: len(links.lines()) > len(lines), 30)
        links.beacons.assert_stays(shown, seconds=2)
        assert links.lines() == lines + [warn(NOT_HANDED_OUT + url)]
        assert links.browser.starts() == starts, "a program was started for it (the stand-in also handles mailto)"

    @pytest.mark.parametrize("case", ALLOWED, ids=list(ALLOWED))
    def test_allowed_and_loaded_in_the_window(self, links: LinkWindow, case: str) -> None:
        link = ALLOWED[case]
        _, url = link.on(links.hosts)
        lines, starts = links.lines(), links.browser.starts()
        shown = links.shown()
        t = time.monotonic()
        links.click(link)
        new = wait_until(f"a new page in the window after clicking {url}",
                         lambda: next((s for s in links.beacons.since(t) if s.page != shown.page), None), 30)
        assert new.href == url
        links.beacons.assert_stays(new, seconds=1)
        assert links.lines() == lines, "an allowed link was logged"
        assert links.browser.starts() == starts

    def test_about_blank_is_allowed(self, links: LinkWindow) -> None:
        lines, starts = links.lines(), links.browser.starts()
        links.shown()
        links.click(ALL_LINKS[-1])
        wait_until("the page to stop reporting", lambda: links.beacons.silent_for(2), 30)
        shot = links.desktop.wait_for_screen("the window without the green page",
                                             lambda s: s.share(is_page_colour) < 0.01, 30)
        shot.save("about-blank")
        assert links.lines() == lines
        assert links.browser.starts() == starts
        assert links.shell.runs[-1].alive()


SCRIPTED = {
    # case: (where the page's script sends it, verdict, the URL logged and handed out or loaded)
    "off-site https": (f"https://{THIRD}/forum?by=script", "browser", f"https://{THIRD}/forum?by=script"),
    "mailto": ("mailto:destek@{root}", "refuse", "mailto:destek@{root}"),
    "about:blank with a fragment": ("about:blank#x", "refuse", "about:blank#x"),
    "about:srcdoc": ("about:srcdoc", "refuse", "about:srcdoc"),
    "data": ("data:text/html,veri", "refuse", "data:text/html,veri"),
    "blob of the portal page": ("blob", "refuse", "blob:https://{app}/"),
    "portal page": ("https://{app}/links?by=script", "allow", "https://{app}/links?by=script"),
    # Off-site addresses that do not load: nothing listens for http here, and the
    # portal's certificate does not name its IP address.
    "off-site http, nothing listening": (f"http://{THIRD}/forum?by=script", "browser",
                                        f"http://{THIRD}/forum?by=script"),
    "portal IP, certificate without it": ("https://127.0.0.1/links?by=script", "browser",
                                          "https://127.0.0.1/links?by=script"),
}



@pytest.mark.usefixtures("screen_on_failure")
class TestScriptNavigationsOfThePortalPage:
    """Location changes a portal page makes without a click, one window for all of them."""

    @pytest.mark.parametrize("case", SCRIPTED, ids=list(SCRIPTED))
    def test_script_navigation(self, links: LinkWindow, case: str) -> None:
        where, verdict, shows = SCRIPTED[case]
        target, url = Link(where).on(links.hosts)[0], Link(shows).on(links.hosts)[0]
        lines, starts = links.lines(), links.browser.starts()
        shown = links.shown()
        t = time.monotonic()
        links.beacons.command(target)
        if verdict == "allow":
            new = wait_until(f"a new page in the window after going to {url}",
                             lambda: next((s for s in links.beacons.since(t) if s.page != shown.page), None), 30)
            assert new.href == url
            links.beacons.assert_stays(new, seconds=1)
            assert links.lines() == lines
            assert links.browser.starts() == starts
            return
        # Either the warning comes, or the page stops reporting because the window left it.
        wait_until("the warning line", lambda: len(links.lines()) > len(lines) or links.beacons.silent_for(5), 30)
        assert len(links.lines()) > len(lines), f"the window left the portal page for {url} without a warning"
        if verdict == "browser":
            links.browser.wait_for(len(starts) + 1)
        links.beacons.assert_stays(shown, seconds=2)
        added = links.lines()[len(lines):]
        prefix = TO_BROWSER if verdict == "browser" else NOT_HANDED_OUT
        if target == "blob":
            assert len(added) == 1 and re.fullmatch(re.escape(warn(prefix + url)) + r"[0-9a-f-]{36}", added[0]), added
        else:
            assert added == [warn(prefix + url)]
        assert links.browser.starts() == starts + ([[url]] if verdict == "browser" else [])
        assert not links.portal.requests("/forum", host=THIRD), "the refused page was requested"


# ================================================================ redirects

def test_portal_redirect_from_play_to_login_stays_in_the_window(desktop, shell, portal, sandbox, user,
                                                                browser) -> None:
    app = sandbox["app_host"]
    shell.start()
    desktop.wait_for_window(TITLE)
    # The demo portal sends a player without a session from /play to /auth/login;
    # the login page's style sheet comes only once that page is shown.
    play = portal.wait_for_requests("/play", 1, timeout=90, host=app)
    assert play
    login = portal.wait_for_requests("/auth/login", 1, timeout=30, host=app)
    assert login and login[0].time >= play[0].time
    css = portal.wait_for_requests("/static/portal.css", 1, timeout=30, host=app)
    assert css and css[0].time >= login[0].time
    time.sleep(2)
    assert nav_lines(user.log) == []
    assert browser.starts() == []


@pytest.mark.parametrize("started_by", ["the page", "a click"])
def test_server_redirect_to_another_host_is_refused_and_handed_out_once(desktop, shell, portal, sandbox, user,
                                                                       browser, started_by: str) -> None:
    app = sandbox["app_host"]
    target = f"https://{THIRD}/forum?from=redirect"
    beacons = Beacons(portal)
    # If the window showed the other site, that page would report itself.
    portal.route("/forum", host=THIRD, body=page("başka site"))
    if started_by == "the page":
        # The boot page's move to the game entry page, which the server sends elsewhere.
        portal.route("/play", host=app, redirect=target)
    else:
        portal.route("/play", host=app, body=page("oyun", ["/away"]))
        portal.route("/away", host=app, redirect=target)
    shell.start()
    desktop.wait_for_window(TITLE)

    if started_by == "a click":
        shown = beacons.current(timeout=90)
        desktop.click(*cell_centre(0))
    else:
        assert portal.wait_for_requests("/play", 1, timeout=90, host=app)
    line = warn(TO_BROWSER + target)
    user.log.wait_for(re.escape(TO_BROWSER + target), timeout=30)
    browser.wait_for(1)
    time.sleep(3)   # a second refusal would come within this
    assert nav_lines(user.log) == [line]
    assert browser.starts() == [[target]]
    assert not [s for s in beacons.all() if s.host == THIRD], "the other site's page loaded in the window"
    if started_by == "a click":
        beacons.assert_stays(shown)
    else:
        assert not beacons.all()
        # The window keeps the boot page (black), not the page the redirect led to.
        assert desktop.screenshot().share(is_black) > 0.8
    assert shell.runs[0].alive()


# ================================================================ embedded frames and new windows

FRAME_PAGE_SCRIPT = f"""
<iframe id="ilan" name="ilan" src="https://{THIRD}/embed?n=1" style="position:absolute;left:0;bottom:0;width:600px;height:200px"></iframe>
<iframe id="yonlenen" src="https://{THIRD}/embed-redirect" style="position:absolute;left:620px;bottom:0;width:300px;height:200px"></iframe>
<iframe id="veri" src="data:text/html,%3Cimg%20src%3D%22https%3A%2F%2F{THIRD}%2Ffrom-data-frame%22%3E" style="position:absolute;left:940px;bottom:0;width:300px;height:200px"></iframe>
<iframe id="bos" src="about:blank" style="position:absolute;left:1260px;bottom:0;width:300px;height:200px"></iframe>
<script>
setTimeout(() => {{ document.getElementById("ilan").src = "https://{THIRD}/embed?n=2"; }}, 1000);
setTimeout(() => {{ window.open("https://{THIRD}/embed?n=3", "ilan"); }}, 2000);
setTimeout(() => {{ document.getElementById("bos").src = "about:blank#reklam"; }}, 2500);
</script>
"""


def test_third_party_frames_and_their_navigations_open_and_log_nothing(desktop, shell, portal, sandbox, user,
                                                                      browser) -> None:
    app = sandbox["app_host"]
    beacons = Beacons(portal)
    portal.route("/play", host=app, body=page("oyun", extra=FRAME_PAGE_SCRIPT))
    portal.route("/embed", host=THIRD, body="<!doctype html><body style='background:#fc0'>reklam</body>")
    portal.route("/embed-redirect", host=THIRD, redirect=f"https://{THIRD}/embed?n=redirected")
    portal.route("/from-data-frame", host=THIRD, status=204)
    shell.start()
    desktop.wait_for_window(TITLE)
    shown = beacons.current(timeout=90)

    for n in ("1", "2", "3", "redirected"):
        wait_until(f"the frame's page embed?n={n}",
                   lambda: any(r.path == f"/embed?n={n}" for r in portal.requests("/embed", host=THIRD)), 30)
    assert portal.wait_for_requests("/from-data-frame", 1, timeout=30, host=THIRD), "the data: frame did not load"
    beacons.assert_stays(shown, seconds=3)
    assert nav_lines(user.log) == []
    assert browser.starts() == []
    assert len(only_window_of(desktop, shell.runs[0].pid)) == 1


NEW_WINDOW_SCRIPTS = [
    f'window.open("https://{THIRD}/popup?by=open")',
    f'window.open("https://{THIRD}/popup?by=blank", "_blank", "noopener")',
    'window.open("about:blank")',
]


def test_new_window_requests_after_a_click_open_and_log_nothing(desktop, shell, portal, sandbox, user,
                                                                browser) -> None:
    app = sandbox["app_host"]
    beacons = Beacons(portal)
    target_blank = f'<a href="https://{THIRD}/popup?by=target" target="_blank" ' \
                   'style="left:12px;top:900px">target=_blank</a>'
    portal.route("/play", host=app, body=page("oyun", onclick=NEW_WINDOW_SCRIPTS, extra=target_blank))
    portal.route("/popup", host=THIRD, body=page("açılır pencere"))
    shell.start()
    desktop.wait_for_window(TITLE)
    shown = beacons.current(timeout=90)

    positions = [cell_centre(i) for i in range(len(NEW_WINDOW_SCRIPTS))] + [(12 + 470, 900 + 35)]
    for x, y in positions:
        desktop.click(x, y)
        beacons.assert_stays(shown, seconds=1.5)
    assert only_window_of(desktop, shell.runs[0].pid) == desktop.find_windows(TITLE)
    assert len(desktop.find_windows(TITLE)) == 1
    assert portal.requests("/popup") == [], "a new window loaded its page"
    assert nav_lines(user.log) == []
    assert browser.starts() == []
