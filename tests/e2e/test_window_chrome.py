"""No browser shows through the game: a right click on a portal page opens no
engine menu (the page still gets its contextmenu event), and the developer
tools open neither from the keyboard nor as a remote inspector server."""

from __future__ import annotations

import socket
import time

from desktop import wait_until

TITLE = "Velquinor"
INSPECTOR_PORT = 9227

# A page that turns green when it receives a contextmenu event, and handles
# nothing else (it does not cancel the event).
PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:#000080}</style></head><body><script>
document.addEventListener("contextmenu", () => { document.body.style.background = "#00ff00"; });
</script></body></html>"""


def is_blue(r: int, g: int, b: int) -> bool:
    return r < 16 and g < 16 and 0x70 < b < 0x90


def is_green(r: int, g: int, b: int) -> bool:
    return r < 16 and g > 0xf0 and b < 16


def region_all(shot, x: int, y: int, w: int, h: int, predicate) -> bool:
    return all(predicate(*shot.pixel(px, py)) for py in range(y, y + h, 4) for px in range(x, x + w, 4))


def shell_windows(desktop, pid: int) -> set[str]:
    return set(desktop.tool("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split())


def start_on_page(desktop, shell, portal, sandbox, env=None):
    portal.route("/play", host=sandbox["app_host"], body=PAGE)
    run = shell.start(env=env)
    window = desktop.wait_for_window(TITLE)
    desktop.wait_for_screen("the portal page", lambda s: s.share(is_blue) > 0.95, timeout=60)
    return run, window


def test_right_click_reaches_the_page_and_opens_no_engine_menu(desktop, shell, portal, sandbox) -> None:
    run, window = start_on_page(desktop, shell, portal, sandbox)
    before = shell_windows(desktop, run.pid)
    x, y = 400, 300
    desktop.click(x, y, button=3)
    desktop.wait_for_screen("the page's answer to the contextmenu event", lambda s: s.share(is_green) > 0.95)
    # The engine's menu would open at the pointer, right after the event.
    time.sleep(1.5)
    shot = desktop.screenshot()
    assert region_all(shot, x, y, 240, 200, is_green), shot.save("menu")
    assert shell_windows(desktop, run.pid) == before
    assert run.alive()


def test_developer_tools_stay_out_of_reach(desktop, shell, portal, sandbox) -> None:
    # An inspector server address in the environment is ignored...
    run, window = start_on_page(desktop, shell, portal, sandbox,
                                env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{INSPECTOR_PORT}",
                                     "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{INSPECTOR_PORT + 1}"})
    for port in (INSPECTOR_PORT, INSPECTOR_PORT + 1):
        with socket.socket() as s:
            assert s.connect_ex(("127.0.0.1", port)) != 0, f"something listens on {port}"
    # ...and the inspector's keyboard shortcuts open nothing.
    before = shell_windows(desktop, run.pid)
    desktop.focus(window)
    for keys in ("ctrl+shift+i", "ctrl+shift+c", "F12"):
        desktop.key(keys)
    time.sleep(1.5)
    assert shell_windows(desktop, run.pid) == before
    assert desktop.screenshot().share(is_blue) > 0.95
    assert run.alive()
