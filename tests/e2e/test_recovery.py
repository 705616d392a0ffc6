"""The game window when the web engine's process behind the page dies or
hangs: the shell loads the boot page again, which returns to the game; a
process that keeps dying leads to the offline view instead of a loop. The
shell process, its window and the window's full-screen state stay."""

from __future__ import annotations

import os
import signal
import time
from pathlib import Path

from conftest import OWN_TARGET
from desktop import wait_until
from test_boot import offline_button
from tray_support import is_fullscreen

TITLE = "Velquinor"
PING = "/api/ping"
RELOAD = "web süreci sona erdi, açılış sayfası yeniden yükleniyor: "
OFFLINE = "web süreci bir dakika içinde üç kez sona erdi, çevrimdışı görünüm açılıyor: "

GAME = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:#000080}</style></head><body></body></html>"""


def is_blue(r: int, g: int, b: int) -> bool:
    return r < 16 and g < 16 and 0x70 < b < 0x90


def descendants(pid: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found


def web_processes(shell_pid: int) -> list[int]:
    """The shell's web content processes: the page's, and any the engine keeps
    from a page it left (it swaps processes between sites)."""
    found = []
    for pid in descendants(shell_pid):
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip().startswith("WebKitWebProces"):
                if Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(pid)
        except OSError:
            continue
    return found


def own_warnings(user) -> list[str]:
    return [m.group(5) for m in user.log.records() if m.group(3) == OWN_TARGET and m.group(4) == "WARN"]


def recovery_lines(user) -> list[str]:
    return [ln for ln in own_warnings(user) if ln.startswith((RELOAD, OFFLINE))]


def on_game(desktop, portal, sandbox, plays: int) -> None:
    portal.wait_for_requests("/play", plays, timeout=60, host=sandbox["app_host"])
    desktop.wait_for_screen("the game page", lambda s: s.share(is_blue) > 0.95, timeout=60)


def signal_web_processes(run, sig: int) -> list[int]:
    pids = wait_until("the web processes", lambda: web_processes(run.pid), 30)
    for pid in pids:
        os.kill(pid, sig)
    return pids


def test_a_killed_web_process_brings_back_the_boot_page_and_the_game(desktop, shell, user, portal,
                                                                      sandbox) -> None:
    portal.route("/play", host=sandbox["app_host"], body=GAME)
    run = shell.start()
    window = desktop.wait_for_window(TITLE)
    on_game(desktop, portal, sandbox, 1)

    killed = signal_web_processes(run, signal.SIGKILL)
    # One warning, the boot page's probe, and the game again.
    wait_until("the recovery line", lambda: recovery_lines(user), 30)
    portal.wait_for_requests(PING, 2, timeout=60, host=sandbox["app_host"])
    on_game(desktop, portal, sandbox, 2)
    assert recovery_lines(user) == [RELOAD + "çöktü"]
    assert web_processes(run.pid) and not set(web_processes(run.pid)) & set(killed)
    assert desktop.find_windows(TITLE) == [window]
    assert is_fullscreen(desktop, window)
    assert run.alive()


def test_three_kills_in_a_row_show_the_offline_view_and_its_button_goes_on(desktop, shell, user, portal,
                                                                           sandbox) -> None:
    portal.route("/play", host=sandbox["app_host"], body=GAME)
    run = shell.start()
    window = desktop.wait_for_window(TITLE)
    on_game(desktop, portal, sandbox, 1)

    for n in (1, 2):
        signal_web_processes(run, signal.SIGKILL)
        wait_until(f"recovery line {n}", lambda: len(recovery_lines(user)) == n, 30)
        on_game(desktop, portal, sandbox, n + 1)
    signal_web_processes(run, signal.SIGKILL)
    wait_until("the third recovery line", lambda: len(recovery_lines(user)) == 3, 30)
    assert recovery_lines(user) == [RELOAD + "çöktü", RELOAD + "çöktü", OFFLINE + "çöktü"]

    # The offline view waits for the player: no probe, no game.
    shot = desktop.wait_for_screen("the offline view with its purple button", offline_button, timeout=60)
    plays = len(portal.requests("/play", host=sandbox["app_host"]))
    pings = len(portal.requests(PING, host=sandbox["app_host"]))
    time.sleep(3)
    assert len(portal.requests(PING, host=sandbox["app_host"])) == pings
    assert len(portal.requests("/play", host=sandbox["app_host"])) == plays
    assert run.alive() and is_fullscreen(desktop, window)

    # "Tekrar dene" is the player's choice, and it leads back to the game.
    desktop.click(*offline_button(shot))
    on_game(desktop, portal, sandbox, plays + 1)
    assert run.alive()


def test_a_hung_web_process_is_ended_and_the_game_comes_back(desktop, shell, user, portal, sandbox) -> None:
    portal.route("/play", host=sandbox["app_host"], body=GAME)
    run = shell.start()
    window = desktop.wait_for_window(TITLE)
    on_game(desktop, portal, sandbox, 1)

    hung = signal_web_processes(run, signal.SIGSTOP)
    try:
        # Input the page cannot answer makes the engine notice, then the limit runs.
        desktop.focus(window)

        def noticed() -> bool:
            desktop.click(600 + int(time.monotonic() * 10) % 50, 400)
            desktop.key("space")
            return bool(recovery_lines(user))
        wait_until("the hung process to be ended", noticed, 90, interval=1)
    finally:
        for pid in hung:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
    assert recovery_lines(user) == [RELOAD + "10 saniye yanıt vermedi, sonlandırıldı"]
    on_game(desktop, portal, sandbox, 2)
    assert run.alive() and desktop.find_windows(TITLE) == [window]
