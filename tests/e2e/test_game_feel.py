"""The shell as a player feels it, on unusual portal pages: whatever a page
or the network does, the window never ends on an error page of the engine's
or on nothing, and the engine shows nothing of a browser's.

Each case is a game page of its own (made with nav_support.page, which
reports the page in the window) in a fresh shell."""

from __future__ import annotations

import io
import math
import re
import signal
import struct
import time
import wave
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest

from conftest import OWN_TARGET
from desktop import Desktop, Process, wait_until
from hostile_support import REPORT_JS, reports
from nav_support import BEACON, Beacons, is_page_colour, page
from test_boot import offline_button
from test_recovery import signal_web_processes
from tray_support import is_fullscreen

TITLE = "Velquinor"
PING = "/api/ping"
LOAD_FAILED = "oyun sayfası yüklenemedi, açılış sayfası yeniden yükleniyor: "
LOAD_FAILED_OFFLINE = "oyun sayfası bir dakika içinde üç kez yüklenemedi, çevrimdışı görünüm açılıyor: "
PROCESS_ENDED = "web süreci sona erdi, açılış sayfası yeniden yükleniyor: "


def own_warnings(user) -> list[str]:
    return [m.group(5) for m in user.log.records() if m.group(3) == OWN_TARGET and m.group(4) == "WARN"]


def recovery_lines(user) -> list[str]:
    return [ln for ln in own_warnings(user) if ln.startswith((LOAD_FAILED, LOAD_FAILED_OFFLINE, PROCESS_ENDED))]


# ---------------------------------------------------------------- failed loads

@dataclass(frozen=True)
class Failure:
    """The game page sends the window (by script, no click) to `target`, an
    address the rule allows, whose load fails."""
    target: str                       # "{app}" and "{root}" stand for the portal's hosts
    cause: str                        # what the log line's cause must match
    certificate: tuple[str, str] | None = None   # (host, kind) the portal presents
    stall: bool = False               # the portal never answers `target`
    kill_during_load: bool = False    # the web process is killed while the load waits


LOAD_FAILURES = {
    "a portal sub-domain that does not resolve": Failure("https://nosuch.{root}/play", r"resolv"),
    "a refused connection": Failure("https://{app}:8443/play", r"(?i)connect|refused"),
    "a certificate for another name": Failure("https://www.{root}/play", r"TLS certificate refused: .*another host",
                                              certificate=("www.{root}", "wrong-name")),
    "the web process gone during the load": Failure("https://{app}/stalled", "", stall=True, kill_during_load=True),
}


@pytest.mark.parametrize("name", list(LOAD_FAILURES))
def test_a_failed_load_goes_back_to_the_boot_page_and_the_game(name: str, shell, desktop, portal, user,
                                                               sandbox) -> None:
    case = LOAD_FAILURES[name]
    app, root = sandbox["app_host"], sandbox["root_host"]
    target = case.target.format(app=app, root=root)
    if case.certificate:
        portal.use_certificate(case.certificate[0].format(app=app, root=root), case.certificate[1])
    if case.stall:
        portal.route("/stalled", host=app, action="stall")
    beacons = Beacons(portal)
    portal.route("/play", host=app, body=page("oyun"))
    shell.start()
    desktop.wait_for_window(TITLE)
    first = beacons.current(timeout=90)

    beacons.command(target)
    if case.kill_during_load:
        portal.wait_for_requests("/stalled", 1, timeout=30, host=app)
        time.sleep(0.5)
        signal_web_processes(shell.runs[0], signal.SIGKILL)

    # One warning, the boot page's probe, and the game again, on the screen.
    wait_until("the recovery line", lambda: recovery_lines(user), 60)
    back = beacons.wait_for_other(first.page, timeout=60)
    assert back.href == f"https://{app}/play"
    assert len(portal.requests(PING, host=app)) >= 2
    desktop.wait_for_screen("the game page again", lambda s: s.share(is_page_colour) > 0.9, timeout=30)
    time.sleep(2)
    lines = recovery_lines(user)
    print(f"{name}: {lines}")
    assert len(lines) == 1, lines
    if case.kill_during_load:
        # The process's end is the one cause told; the load it took along is not told again.
        assert lines[0].startswith(PROCESS_ENDED), lines
    else:
        assert lines[0].startswith(LOAD_FAILED + target + " ("), lines
        assert re.search(case.cause, lines[0][len(LOAD_FAILED + target):]), lines
    if case.certificate:
        assert not portal.requests(host=case.certificate[0].format(app=app, root=root)), \
            "a request went over a connection with the wrong certificate"
    assert shell.runs[0].alive()


def test_a_portal_that_keeps_failing_ends_in_the_offline_view(shell, desktop, portal, user, sandbox) -> None:
    app = sandbox["app_host"]
    target = f"https://{app}:8443/play"
    portal.route(BEACON, status=204)
    portal.route("/play", host=app, body=page("oyun"))
    # Every game page, the ones the boot page brings back too, goes to the refused port.
    portal.route(BEACON, body=target, headers={"Content-Type": "text/plain"})
    shell.start()
    desktop.wait_for_window(TITLE)

    wait_until("three recovery lines", lambda: len(recovery_lines(user)) >= 3, 120)
    shot = desktop.wait_for_screen("the offline view with its purple button", offline_button, timeout=60)
    pings = len(portal.requests(PING, host=app))
    time.sleep(3)
    assert len(portal.requests(PING, host=app)) == pings, "the offline view kept probing"
    without_cause = [re.sub(r" \(.+\)$", "", ln) for ln in recovery_lines(user)]
    assert without_cause == [LOAD_FAILED + target, LOAD_FAILED + target, LOAD_FAILED_OFFLINE + target]


# ---------------------------------------------------------------- what a game page may do

def script(js: str) -> str:
    """A page script that runs `js` (which may await) once the page has loaded; `report` and `settle` at hand."""
    return (f"<script>{REPORT_JS}const settle = (p, ms, late) => Promise.race([p, new Promise(r => "
            f"setTimeout(() => r(late), ms))]);\naddEventListener('load', () => setTimeout(async () => {{ {js} }}, 500));"
            "</script>")


def new_windows(desktop: Desktop, before: set[str]) -> set[str]:
    """Top-level windows that were not there `before` (xdotool also lists their inner windows: those
    without a title are left out)."""
    return {w for w in set(desktop.tool("xdotool", "search", "--onlyvisible", "--name", ".+").split()) - before
            if desktop.properties(w).get("WM_NAME")}


@dataclass
class Seen:
    """What a case's check works with: the shell's window and the game page in it."""
    desktop: Desktop
    portal: object
    user: object
    app: str
    window: str
    beacons: Beacons
    first: object          # the game page's first beacon
    before: set[str]       # the windows on the screen once the game showed


@dataclass(frozen=True)
class GamePage:
    body: str                                   # markup added to the game page
    check: Callable[[Seen], None]               # what the player must find
    routes: dict[str, dict] = field(default_factory=dict)   # more portal answers on the app host


# -- sound without a click

def tone_wav(seconds: float = 2.0, rate: int = 8000) -> bytes:
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(int(seconds * rate))))
    return out.getvalue()


SOUND = script("""
  const context = new AudioContext();
  const resumed = await settle(context.resume().then(() => "resumed", (e) => e.name), 3000, "pending");
  const audio = new Audio("/tone.wav");
  const played = await settle(audio.play().then(() => "playing", (e) => e.name), 5000, "pending");
  report("sound", {context: context.state, resumed, played});
""")



def sound_plays(seen: Seen) -> None:
    sound = wait_until("the page's sound report", lambda: reports(seen.portal, "sound"), 30)[0]
    print(f"sound: {sound}")
    assert sound["resumed"] == "resumed" and sound["context"] == "running", sound
    assert sound["played"] == "playing", sound


# -- permissions by the table

PERMISSIONS = script("""
  // Each request's outcome as the page sees it; "pending" while a dialog would wait for an answer.
  const attempt = (ask) => settle(new Promise((resolve) => {
    try { Promise.resolve(ask(resolve)).then((v) => resolve(v === undefined ? "allowed" : v),
                                              (e) => resolve(e && e.name || String(e))); }
    catch (e) { resolve("absent: " + e.name); }
  }), 8000, "pending");
  report("permissions", {
    geolocation: await attempt((done) => new Promise(() => navigator.geolocation.getCurrentPosition(
      () => done("allowed"), (e) => done(e.code === 1 ? "denied" : "error " + e.code)))),
    microphone: await attempt(() => navigator.mediaDevices.getUserMedia({audio: true}).then(() => "allowed")),
    camera: await attempt(() => navigator.mediaDevices.getUserMedia({video: true}).then(() => "allowed")),
    screen: await attempt(() => navigator.mediaDevices.getDisplayMedia({video: true}).then(() => "allowed")),
    devices: await attempt(() => navigator.mediaDevices.enumerateDevices().then(
      (list) => list.some((d) => d.label) ? "allowed" : "no labels")),
    notification: await attempt(() => Notification.requestPermission().then((p) => p === "granted" ? "allowed" : p)),
    midi: await attempt(() => navigator.requestMIDIAccess().then(() => "allowed")),
    clipboard: await attempt(() => navigator.clipboard.readText().then(() => "allowed")),
    persist: await attempt(() => navigator.storage.persist().then((p) => p ? "allowed" : "denied")),
  });
""")




def permissions_refused(seen: Seen) -> None:
    outcome = wait_until("the page's permission report", lambda: reports(seen.portal, "permissions"), 90)[0]
    print(f"permissions: {outcome}")
    assert not [k for k, v in outcome.items() if v in ("allowed", "pending")], outcome
    assert not new_windows(seen.desktop, seen.before)


# -- pointer lock

POINTER_LOCK = """<script>""" + REPORT_JS + """
addEventListener("click", () => document.body.requestPointerLock());
document.addEventListener("pointerlockchange", () => report("lock", !!document.pointerLockElement));
document.addEventListener("pointerlockerror", () => report("lock", "error"));
</script>"""



def pointer_locks_and_esc_frees_it(seen: Seen) -> None:
    seen.desktop.click(960, 700)
    assert wait_until("the lock", lambda: reports(seen.portal, "lock"), 20) == [True]
    seen.desktop.key("Escape")
    wait_until("the release", lambda: len(reports(seen.portal, "lock")) > 1, 20)
    assert reports(seen.portal, "lock") == [True, False]
    time.sleep(1)
    assert is_fullscreen(seen.desktop, seen.window), "Esc took the shell out of full screen"


# -- script dialogs

DIALOGS = script("""
  alert("Merhaba oyuncu");
  report("alert", "after");
  report("confirm", confirm("Devam mı?"));
  report("prompt", prompt("Adın?", "Oyuncu"));
  addEventListener("beforeunload", (e) => { e.preventDefault(); e.returnValue = "kal"; return "kal"; });
  report("beforeunload", "armed");
""")



def dialogs_are_the_shells(seen: Seen) -> None:
    desktop, portal, app = seen.desktop, seen.portal, seen.app
    for what, expected in (("alert", "after"), ("confirm", True), ("prompt", "Oyuncu")):
        dialog = wait_until(f"the {what} dialog", lambda: new_windows(desktop, seen.before), 30)
        assert len(dialog) == 1, dialog
        (dialog,) = dialog
        title = desktop.properties(dialog).get("WM_NAME", "")
        assert title == '"Velquinor"', title
        assert not reports(portal, what), f"the page went on before the {what} was answered"
        if what == "alert":
            shot = desktop.screenshot()
            shot.save("alert")
            # The game page shows around the dialog, the dialog in the middle.
            assert 0.5 < shot.share(is_page_colour) < 0.999
        desktop.focus(dialog)
        desktop.key("Return", window=dialog)
        assert wait_until(f"the page after the {what}", lambda: reports(portal, what), 20) == [expected]
        wait_until("the dialog to go", lambda: dialog not in new_windows(desktop, seen.before), 10)
    wait_until("beforeunload", lambda: reports(portal, "beforeunload"), 10)
    desktop.click(960, 700)   # a press of the player's: the engine asks beforeunload only then
    time.sleep(0.5)
    seen.beacons.command("/play?again")
    after = seen.beacons.wait_for_other(seen.first.page, timeout=20)
    assert after.href == f"https://{app}/play?again"
    assert not new_windows(desktop, seen.before), "a dialog came for beforeunload"


# -- HTTP authentication

def authentication_is_cancelled(seen: Seen) -> None:
    seen.beacons.command("/secret")
    seen.portal.wait_for_requests("/secret", 1, timeout=30, host=seen.app)
    # The load ends there: the game page stays, no dialog, one line.
    time.sleep(1)
    seen.beacons.assert_stays(seen.first, 2)
    lines = [ln for ln in seen.user.log.lines() if "authentication asked by" in ln]
    print(f"authentication: {lines}")
    assert len(lines) == 1 and f"{seen.app}:443 (HTTP basic), cancelled" in lines[0], lines
    assert not new_windows(seen.desktop, seen.before)


# -- what the engine would add to a game: caret browsing, history on the mouse's side buttons

KEYS = ("<p style='position:absolute;left:100px;top:300px;margin:0;font:48px monospace;color:#000'>"
        "Velquinor oyun metni, oklarla gezilmez</p><script>" + REPORT_JS + """
addEventListener("keyup", (e) => report("key", {key: e.key, offset: getSelection().focusOffset}));
</script>""")


def f7_switches_nothing_on(seen: Seen) -> None:
    # A click in the text puts a collapsed selection there; arrow keys move it only in caret browsing.
    seen.desktop.click(400, 330)
    for key in ("Right", "F7", "Right", "Right"):
        seen.desktop.key(key)
        time.sleep(0.3)
    keys = wait_until("the page's keys", lambda: k if len(k := reports(seen.portal, "key")) >= 4 else None, 20)
    print(f"keys: {keys}")
    assert [k["key"] for k in keys] == ["ArrowRight", "F7", "ArrowRight", "ArrowRight"], "the page lost a key"
    assert len({k["offset"] for k in keys}) == 1, f"the caret moved: {keys}"


def side_buttons_do_nothing(seen: Seen) -> None:
    seen.beacons.command("/play?second")
    second = seen.beacons.wait_for_other(seen.first.page, timeout=20)
    for button in (8, 9, 8):
        seen.desktop.click(960, 700, button=button)
    seen.beacons.assert_stays(second, 2)


# -- WebGL on a machine without a GPU

NO_GPU = "no GPU device found: pages are drawn with the CPU, without GL"

WEBGL = script("""
  const made = {};
  const attributes = (canvas, type) => {
    try {
      const gl = canvas.getContext(type, { antialias: true, alpha: false });
      return gl ? gl.getContextAttributes() : null;
    } catch (e) { return String(e); }
  };
  made.webgl = attributes(document.createElement("canvas"), "webgl");
  made.webgl2 = attributes(document.createElement("canvas"), "webgl2");
  made.offscreen = attributes(new OffscreenCanvas(64, 64), "webgl");
  made.twoD = !!document.createElement("canvas").getContext("2d", { alpha: false });
  report("webgl", made);
""")


def webgl_is_plain_without_a_gpu(seen: Seen) -> None:
    made = wait_until("the page's WebGL report", lambda: reports(seen.portal, "webgl"), 60)[0]
    print(f"webgl: {made}")
    # The shell tells in its log which way it draws; on the CPU path the
    # drawing buffers are not multisampled, elsewhere the page gets what it asked.
    software = NO_GPU in seen.user.log.text()
    for kind in ("webgl", "webgl2", "offscreen"):
        if kind == "offscreen" and made[kind] is None:
            continue  # an engine without WebGL in offscreen canvases
        assert isinstance(made[kind], dict), f"no {kind} context: {made[kind]}"
        assert made[kind]["antialias"] is (not software), (kind, made[kind])
        assert made[kind]["alpha"] is False, (kind, made[kind])
    assert made["twoD"]


PAGE_CASES = {
    # With a frame of the portal's own: the sound policies are the main frame's.
    "sound without a click": GamePage(
        SOUND + '<iframe src="/frame" style="position:absolute;left:0;top:900px;border:0"></iframe>', sound_plays,
        {"/tone.wav": {"body": tone_wav(), "headers": {"Content-Type": "audio/wav"}},
         "/frame": {"body": "<!doctype html><body style='background:#00a040'>çerçeve"}}),
    "permissions by the table": GamePage(PERMISSIONS, permissions_refused),
    "pointer lock, and Esc lets it go": GamePage(POINTER_LOCK, pointer_locks_and_esc_frees_it),
    "script dialogs are the shell's own": GamePage(DIALOGS, dialogs_are_the_shells),
    "HTTP authentication is cancelled": GamePage("", authentication_is_cancelled, {"/secret": {
        "status": 401, "headers": {"WWW-Authenticate": 'Basic realm="oyun"'}, "body": page("yetkisiz")}}),
    "F7 switches no caret browsing on": GamePage(KEYS, f7_switches_nothing_on),
    "the mouse's side buttons do nothing": GamePage("", side_buttons_do_nothing),
    "WebGL without a GPU draws without multisampling": GamePage(WEBGL, webgl_is_plain_without_a_gpu),
}


@pytest.mark.parametrize("name", list(PAGE_CASES))
def test_a_game_page(name: str, shell, desktop, portal, user, sandbox) -> None:
    case = PAGE_CASES[name]
    app = sandbox["app_host"]
    beacons = Beacons(portal)
    portal.route("/report", host=app, status=204)
    portal.route("/play", host=app, body=page("oyun", extra=case.body))
    for path, answer in case.routes.items():
        portal.route(path, host=app, **answer)
    shell.start()
    window = desktop.wait_for_window(TITLE)
    first = beacons.current(timeout=90)
    case.check(Seen(desktop, portal, user, app, window, beacons, first, new_windows(desktop, set())))
    assert shell.runs[0].alive()
    assert not recovery_lines(user), "the page's web process or load failed on the way"


# ---------------------------------------------------------------- drops from outside

DRAG_SOURCE = Path(__file__).resolve().parent / "drag_source.py"
DRAG_TITLE = "Velquinor test drag source"

DROP_TARGET = ("<div id='zone' style='position:absolute;left:600px;top:300px;width:700px;height:500px;"
               "background:#00a040'></div><script>" + REPORT_JS + """
zone.addEventListener("dragover", (e) => e.preventDefault());
zone.addEventListener("drop", (e) => { e.preventDefault(); report("drop", e.dataTransfer.getData("text/uri-list")); });
</script>""")


@dataclass(frozen=True)
class Drop:
    uri: str                  # "{app}" stands for the portal's app host
    body: str = ""            # markup added to the game page
    page_gets_it: bool = False


DROPS = {
    "a link dropped on the game goes nowhere": Drop("https://{app}/dropped"),
    "a file dropped on the game goes nowhere": Drop("file:///etc/hostname"),
    "the page's own drop target still gets the drop": Drop("https://{app}/dropped", DROP_TARGET, page_gets_it=True),
}


def drag(desktop: Desktop, source: str, to: tuple[int, int]) -> None:
    """Press on the drag source, move in steps to `to` and let go there."""
    desktop.focus(source)
    desktop.tool("xdotool", "mousemove", "--sync", "120", "120", "mousedown", "1")
    for x, y in ((140, 140), (200, 200), (400, 350), (to[0] - 20, to[1] - 20), to):
        time.sleep(0.3)
        desktop.tool("xdotool", "mousemove", str(x), str(y))
    time.sleep(0.5)
    desktop.tool("xdotool", "mouseup", "1")


@pytest.mark.parametrize("name", list(DROPS))
def test_a_drop_from_outside(name: str, shell, desktop, portal, user, sandbox, workdir) -> None:
    case = DROPS[name]
    app = sandbox["app_host"]
    uri = case.uri.format(app=app)
    beacons = Beacons(portal)
    portal.route("/report", host=app, status=204)
    portal.route("/play", host=app, body=page("oyun", extra=case.body))
    portal.route("/dropped", host=app, body=page("bırakılan"))
    shell.start()
    desktop.wait_for_window(TITLE)
    first = beacons.current(timeout=90)
    source = Process(["/usr/bin/python3", str(DRAG_SOURCE), uri], env=desktop.env,
                     stderr=open(workdir / "drag_source.log", "wb"))
    try:
        drag(desktop, desktop.wait_for_window(DRAG_TITLE), (900, 600))
        if case.page_gets_it:
            drops = wait_until("the page's drop", lambda: reports(portal, "drop"), 10)
            assert [d.strip() for d in drops] == [uri], drops
        beacons.assert_stays(first, 3)
        assert not portal.requests("/dropped"), "the drop was loaded"
        assert not [ln for ln in own_warnings(user) if "gezinme" in ln], own_warnings(user)
    finally:
        source.stop()
    assert shell.runs[0].alive()
