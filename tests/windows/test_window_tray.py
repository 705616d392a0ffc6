"""The Windows shell's window, tray and one-instance rule under Wine, with the
test build whose web view is empty (Wine has no WebView2)."""
from __future__ import annotations

import re

from desktop import wait_until
from tray_support import docked_icon


LINE = re.compile(rb"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(TRACE|DEBUG|INFO|WARN|ERROR)\] .*$")


def nullview(windows_build):
    return windows_build / "src" / "velquinor-nullview.exe"


def window_of(session) -> str:
    return session.desktop.wait_for_window("Velquinor")


def geometry(session, window):
    info = session.desktop.tool("xwininfo", "-id", window)
    get = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


def screen(session):
    info = session.desktop.tool("xwininfo", "-root")
    return (int(re.search(r"Width:\s+(\d+)", info).group(1)), int(re.search(r"Height:\s+(\d+)", info).group(1)))


def viewable(session, window) -> bool:
    return "IsViewable" in session.desktop.tool("xwininfo", "-id", window)


def icon(session):
    return docked_icon(session.desktop, "explorer.exe")


def test_window_tray_and_second_launch(wine_desktop, windows_build):
    session = wine_desktop
    first = session.start(nullview(windows_build))

    # Borderless and over the whole monitor.
    window = window_of(session)
    size = screen(session)
    wait_until("the window over the whole screen", lambda: geometry(session, window) == (0, 0, *size), 30)
    props = session.desktop.tool("xprop", "-id", window)
    assert "_NET_FRAME_EXTENTS" not in props or "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0" in props

    # The icon docks into the XEmbed tray host.
    wait_until("the icon docked in the tray host", lambda: icon(session), 60)

    # A close request (Alt+F4) hides the window; the process runs on.
    session.desktop.tool("xdotool", "windowactivate", "--sync", window)
    session.desktop.tool("xdotool", "key", "--window", window, "alt+F4")
    wait_until("the window hidden", lambda: not viewable(session, window), 20)
    assert first.popen.poll() is None

    # A second launch hands over to the first, which shows its window, and ends with 0.
    second = session.start(nullview(windows_build))
    assert second.wait(90) == 0
    wait_until("the window shown again", lambda: viewable(session, window_of(session)), 30)
    assert first.popen.poll() is None

    # The log, where a Windows user's log belongs, in the set format and with
    # line feeds only.
    log = session.wine.local_app_data() / "com.tarnwick.velquinor" / "logs" / "Velquinor.log"
    data = wait_until("lines in the log file", lambda: log.is_file() and log.read_bytes(), 60)
    assert b"\r" not in data
    lines = data.split(b"\n")
    assert lines[-1] == b""
    for line in lines[:-1]:
        assert LINE.match(line), line
