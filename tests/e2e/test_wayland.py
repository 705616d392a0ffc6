"""The core of the shell on a Wayland desktop (sway, headless): the window in
borderless full screen with the application identifier as its app id, the
boot page and then the game, a refused navigation, the tray over
StatusNotifierItem with close-to-hide, Open, the full-screen toggle and Quit.
Nothing X11-only runs: the XEmbed tray is not tried, and no X server exists."""

from __future__ import annotations

import time
from pathlib import Path

import pytest

from conftest import APP_ID, OWN_TARGET, Shell
from desktop import is_black, is_purple, wait_until
from tray_support import SniHost
from wayland import WaylandDesktop

TITLE = "Velquinor"
PING = "/api/ping"
LABELS = ["Aç", "Tam ekran", "Ayarlar", "Yeniden başlat", "Kapat"]
TO_BROWSER = "gezinme engellendi, sistem tarayıcısına veriliyor: "

GAME = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:#000080}</style></head><body>{extra}</body></html>"""


def is_blue(r: int, g: int, b: int) -> bool:
    return r < 16 and g < 16 and 0x70 < b < 0x90


class WaylandShell(Shell):
    """The shell on the Wayland desktop: it finds the compositor through the
    desktop's runtime folder, which therefore is the user's as well."""

    def start(self, env: dict[str, str] | None = None, unset: tuple[str, ...] = ()):
        return super().start(env={"XDG_RUNTIME_DIR": self.desktop.env["XDG_RUNTIME_DIR"], **(env or {})},
                             unset=("DISPLAY", *unset))


@pytest.fixture
def wayland(workdir: Path) -> object:
    d = WaylandDesktop(workdir / "wayland")
    try:
        yield d.start()
    finally:
        d.stop()


@pytest.fixture
def wl_shell(binary, wayland, user, workdir) -> object:
    s = WaylandShell(binary, wayland, user, workdir)
    try:
        yield s
    finally:
        s.stop_all()


@pytest.fixture
def sni(wayland, workdir: Path) -> object:
    host = SniHost(wayland, workdir)
    yield host
    host.stop()


def own_lines(user, level: str) -> list[str]:
    return [m.group(5) for m in user.log.records() if m.group(3) == OWN_TARGET and m.group(4) == level]


def full_screen(wayland, window: dict) -> bool:
    w = next((x for x in wayland.windows() if x["id"] == window["id"]), None)
    return bool(w) and w["fullscreen_mode"] == 1 and (w["rect"]["width"], w["rect"]["height"]) == (
        wayland.width, wayland.height)


def test_full_screen_window_boot_page_then_the_game(wayland, wl_shell, user, portal, sandbox) -> None:
    app = sandbox["app_host"]
    portal.route(PING, host=app, delay=4, body="")   # the boot page stays a while
    portal.route("/play", host=app, body=GAME.replace("{extra}", ""))
    run = wl_shell.start()
    window = wayland.wait_for_window(APP_ID)
    assert (window["name"], window["pid"]) == (TITLE, run.pid)
    wait_until("borderless full screen", lambda: full_screen(wayland, window), 20)

    def boot_page(shot) -> bool:
        tiles = [b for b in shot.bands(is_purple) if b[1] - b[0] >= 30]
        return shot.share(is_black) > 0.9 and any(abs((t + b) / 2 - shot.height / 2) < 200 for t, b, _l, _r in tiles)

    wayland.wait_for_screen("the boot page", boot_page, 30).save("boot")
    portal.wait_for_requests("/play", 1, timeout=60, host=app)
    wayland.wait_for_screen("the game page", lambda s: s.share(is_blue) > 0.95, 30)
    # Without a tray host the shell says so once, and only the bus was tried.
    [warning] = [ln for ln in own_lines(user, "WARN") if ln.startswith("sistem tepsisi kurulamadı")]
    assert "not X11" in warning, warning
    assert run.alive()


def test_a_refused_navigation_keeps_the_game(wayland, wl_shell, user, portal, sandbox) -> None:
    app, other = sandbox["app_host"], sandbox["third_party_host"]
    go = f"<script>setTimeout(() => {{ location.href = 'https://{other}/elsewhere'; }}, 1500);</script>"
    portal.route("/play", host=app, body=GAME.replace("{extra}", go))
    run = wl_shell.start()
    wayland.wait_for_window(APP_ID)
    wayland.wait_for_screen("the game page", lambda s: s.share(is_blue) > 0.95, 60)
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[WARN\] {TO_BROWSER}https://{other}/elsewhere$", 30)
    time.sleep(1.5)  # what the window shows once the refusal is carried out
    assert wayland.screenshot().share(is_blue) > 0.95
    assert wayland.window(APP_ID)["name"] == TITLE
    assert run.alive()


def test_tray_close_to_hide_open_full_screen_and_quit(wayland, wl_shell, user, sni) -> None:
    run = wl_shell.start()
    window = wayland.wait_for_window(APP_ID)
    [reg] = sni.registrations(1)
    assert reg["pid"] == run.pid
    item = sni.item(reg)
    assert [p["label"] for _, p in item.menu()] == LABELS
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[INFO\] sistem tepsisi kuruldu$", 30)

    # The compositor's close request hides the window; the process runs on.
    wayland.command(f"[pid={run.pid}] kill")
    wait_until("the window to be hidden", lambda: wayland.window(APP_ID) is None, 20)
    assert run.alive()
    item.activate()
    window = wayland.wait_for_window(APP_ID, 20)
    wait_until("full screen after Open", lambda: full_screen(wayland, window), 20)

    item.choose("Tam ekran")
    wait_until("full screen off", lambda: (w := wayland.window(APP_ID)) and w["fullscreen_mode"] == 0, 20)
    item.choose("Tam ekran")
    wait_until("full screen on again", lambda: full_screen(wayland, window), 20)

    item.choose("Kapat")
    assert run.wait(30) == 0
    sni.wait_for(lambda e: e["event"] == "unregistered", 1, "the icon to go", 20)
    assert wayland.window(APP_ID) is None


def test_a_second_launch_shows_the_hidden_window(wayland, wl_shell, user) -> None:
    run = wl_shell.start()
    window = wayland.wait_for_window(APP_ID)
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    wayland.command(f"[pid={run.pid}] kill")
    wait_until("the window to be hidden", lambda: wayland.window(APP_ID) is None, 20)
    second = wl_shell.start(env={"XDG_ACTIVATION_TOKEN": "velquinor-test-token"})
    assert second.wait(30) == 0
    assert (second.stdout, second.stderr) == ("", "")
    window = wayland.wait_for_window(APP_ID, 20)
    assert window["pid"] == run.pid
    wait_until("full screen", lambda: full_screen(wayland, window), 20)
