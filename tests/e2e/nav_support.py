"""What the navigation tests observe, besides the harness's own fixtures:

  FakeBrowser  a default browser for http, https (and mailto, to see a mail
               program started) registered in the test HOME through a desktop
               entry and mimeapps.list; it records every start and opens nothing
  Beacons      portal pages made with `page()` report, four times a second,
               which page instance the window shows (its random id and href),
               and go where the answer to a report tells them (by script)
  nav_lines    the navigation warnings of the shell's log file
"""

from __future__ import annotations

import html
import json
import re
import time
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from conftest import OWN_TARGET, LogFile, User
from desktop import Desktop, run_tool, wait_until

HERE = Path(__file__).resolve().parent
RECORDER = HERE / "fake_browser" / "record-url"
DESKTOP_ID = "velquinor-test-browser.desktop"
HANDLED_SCHEMES = ("http", "https", "mailto")

TO_BROWSER = "gezinme engellendi, sistem tarayıcısına veriliyor: "
NOT_HANDED_OUT = "gezinme engellendi (şema dışarı verilmez): "

BEACON = "/beacon"
PAGE_COLOUR = (0x00, 0xA0, 0x40)


# ---------------------------------------------------------------- fake browser

def _exec_arg(text: str) -> str:
    """One quoted argument of a desktop entry's Exec key."""
    if re.search(r'["`$\\\s%]', text):
        raise ValueError(f"not usable in an Exec line: {text!r}")
    return f'"{text}"'


class FakeBrowser:
    def __init__(self, user: User, record: Path) -> None:
        self.user, self.record = user, record

    def install(self) -> "FakeBrowser":
        apps = self.user.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        mimes = [f"x-scheme-handler/{s}" for s in HANDLED_SCHEMES]
        (apps / DESKTOP_ID).write_text(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velquinor test browser\n"
            f"Exec={_exec_arg(str(RECORDER))} {_exec_arg(str(self.record))} %u\n"
            f"MimeType={';'.join(mimes)};\n"
            "NoDisplay=true\n")
        self.user.config.mkdir(parents=True, exist_ok=True)
        (self.user.config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{m}={DESKTOP_ID}\n" for m in mimes)
            + "\n[Added Associations]\n" + "".join(f"{m}={DESKTOP_ID};\n" for m in mimes))
        return self

    def default_for(self, scheme: str, env: dict[str, str]) -> str:
        """The desktop's default handler for `scheme`, as GIO finds it for the user."""
        out = run_tool("gio", "mime", f"x-scheme-handler/{scheme}", env=env).stdout
        m = re.search(r"Default application for .*?: (\S+)", out)
        return m.group(1) if m else ""

    def starts(self) -> list[list[str]]:
        """The argument lists of every start so far."""
        try:
            text = self.record.read_text(encoding="utf-8")
        except FileNotFoundError:
            return []
        return [json.loads(ln) for ln in text.split("\n")[:-1]]

    def urls(self) -> list[str]:
        return [a[0] if len(a) == 1 else repr(a) for a in self.starts()]

    def wait_for(self, count: int, timeout: float = 30) -> list[list[str]]:
        return wait_until(f"{count} start(s) of the default browser",
                          lambda: s if len(s := self.starts()) >= count else None, timeout)


# ---------------------------------------------------------------- log

def nav_lines(log: LogFile) -> list[str]:
    """Every navigation warning so far, as "LEVEL target message"."""
    return [f"{m.group(4)} {m.group(3)} {m.group(5)}" for m in log.records()
            if m.group(5).startswith("gezinme engellendi")]


def warn(message: str) -> str:
    return f"WARN {OWN_TARGET} {message}"


# ---------------------------------------------------------------- pages

BEACON_SCRIPT = """<script>
(() => {
  const id = Math.random().toString(36).slice(2, 10);
  // The answer may name a place to go: a navigation by script, without a click.
  const go = (t) => {
    if (t === "blob") location.href = URL.createObjectURL(new Blob(["<p>blob</p>"], {type: "text/html"}));
    else if (t) location.href = t;
  };
  const send = () => fetch(location.origin + "/beacon?page=" + id + "&href=" + encodeURIComponent(location.href),
                           {cache: "no-store"}).then(r => r.text()).then(go).catch(() => {});
  send();
  setInterval(send, 250);
})();
</script>"""

COLUMNS, CELL_W, CELL_H, GAP = 2, 940, 70, 12


def cell_centre(index: int) -> tuple[int, int]:
    """Screen position of the index-th link of `page()` (the window covers the screen)."""
    col, row = index % COLUMNS, index // COLUMNS
    return GAP + col * (CELL_W + GAP) + CELL_W // 2, GAP + row * (CELL_H + GAP) + CELL_H // 2


def page(title: str, links: list[str] = (), extra: str = "", onclick: list[str] = ()) -> str:
    """A portal page, green all over, with large links (and buttons running
    `onclick` scripts after them) in a grid whose cells `cell_centre` finds,
    and the beacon."""
    cells = []
    for i, href in enumerate(links):
        x, y = cell_centre(i)
        cells.append(f'<a style="left:{x - CELL_W // 2}px;top:{y - CELL_H // 2}px" '
                     f'href="{html.escape(href)}">{html.escape(href)}</a>')
    for j, script in enumerate(onclick, start=len(links)):
        x, y = cell_centre(j)
        cells.append(f'<button style="left:{x - CELL_W // 2}px;top:{y - CELL_H // 2}px" '
                     f'onclick="{html.escape(script)}">{html.escape(script)}</button>')
    r, g, b = PAGE_COLOUR
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>{html.escape(title)}</title>
<style>
html, body {{ margin: 0; height: 100%; overflow: hidden; background: rgb({r},{g},{b}); }}
a, button {{ position: absolute; box-sizing: border-box; width: {CELL_W}px; height: {CELL_H}px; display: block;
            background: #fff; color: #000; border: 0; font: 16px monospace; padding: 8px; overflow: hidden;
            text-align: left; }}
</style></head><body>
{''.join(cells)}
{extra}
{BEACON_SCRIPT}
</body></html>"""


def is_page_colour(r: int, g: int, b: int) -> bool:
    return abs(r - PAGE_COLOUR[0]) < 24 and abs(g - PAGE_COLOUR[1]) < 24 and abs(b - PAGE_COLOUR[2]) < 24


@dataclass(frozen=True)
class Shown:
    """One beacon: the page instance that sent it."""
    time: float
    host: str
    page: str
    href: str


class Beacons:
    """Which page the window shows, from the beacons of pages made with `page()`."""

    def __init__(self, *portals: object) -> None:
        self.portals = portals
        for p in portals:
            p.route(BEACON, status=204)

    def command(self, target: str) -> None:
        """Have the page in the window (served by the first portal) go to `target` by
        script, without a click ("blob": to a blob: URL of a page it makes)."""
        self.portals[0].route(BEACON, body=target, headers={"Content-Type": "text/plain"}, times=1)

    def all(self) -> list[Shown]:
        out = []
        for p in self.portals:
            for r in p.requests(BEACON):
                q = parse_qs(urlsplit(r.path).query)
                out.append(Shown(r.time, r.host, q.get("page", [""])[0], q.get("href", [""])[0]))
        return sorted(out, key=lambda s: s.time)

    def since(self, t: float) -> list[Shown]:
        return [s for s in self.all() if s.time >= t]

    def current(self, timeout: float = 30) -> Shown:
        """The page that sends beacons from now on."""
        t = time.monotonic()
        return wait_until("a beacon of the page in the window", lambda: next(iter(self.since(t)), None), timeout)

    def wait_for_other(self, than: str, timeout: float = 30) -> Shown:
        """The first page other than `than` that sends a beacon."""
        return wait_until(f"a page other than {than} in the window",
                          lambda: next((s for s in self.all() if s.page != than), None), timeout)

    def assert_stays(self, shown: Shown, seconds: float = 1.5) -> None:
        """The window still shows page instance `shown` `seconds` from now, and nothing else since."""
        t = time.monotonic()
        time.sleep(seconds)
        wait_until(f"a beacon after {seconds:g} s (the page {shown.href} stopped reporting: did the window leave it?)",
                   lambda: self.since(t + seconds), 10)
        others = {(s.page, s.href) for s in self.since(t)} - {(shown.page, shown.href)}
        assert not others, f"the window left {shown.href} for {sorted(others)}"

    def silent_for(self, seconds: float) -> bool:
        """No page sent a beacon in the last `seconds`."""
        return not self.since(time.monotonic() - seconds)
