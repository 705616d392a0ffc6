"""The tray as a user sees it: one icon with its tooltip and five-item menu,
each command's effect on the window, the icon's clicks, close-to-hide, exit and
restart, on both notification-area protocols (a StatusNotifierItem shown by a
host on the session bus, and an XEmbed tray), and the rule that a page's
element full screen never changes the window's own full-screen state."""

from __future__ import annotations

import json
import os
import shutil
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pytest

from conftest import APP_ID, OWN_TARGET, Shell, ShellRun
from desktop import Process, is_purple, wait_until
from tray_support import (SniHost, active_window, docked_icon, end_pid, is_fullscreen, is_minimised,
                          is_viewable, menu_window, start_trayer, tray_icon_geometry)

TITLE = "Velquinor"
TRAY_OK = "sistem tepsisi kuruldu"
TRAY_FAILED = "sistem tepsisi kurulamadı (oyun çalışmaya devam eder): "
LABELS = ["Aç", "Tam ekran", "Ayarlar", "Yeniden başlat", "Kapat"]
# The variables the shell sets for itself on a machine without a GPU.
OWN_DRAWING_VARIABLES = {b"GDK_GL", b"WEBKIT_DISABLE_COMPOSITING_MODE", b"WEBKIT_DISABLE_DMABUF_RENDERER",
                         b"WEBKIT_WEB_RENDER_DEVICE_FILE"}
# Any of the update check's closing lines.
UPDATE_ANSWER = r"\] güncelleme (yok|var: |denetimi başarısız: |eklentisi kurulamadı: )"


@pytest.fixture
def sni(desktop, workdir: Path) -> object:
    host = SniHost(desktop, workdir)
    yield host
    host.stop()


@pytest.fixture
def trayer(desktop, workdir: Path) -> object:
    p = start_trayer(desktop, workdir)
    yield p
    p.stop()


@pytest.fixture
def strays() -> object:
    """Pids of shells started by a restart; ended after the test."""
    pids: list[int] = []
    yield pids
    for pid in pids:
        end_pid(pid)


def own_lines(user, level: str | None = None) -> list[str]:
    return [m.group(5) for m in user.log.records()
            if m.group(3) == OWN_TARGET and (level is None or m.group(4) == level)]


def tray_lines(user) -> list[str]:
    return [ln for ln in own_lines(user) if ln == TRAY_OK or ln.startswith(TRAY_FAILED)]


class CommandRun(ShellRun):
    """A run of the shell with a command line of the test's choosing."""

    def __init__(self, argv: list[str], env: dict[str, str], workdir: Path, n: int) -> None:
        self.out_path = workdir / f"shell-{n}.stdout"
        self.err_path = workdir / f"shell-{n}.stderr"
        self.started = time.monotonic()
        self.process = Process(argv, env=env, cwd=str(workdir),
                               stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"))
        self.pid = self.process.pid


def start_shell(shell, desktop, user, *, args: tuple[str, ...] = (), binary: Path | None = None):
    """The shell up to its window and its tray line in the log; returns (run, window id)."""
    if args or binary:
        env = {**desktop.env, **user.env(), "LANG": "C.UTF-8"}
        run = CommandRun([str(binary or shell.binary), *args], env, shell.workdir, len(shell.runs) + 1)
        shell.runs.append(run)
    else:
        run = shell.start()
    window = main_window(desktop)
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    return run, window


def main_window(desktop) -> str:
    """The main window: the visible window titled like the shell that is not its docked tray icon."""
    def probe() -> str | None:
        return next((w for w in desktop.find_windows(TITLE) if desktop.geometry(w).width > 200), None)
    return wait_until("the main window", probe, 60)


def close_by_window_manager(desktop, window: str) -> None:
    """Alt+F4 on the focused window: the window manager's close request. A key
    that comes while the window manager is still settling the focus can be
    lost on a loaded machine, so it is pressed again until the window goes."""
    for _ in range(4):
        desktop.tool("xdotool", "windowactivate", "--sync", window)
        desktop.key("alt+F4")
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            if not is_viewable(desktop, window):
                return
            time.sleep(0.1)


def wait_hidden(desktop, window: str) -> None:
    wait_until("the window to be hidden", lambda: not is_viewable(desktop, window), 20)


def wait_shown(desktop, window: str) -> None:
    wait_until("the window to be shown", lambda: is_viewable(desktop, window), 20)


def wait_focused(desktop, window: str) -> None:
    wait_until("the window to have the focus", lambda: active_window(desktop) == int(window), 20)


def wait_fullscreen(desktop, window: str, on: bool) -> None:
    full = (0, 0, desktop.width, desktop.height)

    def state() -> bool:
        g = desktop.geometry(window)
        if on:
            return is_fullscreen(desktop, window) and (g.x, g.y, g.width, g.height) == full
        return not is_fullscreen(desktop, window) and (g.width, g.height) == (1280, 720)

    wait_until(f"full screen {'on' if on else 'off'}", state, 20)


# -- StatusNotifierItem ------------------------------------------------------------

def test_one_item_with_tooltip_icon_and_the_five_labels(desktop, shell, user, sni) -> None:
    run, window = start_shell(shell, desktop, user)
    [reg] = sni.registrations(1)
    assert reg["pid"] == run.pid
    props = sni.item(reg).properties()
    assert props["Id"] == "velquinor"
    assert props["Title"] == ""
    assert props["ToolTip"][2] == "Velquinor"
    assert props["ItemIsMenu"] is False
    assert props["Status"] == "Active"

    [(width, height, argb)] = props["IconPixmap"]
    assert (width, height, len(argb)) == (32, 32, 4096)
    pixels = [tuple(argb[i:i + 4]) for i in range(0, 4096, 4)]
    assert pixels[0][0] == 0, "the rounded corner is transparent"
    violet = sum(1 for a, r, g, b in pixels if a == 255 and (r, g, b) == (0x5D, 0x00, 0xFF))
    white = sum(1 for a, r, g, b in pixels if a == 255 and r > 240 and g > 240 and b > 240)
    assert violet > 300 and white > 20, (violet, white)

    menu = sni.item(reg).menu()
    assert [p.get("label") for _, p in menu] == LABELS
    for _, p in menu:
        assert p.get("type", "standard") == "standard"
        assert p.get("enabled", True) and p.get("visible", True)
        assert "toggle-type" not in p and "shortcut" not in p and "icon-name" not in p
        assert "children-display" not in p
    assert tray_lines(user) == [TRAY_OK]
    assert run.alive()


def test_close_request_hides_and_activate_shows(desktop, shell, user, sni) -> None:
    run, window = start_shell(shell, desktop, user)
    item = sni.item(sni.registrations(1)[0])
    wait_fullscreen(desktop, window, True)
    # The start-up's last lines: its moments, and the update check's answer,
    # which comes once the first page has loaded.
    user.log.wait_for(r"\] start-up moments, ", 60)
    user.log.wait_for(UPDATE_ANSWER, 60)
    before = user.log.lines()

    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    time.sleep(1)
    assert run.alive()
    assert user.log.lines() == before, "a close request logs nothing"
    assert [e["event"] for e in sni.events].count("unregistered") == 0, "the icon stays"

    # The middle button does nothing; the primary click shows the window.
    item.secondary_activate()
    time.sleep(1)
    assert not is_viewable(desktop, window)
    item.activate()
    wait_shown(desktop, window)
    wait_focused(desktop, window)
    wait_fullscreen(desktop, window, True)


@pytest.mark.parametrize("fullscreen", [True, False], ids=["full-screen", "windowed"])
def test_open_after_hide_keeps_the_full_screen_state_and_the_page(desktop, shell, user, sni, portal,
                                                                  sandbox, fullscreen: bool) -> None:
    run, window = start_shell(shell, desktop, user)
    item = sni.item(sni.registrations(1)[0])
    portal.wait_for_requests("/play", 1, timeout=60, host=sandbox["app_host"])
    if not fullscreen:
        item.choose("Tam ekran")
    wait_fullscreen(desktop, window, fullscreen)

    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    item.choose("Aç")
    wait_shown(desktop, window)
    wait_focused(desktop, window)
    wait_fullscreen(desktop, window, fullscreen)
    time.sleep(1)
    assert len(portal.requests("/play")) == 1, "the same page is still running"
    assert run.alive()


def test_full_screen_twice_returns_to_the_first_state(desktop, shell, user, sni) -> None:
    _run, window = start_shell(shell, desktop, user)
    item = sni.item(sni.registrations(1)[0])
    wait_fullscreen(desktop, window, True)
    item.choose("Tam ekran")
    wait_fullscreen(desktop, window, False)
    props = desktop.properties(window)
    motif = [int(v, 16) for v in props.get("_MOTIF_WM_HINTS", "").replace(" ", "").split(",") if v]
    assert len(motif) >= 3 and motif[2] == 0, "still without frame"
    item.choose("Tam ekran")
    wait_fullscreen(desktop, window, True)


def test_settings_restores_a_minimised_window_and_loads_the_settings_page(desktop, shell, user, sni, portal,
                                                                          sandbox) -> None:
    _run, window = start_shell(shell, desktop, user)
    item = sni.item(sni.registrations(1)[0])
    portal.wait_for_requests("/play", 1, timeout=60, host=sandbox["app_host"])
    desktop.tool("xdotool", "windowminimize", "--sync", window)
    wait_until("the window to be minimised", lambda: is_minimised(desktop, window), 20)

    item.choose("Ayarlar")
    assert portal.wait_for_requests("/settings/security", 1, timeout=30, host=sandbox["app_host"])
    wait_until("the window to be restored", lambda: not is_minimised(desktop, window), 20)
    wait_shown(desktop, window)
    wait_focused(desktop, window)
    assert not [ln for ln in own_lines(user, "WARN") if ln.startswith("ayar")]


def test_quit_while_hidden_removes_the_icon_and_ends_with_0(desktop, shell, user, sni) -> None:
    run, window = start_shell(shell, desktop, user)
    [reg] = sni.registrations(1)
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    sni.item(reg).choose("Kapat")
    assert run.wait(30) == 0
    sni.wait_for(lambda e: e["event"] == "unregistered" and e["service"] == reg["service"], 1, "the icon to go")
    assert not [w for w in desktop.find_windows(TITLE) if desktop.geometry(w).width > 200], "not shown again"


def test_restart_starts_the_same_command_and_replaces_the_icon(desktop, shell, user, sni, strays) -> None:
    args = ("--eins", "zwei drei", "")
    run, _window = start_shell(shell, desktop, user, args=args)
    [old] = sni.registrations(1)
    sni.item(old).choose("Yeniden başlat")
    assert run.wait(30) == 0

    new = sni.registrations(2)[1]
    strays.append(new["pid"])
    assert new["pid"] != run.pid
    gone = [i for i, e in enumerate(sni.events) if e["event"] == "unregistered" and e["service"] == old["service"]]
    came = sni.events.index(new)
    assert gone and gone[0] < came, "the old icon goes before the new one comes"

    cmdline = Path(f"/proc/{new['pid']}/cmdline").read_bytes().split(b"\0")[:-1]
    assert cmdline == [os.fsencode(os.path.realpath(shell.binary)), *map(os.fsencode, args)]
    assert os.readlink(f"/proc/{new['pid']}/cwd") == str(shell.workdir)
    # The drawing switches the shell may set for itself are not handed on:
    # the new process decides for itself.
    started_with = {e.split(b"=", 1)[0] for e in Path(f"/proc/{new['pid']}/environ").read_bytes().split(b"\0")}
    assert not started_with & OWN_DRAWING_VARIABLES
    user.log.wait_for(TRAY_OK)
    wait_until("both processes' tray lines in the log", lambda: tray_lines(user) == [TRAY_OK, TRAY_OK], 30)
    debug = [m.group(3) for m in user.log.records() if m.group(5) == "restart triggered on the main thread"]
    assert debug and all(t != OWN_TARGET for t in debug)


def test_restart_after_the_executable_was_deleted_ends_with_0_and_starts_nothing(desktop, shell, user, sni,
                                                                                   workdir: Path) -> None:
    copy = workdir / "velquinor-copy"
    shutil.copy2(shell.binary, copy)
    run, _window = start_shell(shell, desktop, user, binary=copy)
    [reg] = sni.registrations(1)
    copy.unlink()
    sni.item(reg).choose("Yeniden başlat")
    assert run.wait(30) == 0
    line = user.log.wait_for(r"failed to restart app: ", 10)
    assert "[ERROR]" in line and OWN_TARGET not in line
    time.sleep(3)
    assert len(sni.registrations(1)) == 1, "no new process"
    assert tray_lines(user) == [TRAY_OK]


def page_report(portal, what: str) -> dict | None:
    """The first report `what` of the fixture page (tray_probe.js), if it came."""
    for r in portal.requests("/report"):
        if parse_qs(urlsplit(r.path).query).get("what", [""])[0] == what:
            return json.loads(r.body or b"null")
    return None


def make_page_tray(desktop, portal, window: str) -> dict:
    """Has the fixture page make its icon ("t" pressed in it); what its calls answered. The
    first input after the window comes up can be lost, so click into the page and press again
    until the page answers."""
    desktop.focus(window)

    def press() -> dict | None:
        desktop.click(desktop.width // 2, desktop.height // 2)
        desktop.type_text("t")
        return page_report(portal, "tray-made")
    return wait_until("the page to make its icon", press, 60, interval=2)


def test_a_local_pages_tray_icon_comes_and_goes_beside_the_shells(desktop, workdir, user, portal, sandbox, sni,
                                                                 fixture_build) -> None:
    portal.route("/report", status=204)
    local = Shell(fixture_build, desktop, user, workdir)
    try:
        run = local.start()
        window = main_window(desktop)
        [own] = sni.registrations(1)

        made = make_page_tray(desktop, portal, window)
        assert made["made"]["ok"]["id"] == "yerel", made
        assert made["byId"] == {"ok": made["made"]["ok"]["rid"]}
        assert made["shellById"] == {"ok": None}
        assert made["removeShell"] == {"error": "tray `velquinor` was not made by this page"}
        assert made["takeShellId"] == {"error": "a tray with identifier `velquinor` already exists"}
        assert made["tooltip"] == {"ok": None} and made["template"] == {"ok": None}
        assert made["badVisible"] == {"error": "invalid argument `visible`: expected true or false"}

        # A second item of the same process, with what the page gave it.
        page = sni.registrations(2)[1]
        assert page["pid"] == run.pid and page["service"] != own["service"]
        props = sni.item(page).properties()
        assert props["Id"] == "yerel" and props["Title"] == "Yerel" and props["Status"] == "Active"
        assert props["ToolTip"][2] == "Yerel simge 2"
        assert props["IconPixmap"] == [] and props["ItemIsMenu"] is False
        shell_props = sni.item(own).properties()
        assert shell_props["Id"] == "velquinor" and shell_props["ToolTip"][2] == "Velquinor"

        # A click reaches the page, which removes its icon: the shell's stays.
        sni.item(page).activate(12, 34)
        removed = wait_until("the page to remove its icon", lambda: page_report(portal, "tray-removed"), 30)
        assert removed["removed"] == {"ok": None} and removed["after"] == {"ok": None}
        assert removed["click"]["button"] == "Left" and removed["click"]["position"] == {"x": 12, "y": 34}
        sni.wait_for(lambda e: e["event"] == "unregistered" and e["service"] == page["service"], 1,
                     "the page's icon to go")
        time.sleep(1)
        assert [e for e in sni.events if e["event"] == "unregistered"] == [
            {"event": "unregistered", "service": page["service"], "owner": page["owner"]}]
        assert sni.item(own).properties()["ToolTip"][2] == "Velquinor"
        assert [p.get("label") for _, p in sni.item(own).menu()] == LABELS
        assert run.alive()
    finally:
        local.stop_all()


# -- no notification area -----------------------------------------------------------

def test_without_any_tray_host_one_warning_and_the_window_works(desktop, shell, user) -> None:
    run, window = start_shell(shell, desktop, user)
    time.sleep(1)
    lines = tray_lines(user)
    assert len(lines) == 1 and lines[0].startswith(TRAY_FAILED), lines
    assert len(lines[0]) > len(TRAY_FAILED), "the error's text follows"
    assert [m.group(4) for m in user.log.records() if m.group(5) == lines[0]] == ["WARN"]
    wait_fullscreen(desktop, window, True)
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    time.sleep(1)
    assert run.alive()


def test_a_tray_host_that_never_answers_holds_up_neither_the_page_nor_the_tray_line(desktop, shell, user,
                                                                                    workdir, portal,
                                                                                    sandbox) -> None:
    host = SniHost(desktop, workdir, hold=True)
    try:
        run, window = start_shell(shell, desktop, user)
        host.wait_for(lambda e: e["event"] == "held", 1, "the held registration")
        assert tray_lines(user) == [TRAY_OK], "the icon is published; the host's answer is not waited for"
        portal.wait_for_requests("/play", 1, timeout=60, host=sandbox["app_host"])
        # The unanswered call runs out later and is noted by the tray's own target.
        user.log.wait_for(r"\[velquinor_platform::tray\]\[WARN\] registering the tray icon with the watcher "
                          r"failed: ", 30)
        assert tray_lines(user) == [TRAY_OK]
        close_by_window_manager(desktop, window)
        wait_hidden(desktop, window)
        assert run.alive()
    finally:
        host.stop()


# -- XEmbed ---------------------------------------------------------------------------

def test_xembed_icon_left_click_shows_right_click_opens_the_menu(desktop, shell, user, trayer) -> None:
    run, window = start_shell(shell, desktop, user)
    assert tray_lines(user) == [TRAY_OK]
    x, y, w, h = wait_until("the icon docked in the tray", lambda: tray_icon_geometry(desktop), 20)

    def icon_drawn(shot) -> bool:
        purple = sum(is_purple(*shot.pixel(px, py)) for px in range(x, x + w) for py in range(y, y + h))
        return purple > (w * h) // 3

    # The window covers the screen but not the dock; hide it to see the tray alone.
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    desktop.wait_for_screen("the emblem in the tray", icon_drawn, 20).save("tray")

    # Right press: the menu, no command.
    desktop.click(x + w // 2, y + h // 2, 3)
    menu = wait_until("the tray menu", lambda: menu_window(desktop, APP_ID), 10)
    time.sleep(0.5)
    assert not is_viewable(desktop, window)
    desktop.key("Escape")
    wait_until("the menu to close", lambda: not menu_window(desktop, APP_ID), 10)
    assert menu

    # Left click: shown.
    desktop.click(x + w // 2, y + h // 2, 1)
    wait_shown(desktop, window)
    wait_fullscreen(desktop, window, True)
    assert run.alive()


def open_xembed_menu(shell, desktop, user) -> tuple[ShellRun, tuple[int, int, int, int]]:
    """Starts the shell, hides its window (full screen, it covers the dock) and
    opens the tray menu with a right press; the run and the menu's geometry."""
    run, window = start_shell(shell, desktop, user)
    x, y, w, h = wait_until("the icon docked in the tray", lambda: tray_icon_geometry(desktop), 20)
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    desktop.click(x + w // 2, y + h // 2, 3)
    return run, wait_until("the tray menu", lambda: menu_window(desktop, APP_ID), 10)


def test_xembed_menu_before_the_game_is_up_is_drawn_in_the_desktops_theme(desktop, shell, user, trayer,
                                                                           portal) -> None:
    # The boot page's probe is held, so the game's page never comes up: the
    # toolkit still has the empty theme it starts on when the menu is opened,
    # and takes the desktop's at that moment.
    portal.route("/api/ping", action="stall")
    started = time.monotonic()
    run, (mx, my, mw, mh) = open_xembed_menu(shell, desktop, user)

    def themed(shot) -> bool:
        # Adwaita draws menus light; without a theme nothing paints them.
        spots = [(px, py) for px in range(mx + 2, mx + mw - 2, 4) for py in range(my + 2, my + mh - 2, 4)]
        return sum(1 for px, py in spots if min(shot.pixel(px, py)) > 200) > len(spots) // 2

    # Within a few seconds of the start, before the theme would come anyway.
    desktop.wait_for_screen("the menu in the desktop's theme", themed, 2).save("menu")
    if time.monotonic() - started > 4:
        pytest.skip("the menu opened too late to tell the on-demand theme from the later one")
    desktop.key("Escape")
    assert run.alive()


def test_xembed_menu_quit_removes_the_icon(desktop, shell, user, trayer) -> None:
    run, (mx, my, mw, mh) = open_xembed_menu(shell, desktop, user)
    # The fifth of five equal entries.
    desktop.click(mx + mw // 2, my + mh * 9 // 10)
    assert run.wait(30) == 0
    assert tray_icon_geometry(desktop) is None


def test_xembed_a_local_pages_icon_docks_beside_the_shells_and_goes(desktop, workdir, user, portal, trayer,
                                                                     fixture_build) -> None:
    portal.route("/report", status=204)
    local = Shell(fixture_build, desktop, user, workdir)
    try:
        run = local.start()
        window = main_window(desktop)
        own = wait_until("the shell's icon docked", lambda: tray_icon_geometry(desktop), 20)
        made = make_page_tray(desktop, portal, window)
        assert made["made"]["ok"]["id"] == "yerel", made
        assert made["removeShell"] == {"error": "tray `velquinor` was not made by this page"}
        x, y, w, h = wait_until("the page's icon docked", lambda: docked_icon(desktop, "yerel"), 20)
        assert (x, y) != own[:2]

        # The full-screen window covers the dock; a left click on the page's
        # icon reaches the page, which removes it.
        close_by_window_manager(desktop, window)
        wait_hidden(desktop, window)
        desktop.click(x + w // 2, y + h // 2, 1)
        removed = wait_until("the page to remove its icon", lambda: page_report(portal, "tray-removed"), 30)
        assert removed["removed"] == {"ok": None} and removed["click"]["button"] == "Left"
        wait_until("the page's icon to go", lambda: docked_icon(desktop, "yerel") is None, 20)
        assert tray_icon_geometry(desktop) is not None
        assert not is_viewable(desktop, window), "the click was the page's, not the shell's"
        assert run.alive()
    finally:
        local.stop_all()


# -- a page's element full screen -------------------------------------------------------

GAME = """<!doctype html><meta charset=utf-8><title>oyun</title>
<style>html,body{margin:0;height:100%;background:#000}canvas{width:100%;height:100%;display:block}</style>
<canvas id=c></canvas>
<script>
const c = document.getElementById('c');
c.addEventListener('click', () => c.requestFullscreen().catch(e => fetch('/report?error=' + e.name)));
document.addEventListener('fullscreenchange', () =>
  fetch('/report?fs=' + (document.fullscreenElement ? 1 : 0) + '&w=' + innerWidth + '&h=' + innerHeight));
// The element's full screen leaves the viewport as it is: a resize means the window changed.
addEventListener('resize', () => fetch('/resize?w=' + innerWidth + '&h=' + innerHeight));
</script>"""


def test_element_full_screen_and_esc_never_change_the_window(desktop, shell, user, sni, portal, sandbox,
                                                            workdir: Path) -> None:
    portal.route("/play", body=GAME)
    portal.route("/report", body="")
    portal.route("/resize", body="")
    _run, window = start_shell(shell, desktop, user)
    item = sni.item(sni.registrations(1)[0])
    portal.wait_for_requests("/play", 1, timeout=60, host=sandbox["app_host"])
    wait_fullscreen(desktop, window, True)
    time.sleep(1)

    # Every change of the window's state, as the window manager records it.
    spy = Process(["xprop", "-spy", "-id", window, "_NET_WM_STATE"], env=desktop.env,
                  stdout=open(workdir / "wm-state.txt", "wb"))

    def states() -> list[str]:
        return (workdir / "wm-state.txt").read_text().splitlines()

    def reports() -> list[str]:
        return [r.path.split("?", 1)[1] for r in portal.requests("/report")]

    def element_cycle(n: int, center: tuple[int, int], size: tuple[int, int]) -> None:
        desktop.click(*center)
        wait_until("the element in full screen", lambda: len(reports()) >= 2 * n - 1, 20)
        assert reports()[2 * n - 2] == f"fs=1&w={size[0]}&h={size[1]}", reports()
        desktop.key("Escape")
        wait_until("the element out of full screen", lambda: len(reports()) >= 2 * n, 20)
        assert reports()[2 * n - 1].startswith("fs=0"), reports()

    # Full-screen window: the element fills it; the window stays as it is.
    time.sleep(0.5)
    first = states()
    element_cycle(1, (desktop.width // 2, desktop.height // 2), (desktop.width, desktop.height))
    time.sleep(1)
    wait_fullscreen(desktop, window, True)
    assert portal.requests("/resize") == [], "the window changed size"
    assert states() == first, "the window's state changed"

    # Windowed by the tray: the same request keeps the 1280 x 720 window.
    item.choose("Tam ekran")
    wait_fullscreen(desktop, window, False)
    g = desktop.geometry(window)

    # The toggle itself resizes the page; its report may come a little later.
    def settled_resizes() -> int | None:
        count = len(portal.requests("/resize"))
        time.sleep(1)
        return count if count and count == len(portal.requests("/resize")) else None

    resized = wait_until("the toggle's resize to reach the page", settled_resizes, 20)
    before = states()
    element_cycle(2, (g.x + g.width // 2, g.y + g.height // 2), (1280, 720))
    time.sleep(1)
    wait_fullscreen(desktop, window, False)
    assert len(portal.requests("/resize")) == resized, "the window changed size"
    assert states() == before, "the window's state changed"
    spy.stop()
