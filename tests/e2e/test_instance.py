"""One shell per user: a later launch shows and focuses the running window and
ends with 0 without a window, log lines or data of its own, over the session
bus or, without one, over the lock's socket in the runtime folder; a hung
running shell makes the later launch end with 101 and a report; a shell that
is gone (killed, restarted) leaves the claim to the next one."""

from __future__ import annotations

import os
import signal
import time

import pytest

from conftest import APP_ID, OWN_TARGET
from desktop import wait_until
from test_tray import (TRAY_OK, close_by_window_manager, main_window, start_shell, tray_lines,
                       wait_focused, wait_fullscreen, wait_hidden, wait_shown)
from tray_support import SniHost, end_pid

HUNG = "Velquinor zaten çalışıyor ama yanıt vermiyor: "

# (case, variables left out of both shells' environment)
CHANNELS = [("session bus", ()), ("no session bus", ("DBUS_SESSION_BUS_ADDRESS",))]


@pytest.mark.parametrize("case,unset", CHANNELS, ids=[c[0] for c in CHANNELS])
def test_second_launch_shows_and_focuses_the_running_window_and_ends_with_0(desktop, shell, user, case,
                                                                             unset) -> None:
    first = shell.start(unset=unset)
    window = main_window(desktop)
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    time.sleep(1)  # the first shell's start-up writes settle
    log_before = user.log.text()

    second = shell.start(unset=unset)
    assert second.wait(30) == 0
    wait_shown(desktop, window)
    wait_focused(desktop, window)
    wait_fullscreen(desktop, window, True)
    # The logger writes every line to standard output too: it never started.
    assert (second.stdout, second.stderr) == ("", "")
    assert desktop.find_windows("Velquinor") == [window]
    # What the first shell writes meanwhile is only its own: no second start.
    log_after = user.log.text()
    assert log_after.startswith(log_before)
    assert "sistem tepsisi" not in log_after[len(log_before):]
    assert first.alive()

    # Once more while it shows: still one window, focused.
    third = shell.start(unset=unset)
    assert third.wait(30) == 0
    wait_focused(desktop, window)


@pytest.mark.parametrize("case,unset", CHANNELS, ids=[c[0] for c in CHANNELS])
def test_a_hung_running_shell_makes_the_later_launch_end_with_101(desktop, shell, user, case, unset) -> None:
    first = shell.start(unset=unset)
    main_window(desktop)
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    time.sleep(1)
    log_before = user.log.text()
    os.kill(first.pid, signal.SIGSTOP)
    try:
        started = time.monotonic()
        second = shell.start(unset=unset)
        assert second.wait(60) == 101
        assert time.monotonic() - started < 30
        assert second.stderr.startswith("Velquinor başlatılamadı: " + HUNG), second.stderr
        assert second.stdout == ""
        assert user.log.text() == log_before
    finally:
        os.kill(first.pid, signal.SIGCONT)
    assert first.alive()


def test_a_killed_shell_leaves_the_claim_to_the_next_launch(desktop, shell, user) -> None:
    first = shell.start(unset=("DBUS_SESSION_BUS_ADDRESS",))
    main_window(desktop)
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    os.killpg(first.pid, signal.SIGKILL)
    first.wait(10)
    wait_until("the window to go", lambda: not desktop.find_windows("Velquinor"), 20)
    # Its socket file is still there; the next launch takes the lock and starts.
    assert list(user.runtime.glob(f"{APP_ID}-*.sock"))
    second = shell.start(unset=("DBUS_SESSION_BUS_ADDRESS",))
    main_window(desktop)
    assert second.alive()
    third = shell.start(unset=("DBUS_SESSION_BUS_ADDRESS",))
    assert third.wait(30) == 0


def test_after_a_restart_the_new_process_holds_the_claim(desktop, shell, user, workdir) -> None:
    sni = SniHost(desktop, workdir)
    new_pid = None
    try:
        run, window = start_shell(shell, desktop, user)
        [old] = sni.registrations(1)
        sni.item(old).choose("Yeniden başlat")
        assert run.wait(30) == 0
        new = sni.registrations(2)[1]
        new_pid = new["pid"]
        wait_until("both processes' tray lines", lambda: tray_lines(user) == [TRAY_OK, TRAY_OK], 30)
        window = main_window(desktop)
        close_by_window_manager(desktop, window)
        wait_hidden(desktop, window)

        later = shell.start()
        assert later.wait(30) == 0
        wait_shown(desktop, window)
        assert tray_lines(user) == [TRAY_OK, TRAY_OK]
        os.kill(new_pid, 0)  # the restarted shell runs on
    finally:
        if new_pid:
            end_pid(new_pid)
        sni.stop()


def test_a_shell_on_other_data_is_another_instance(desktop, shell, user, workdir) -> None:
    # The one on other data comes first, so it owns the bus name.
    other = shell.start(env={"XDG_DATA_HOME": str(workdir / "other-data")})
    wait_until("its window", lambda: desktop.tool("xdotool", "search", "--onlyvisible", "--pid", str(other.pid)), 60)
    mine = shell.start()
    wait_until("a second window", lambda: len(desktop.find_windows("Velquinor")) == 2, 60)
    window = desktop.tool("xdotool", "search", "--onlyvisible", "--pid", str(mine.pid)).split()[0]
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)

    # A later launch on the default data reaches the shell of that data.
    later = shell.start()
    assert later.wait(30) == 0
    wait_shown(desktop, window)
    wait_focused(desktop, window)
    assert other.alive() and mine.alive()
