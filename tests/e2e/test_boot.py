"""The boot page in the real window: the reachability probe, the retry series,
the offline view with its retry button, and leaving for the game entry page."""

from __future__ import annotations

import time

import pytest

from desktop import Screenshot, is_black, is_purple

TITLE = "Velquinor"
PING = "/api/ping"


def offline_button(shot: Screenshot) -> tuple[int, int] | None:
    """Centre of the purple "Tekrar dene" button, if the offline view shows.

    The boot page draws two tall purple shapes only in the offline view: the
    emblem tile and, below the status row, the button (the progress fill is
    3 px high, and empty in the offline view)."""
    if shot.share(is_black) < 0.9:
        return None
    shapes = [b for b in shot.bands(is_purple) if b[1] - b[0] >= 20]
    if len(shapes) < 2:
        return None
    top, bottom, left, right = shapes[-1]
    return (left + right) // 2, (top + bottom) // 2


@pytest.mark.parametrize("status", [200, 404, 500])
def test_any_probe_answer_leads_to_the_game_entry_page(desktop, shell, portal, sandbox, status: int) -> None:
    portal.route(PING, status=status, body="")
    shell.start()
    desktop.wait_for_window(TITLE)
    app = sandbox["app_host"]

    play = portal.wait_for_requests("/play", 1, timeout=60, host=app)
    assert play, "the window did not go on to /play"
    pings = portal.requests(PING, host=app)
    assert len(pings) == 1 and pings[0].method == "GET"
    assert pings[0].time < play[0].time
    # The demo portal sends a player without a session on to its login page.
    assert portal.wait_for_requests("/auth/login", 1, timeout=30, host=app)


def test_offline_view_after_a_series_of_refused_attempts(desktop, shell) -> None:
    # No portal: every attempt is refused at once, so the series is three 2 s pauses long.
    shell.start()
    desktop.wait_for_window(TITLE)
    shown = time.monotonic()
    shot = desktop.wait_for_screen("the offline view with its purple button", offline_button, timeout=60)
    shot.save("offline")
    assert time.monotonic() - shown >= 5, "the offline view came before the series could have ended"


def test_reset_connections_make_series_of_four_and_the_button_starts_another(desktop, shell, portal,
                                                                              sandbox) -> None:
    app = sandbox["app_host"]
    portal.route(PING, action="reset")
    shell.start()
    desktop.wait_for_window(TITLE)

    first = portal.wait_for_requests(PING, 4, timeout=60, host=app)
    assert len(first) == 4
    shot = desktop.wait_for_screen("the offline view", offline_button, timeout=30)
    time.sleep(3)  # a fifth attempt would come 2 s after the fourth
    assert len(portal.requests(PING, host=app)) == 4, "the series has exactly four attempts"
    gaps = [b.time - a.time for a, b in zip(first, first[1:])]
    assert all(1.5 <= g <= 6 for g in gaps), f"attempts are about 2 s apart: {gaps}"

    x, y = offline_button(shot)
    desktop.click(x, y)
    second = portal.wait_for_requests(PING, 8, timeout=60, host=app)[4:]
    assert len(second) == 4
    desktop.wait_for_screen("the offline view again", offline_button, timeout=30)
    time.sleep(3)
    assert len(portal.requests(PING, host=app)) == 8
    gaps = [b.time - a.time for a, b in zip(second, second[1:])]
    assert all(1.5 <= g <= 6 for g in gaps), f"attempts are about 2 s apart: {gaps}"
    assert not portal.requests("/play")


def test_going_back_from_the_game_entry_page_does_not_return_to_the_boot_page(desktop, shell, portal,
                                                                              sandbox) -> None:
    app = sandbox["app_host"]
    # A game entry page that goes back in history, then reports where it is.
    portal.route("/play", body="""<!doctype html><meta charset="utf-8"><title>oyun</title><body>
<script>
const length = history.length;
setTimeout(() => history.back(), 300);
setTimeout(() => { location.href = "/after-back?length=" + length; }, 2500);
</script>""")
    shell.start()
    desktop.wait_for_window(TITLE)

    assert portal.wait_for_requests("/play", 1, timeout=60, host=app)
    after = portal.wait_for_requests("/after-back", 1, timeout=30, host=app)
    assert after, "going back left the game entry page"
    assert after[0].path == "/after-back?length=1", "the boot page stayed in the history"
    assert len(portal.requests(PING)) == 1, "the boot page ran again"
