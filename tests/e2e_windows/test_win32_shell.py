"""The Windows build's main window, tray and one-instance rule under Wine."""
from __future__ import annotations

import re
import time

from desktop import wait_until

SCREEN = (1920, 1080)


def window_of(wine, title: str = "Velquinor") -> str:
    return wine.desktop.wait_for_window(title)


def geometry(wine, window: str) -> tuple[int, int, int, int]:
    info = wine.desktop.tool("xwininfo", "-id", window)
    get = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


def viewable(wine, window: str) -> bool:
    return "IsViewable" in wine.desktop.tool("xwininfo", "-id", window)


def docked_icon(wine) -> tuple[int, int, int, int] | None:
    """Where Wine's icon window sits inside the tray host's panel, if it does."""
    tree = wine.desktop.tool("xwininfo", "-root", "-tree").splitlines()
    inside_panel = False
    panel_depth = 0
    for line in tree:
        depth = len(line) - len(line.lstrip())
        if '("panel" "trayer")' in line:
            inside_panel, panel_depth = True, depth
            continue
        if inside_panel and depth <= panel_depth:
            inside_panel = False
        m = re.search(r'\("explorer\.exe" "explorer\.exe"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if inside_panel and m:
            w, h, x, y = map(int, m.groups())
            return x, y, w, h
    return None


def click_icon(wine, button: int) -> None:
    x, y, w, h = wait_until("the icon docked in the tray host", lambda: docked_icon(wine), 60)
    # Wine's icon window learns where the pointer is from a motion event first.
    wine.desktop.tool("xdotool", "mousemove", "--sync", str(x + w // 2 - 1), str(y + h // 2 - 1))
    wine.desktop.tool("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    time.sleep(0.5)
    wine.desktop.tool("xdotool", "mousedown", str(button))
    time.sleep(0.2)
    wine.desktop.tool("xdotool", "mouseup", str(button))


def test_window_tray_and_instance(wine_desktop):
    wine = wine_desktop
    first = wine.start()
    first.wait_line("window shown")
    first.wait_line("tray built")

    # Borderless and over the whole monitor, in front.
    window = window_of(wine)
    wait_until("the window over the whole screen", lambda: geometry(wine, window) == (0, 0, *SCREEN), 20)
    assert "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0" in wine.desktop.tool("xprop", "-id", window) or \
        "_NET_FRAME_EXTENTS" not in wine.desktop.tool("xprop", "-id", window)

    # The icon docks into the XEmbed tray host.
    assert wait_until("the icon docked in the tray host", lambda: docked_icon(wine), 60)

    # A close request (Alt+F4) hides the window; the process runs on.
    wine.desktop.tool("xdotool", "windowactivate", "--sync", window)
    wine.desktop.tool("xdotool", "key", "--window", window, "alt+F4")
    first.wait_line("hidden")
    wait_until("the window hidden", lambda: not viewable(wine, window), 20)
    assert first.popen.poll() is None

    # A second launch hands over to the first, which shows its window, and ends with 0.
    second = wine.start()
    assert second.wait(60) == 0
    assert "forwarded" in second.lines
    first.wait_line("activated")
    wait_until("the window shown again", lambda: viewable(wine, window_of(wine)), 20)


def test_tray_icon_clicks_and_kapat(wine_desktop):
    # Fails at the right click so far: after the window was shown from the
    # icon and hidden again, no further click on the docked icon reaches its
    # owner (the first left click does).
    wine = wine_desktop
    first = wine.start()
    first.wait_line("tray built")
    window = window_of(wine)
    wine.desktop.tool("xdotool", "windowactivate", "--sync", window)
    wine.desktop.tool("xdotool", "key", "--window", window, "alt+F4")
    first.wait_line("hidden")
    # Hidden, a left click on the icon brings it back.
    wait_until("the window hidden", lambda: not viewable(wine, window), 20)
    opened = first.lines.count("opened")
    click_icon(wine, 1)
    wait_until(f"the window shown by the icon ({first.lines})", lambda: first.lines.count("opened") > opened, 20)
    wait_until("the window viewable", lambda: viewable(wine, window_of(wine)), 20)

    # The full-screen window covers the tray host's panel (as it covers a
    # task bar): hidden again, the icon can be reached.
    window = window_of(wine)
    wine.desktop.tool("xdotool", "windowactivate", "--sync", window)
    wine.desktop.tool("xdotool", "key", "--window", window, "alt+F4")
    wait_until("the window hidden", lambda: not viewable(wine, window), 20)

    # The menu opens on the right button; its last entry, Kapat, ends the process with 0.
    click_icon(wine, 3)
    time.sleep(1)
    wine.desktop.tool("xdotool", "key", "Up")
    wine.desktop.tool("xdotool", "key", "Return")
    first.wait_line("menu kapat")
    assert first.wait(30) == 0
    wait_until("the icon gone from the tray host", lambda: docked_icon(wine) is None, 20)
