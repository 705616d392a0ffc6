"""One shell per user: a later launch shows and focuses the running window and
ends with 0 without a window, log lines or data of its own, over the session
bus or, without one, over the lock's socket in the runtime folder; a hung
running shell makes the later launch end with 101 and a report; a shell that
is gone (killed, restarted) leaves the claim to the next one; clients of the
socket that never finish a request are dropped and never hold the window; a
runtime folder other users may enter is passed over for the data folder."""

from __future__ import annotations

import os
import signal
import socket
import threading
import time
from pathlib import Path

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


class SocketClient:
    """A client of the running shell's socket: it writes `at_once`, then
    `drip` one byte every `every` seconds, then reads until the shell closes
    the connection. It notes how far it got and when the shell ended it."""

    def __init__(self, path: Path, at_once: bytes = b"", drip: bytes = b"", every: float = 0.9) -> None:
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(str(path))
        self.connected = time.monotonic()
        self.ended: float | None = None
        self.dripped = 0
        self.answer = b""
        self.thread = threading.Thread(target=self._run, args=(at_once, drip, every), daemon=True)
        self.thread.start()

    def _run(self, at_once: bytes, drip: bytes, every: float) -> None:
        try:
            self.sock.sendall(at_once)
            for byte in drip:
                self.sock.send(bytes([byte]))
                self.dripped += 1
                time.sleep(every)
            self.sock.settimeout(60)
            while chunk := self.sock.recv(16):
                self.answer += chunk
        except OSError:
            pass  # the shell closed the connection under a write
        self.ended = time.monotonic()
        self.sock.close()

    def wait_ended(self) -> float:
        """Seconds from connecting to the shell's end of the connection."""
        self.thread.join(60)
        assert self.ended is not None, "the shell kept the connection open"
        return self.ended - self.connected


def test_clients_that_never_finish_a_request_do_not_hold_the_window(desktop, shell, user) -> None:
    # Without a session bus a later launch comes over the same socket.
    unset = ("DBUS_SESSION_BUS_ADDRESS",)
    first = shell.start(unset=unset)
    window = main_window(desktop)
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)
    [path] = user.runtime.glob(f"{APP_ID}-*.sock")

    # A request written a byte at a time would take 9 s to finish.
    request = b"activate \n"
    drip = SocketClient(path, drip=request)
    silent = SocketClient(path)
    garbage = SocketClient(path, at_once=b"show me the window\n")

    # Meanwhile a later launch is answered and the window comes back.
    second = shell.start(unset=unset)
    assert second.wait(30) == 0
    handed_over = time.monotonic()
    wait_shown(desktop, window)
    assert handed_over - drip.connected < 0.9 * len(request), "the hand-over waited for the slow client"

    # The slow and the silent client are dropped at the deadline (2 s), the
    # other one at once; none is answered.
    assert drip.wait_ended() < 0.9 * (len(request) - 1)
    assert drip.dripped < len(request)
    assert silent.wait_ended() < 15
    assert garbage.wait_ended() < 15
    assert (drip.answer, silent.answer, garbage.answer) == (b"", b"", b"")
    assert first.alive()


def test_a_runtime_folder_others_may_enter_is_passed_over_for_the_data_folder(desktop, shell, user) -> None:
    user.runtime.chmod(0o755)
    first = shell.start()
    window = main_window(desktop)
    line = user.log.wait_for(r"\[velquinor_platform::app\]\[WARN\] XDG_RUNTIME_DIR is not a private folder", 30)
    assert line.endswith(f"XDG_RUNTIME_DIR is not a private folder of this user ({user.runtime}: open to other "
                         f"users (mode 0755)); the instance lock is kept in {user.data_dir}"), line
    assert not list(user.runtime.glob(f"{APP_ID}-*"))
    assert len(list(user.data_dir.glob(f"{APP_ID}-*.lock"))) == 1
    user.log.wait_for(rf"\[{OWN_TARGET}\]\[(INFO|WARN)\] sistem tepsisi kurul", 30)
    close_by_window_manager(desktop, window)
    wait_hidden(desktop, window)

    # A later launch finds the holder in the same lock and hands over.
    second = shell.start()
    assert second.wait(30) == 0
    wait_shown(desktop, window)
    assert first.alive()
