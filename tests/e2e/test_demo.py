"""The journey ./run shows, in the real window against the demo portal: boot
page, login, character, game; and the login survives a restart of the shell
(browsing data is kept in the user's data folder)."""

from __future__ import annotations

from desktop import is_black, is_purple, wait_until

TITLE = "Velquinor"


def answered(portal, path: str, status: int, method: str = "GET", count: int = 1, timeout: float = 60):
    return wait_until(f"{count} × {method} {path} answered {status}",
                      lambda: len([r for r in portal.requests(path)
                                   if r.method == method and r.status == status]) >= count,
                      timeout)


def form_on_screen(shot) -> bool:
    # The portal's forms: a dark page with a purple submit button in the upper half.
    buttons = [b for b in shot.bands(is_purple) if b[1] - b[0] >= 20 and b[1] < shot.height / 2]
    return shot.share(is_black) > 0.5 and bool(buttons)


def character_form_on_screen(shot) -> bool:
    # Its purple button, "Oluştur ve oyna", is wider than the login form's.
    buttons = [b for b in shot.bands(is_purple) if b[1] - b[0] >= 20 and b[1] < shot.height / 2]
    return shot.share(is_black) > 0.5 and any(b[3] - b[2] >= 150 for b in buttons)


def toolkit_grey_rows(shot) -> int:
    """Rows of the screen crossed by a wide run of light grey, the toolkit
    theme's colour for a form control the page did not style; text, even
    white text, leaves too few such pixels in a row to count."""
    def grey(r: int, g: int, b: int) -> bool:
        return 190 <= min(r, g, b) and max(r, g, b) <= 248 and max(r, g, b) - min(r, g, b) < 16
    rows = 0
    for y in range(0, shot.height, 2):
        if sum(grey(*shot.pixel(x, y)) for x in range(0, shot.width, 2)) >= 80:
            rows += 1
    return rows


def game_on_screen(shot) -> bool:
    # The game: a dark page with the purple ship near the bottom of the screen.
    ships = [b for b in shot.bands(is_purple) if b[0] > shot.height * 0.8 and b[1] - b[0] >= 15]
    return shot.share(is_black) > 0.9 and bool(ships)


def test_login_character_and_game_and_the_login_survives_a_restart(desktop, shell, portal) -> None:
    first = shell.start()
    window = desktop.wait_for_window(TITLE)

    answered(portal, "/auth/login", 200)
    desktop.wait_for_screen("the login form with its purple button", form_on_screen, timeout=30)
    desktop.focus(window)
    desktop.type_text("Ayse")          # the name field has the focus
    desktop.key("Tab")
    desktop.type_text("gizli")
    desktop.key("Return")
    answered(portal, "/auth/login", 303, method="POST")
    answered(portal, "/character/create", 200)
    shot = desktop.wait_for_screen("the character form", character_form_on_screen, timeout=30)
    # Its class select is drawn dark like the other fields, so its white text reads.
    assert toolkit_grey_rows(shot) < 5, shot.save("character-form")
    desktop.type_text("Kara")
    desktop.key("Return")
    answered(portal, "/character/create", 303, method="POST")
    answered(portal, "/play", 200)
    desktop.wait_for_screen("the game with the purple ship", game_on_screen, timeout=30)

    first.stop()
    wait_until("the window to go", lambda: not desktop.find_windows(TITLE), 20)
    portal.clear()

    shell.start()
    desktop.wait_for_window(TITLE)
    answered(portal, "/play", 200)
    assert not portal.requests("/auth/login"), "the session cookie did not survive the restart"
    desktop.wait_for_screen("the game after the restart", game_on_screen, timeout=30)
