"""The Windows shell's window, tray and one-instance rule under Wine, with the
test build whose web view is empty (Wine has no WebView2)."""
from __future__ import annotations

import re
import time

from desktop import wait_until
from tray_support import docked_icon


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


def test_tray_menu_kapat_ends_with_0(wine_desktop, windows_build):
    session = wine_desktop
    first = session.start(nullview(windows_build))
    window = window_of(session)
    # The full-screen window covers the tray host's panel, as it covers a
    # task bar: hide it first.
    session.desktop.tool("xdotool", "windowactivate", "--sync", window)
    session.desktop.tool("xdotool", "key", "--window", window, "alt+F4")
    wait_until("the window hidden", lambda: not viewable(session, window), 20)

    x, y, w, h = wait_until("the icon docked in the tray host", lambda: icon(session), 60)
    # The menu opens on the right button; its last entry is Kapat.
    session.desktop.tool("xdotool", "mousemove", "--sync", str(x + w // 2 - 1), str(y + h // 2 - 1))
    session.desktop.tool("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    time.sleep(0.5)
    session.desktop.tool("xdotool", "click", "3")
    time.sleep(1.5)
    session.desktop.tool("xdotool", "key", "Up")
    session.desktop.tool("xdotool", "key", "Return")
    assert first.wait(60) == 0
