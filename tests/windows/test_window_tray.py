"""The Windows shell's window, tray and one-instance rule under Wine, with the
test build whose web view is empty (Wine has no WebView2)."""
from __future__ import annotations

import re
import subprocess

from desktop import wait_until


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


def tree_windows(session, klass):
    """(id, x, y, width, height, override-redirect) of the mapped windows of
    class `klass`, from the root's whole tree."""
    found = []
    pattern = re.compile(rf'^\s*(0x[0-9a-f]+) .*\("{re.escape(klass)}" "[^"]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+'
                         r"\+(-?\d+)\+(-?\d+)")
    for line in session.desktop.tool("xwininfo", "-root", "-tree").splitlines():
        m = pattern.search(line)
        if not m:
            continue
        info = session.desktop.tool("xwininfo", "-id", m.group(1))
        if "IsViewable" in info:
            w, h, x, y = map(int, m.groups()[1:])
            found.append((m.group(1), x, y, w, h, "Override Redirect State: yes" in info))
    return found


def icon(session):
    """Where the docked notification icon is: Wine's explorer.exe embeds it in
    the tray host. Its hidden helper windows and the icon's tooltip (an
    override-redirect window) are not it."""
    docked = [(x, y, w, h) for _, x, y, w, h, popup in tree_windows(session, "explorer.exe") if not popup]
    return docked[0] if docked else None


def popup_menu(session):
    """Where the shell's pop-up menu is mapped (an override-redirect window of
    the shell's process), if it is."""
    menus = [(x, y, w, h) for _, x, y, w, h, popup in tree_windows(session, "velquinor-nullview.exe") if popup]
    return menus[0] if menus else None


def request_close(session, window):
    """Alt+F4 typed on the active window, as a user's keyboard gives it (the
    window manager takes the shortcut and asks the window to close). Sent
    with `--window`, xdotool's key events can leave openbox holding the
    keyboard grab, and then no click reaches the tray host's icons."""
    session.desktop.tool("xdotool", "windowactivate", "--sync", window)
    session.desktop.tool("xdotool", "key", "alt+F4")
    wait_until("the window hidden", lambda: not viewable(session, window), 20)


def click_icon(session, button):
    x, y, w, h = icon(session)
    session.desktop.click(x + w // 2, y + h // 2, button)


def test_window_tray_and_second_launch(wine_desktop, windows_build):
    session = wine_desktop
    # Asked before the shell runs: a Wine command beside a running program can stall.
    log = session.wine.local_app_data() / "com.tarnwick.velquinor" / "logs" / "Velquinor.log"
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
    request_close(session, window)
    assert first.popen.poll() is None

    # A second launch hands over to the first, which shows its window, and ends with 0.
    second = session.start(nullview(windows_build))
    assert second.wait(90) == 0
    wait_until("the window shown again", lambda: viewable(session, window_of(session)), 30)
    assert first.popen.poll() is None

    # The log, where a Windows user's log belongs, in the set format and with
    # line feeds only.
    data = wait_until("lines in the log file", lambda: log.is_file() and log.read_bytes(), 60)
    assert b"\r" not in data
    lines = data.split(b"\n")
    assert lines[-1] == b""
    for line in lines[:-1]:
        assert LINE.match(line), line


def test_tray_click_and_menu(wine_desktop, windows_build):
    session = wine_desktop
    shell = session.start(nullview(windows_build))
    window = window_of(session)
    wait_until("the icon docked in the tray host", lambda: icon(session), 60)

    # The full-screen window covers the tray host's panel as it would a task
    # bar: the icon is reached with the window hidden.
    request_close(session, window)
    click_icon(session, 1)
    wait_until("the window shown by a left click", lambda: viewable(session, window), 20)
    assert popup_menu(session) is None

    request_close(session, window)
    click_icon(session, 3)
    x, y, w, h = wait_until("the tray menu open", lambda: popup_menu(session), 20)
    assert not viewable(session, window)

    # Five rows of equal height: "Kapat" is the last.
    session.desktop.click(x + w // 2, y + h * 9 // 10)
    assert shell.wait(60) == 0
    wait_until("the icon gone from the tray", lambda: icon(session) is None, 30)

    # Quit, not Restart: no new shell starts, so the prefix's programs all end
    # (wineserver then ends too) and the log has one start only.
    subprocess.run(["wineserver", "-w"], env=session.wine.env, check=True, timeout=60)
    log = session.wine.local_app_data() / "com.tarnwick.velquinor" / "logs" / "Velquinor.log"
    assert log.read_text(encoding="utf-8").count("sistem tepsisi kuruldu") == 1
