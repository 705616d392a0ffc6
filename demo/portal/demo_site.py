"""The demo portal: the paths the shell relies on, with a tiny game behind a login.

  https://APP/api/ping                    200 "pong"
  https://APP/play                        the game; without a session -> /auth/login,
                                          without a character -> /character/create
  https://APP/auth/login                  GET form, POST sets the session cookie
  https://APP/auth/logout                 POST clears it
  https://APP/character/create            GET form, POST stores the character
  https://APP/settings/security           the security settings page
  https://APP/api/app/velquinor-update    204 (no update)
  https://ROOT/ and https://www.ROOT/     the portal's home page
  https://other.example.test/...          a third party's page (an off-site link target)

The session lives in a signed cookie, so the server keeps no per-player state.
Nothing on these pages loads from anywhere else (no CDN, no web fonts).
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import html
import json
import os
import secrets
from pathlib import Path
from typing import TYPE_CHECKING
from urllib.parse import parse_qs

if TYPE_CHECKING:
    from server import Request

PAGES = Path(__file__).resolve().parent / "pages"
COOKIE = "vq_oturum"
UPDATE_PATH = "/api/app/velquinor-update"

Answer = tuple[int, dict[str, str], bytes]


def _page(name: str, **values: str) -> bytes:
    text = (PAGES / name).read_text(encoding="utf-8")
    for key, value in values.items():
        text = text.replace("{{" + key + "}}", value)
    return text.encode()


def _html(body: bytes, status: int = 200, extra: dict[str, str] | None = None) -> Answer:
    return status, {"Content-Type": "text/html; charset=utf-8", **(extra or {})}, body


def _redirect(location: str, status: int = 302, extra: dict[str, str] | None = None) -> Answer:
    return status, {"Location": location, "Content-Type": "text/plain; charset=utf-8", **(extra or {})}, b""


class DemoSite:
    def __init__(self, app_host: str, root_host: str, state_dir: str | Path | None = None) -> None:
        self.app_host = app_host
        self.root_host = root_host
        self.key = self._session_key(state_dir)

    @staticmethod
    def _session_key(state_dir: str | Path | None) -> bytes:
        if state_dir is None:
            return secrets.token_bytes(32)
        path = Path(state_dir) / "session.key"
        path.parent.mkdir(parents=True, exist_ok=True)
        if not path.exists():
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "wb") as f:
                f.write(secrets.token_bytes(32))
        return path.read_bytes()

    # -- session cookie ------------------------------------------------------

    def _sign(self, data: dict[str, str]) -> str:
        raw = base64.urlsafe_b64encode(json.dumps(data, ensure_ascii=False).encode()).decode().rstrip("=")
        mac = hmac.new(self.key, raw.encode(), hashlib.sha256).hexdigest()[:32]
        return f"{raw}.{mac}"

    def _session(self, req: "Request") -> dict[str, str] | None:
        for part in req.headers.get("cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name != COOKIE or "." not in value:
                continue
            raw, mac = value.rsplit(".", 1)
            good = hmac.new(self.key, raw.encode(), hashlib.sha256).hexdigest()[:32]
            if hmac.compare_digest(mac, good):
                try:
                    return json.loads(base64.urlsafe_b64decode(raw + "=" * (-len(raw) % 4)))
                except ValueError:
                    return None
        return None

    def _set_session(self, data: dict[str, str] | None) -> dict[str, str]:
        if data is None:
            return {"Set-Cookie": f"{COOKIE}=; Path=/; Max-Age=0; Secure; HttpOnly; SameSite=Lax"}
        return {"Set-Cookie": f"{COOKIE}={self._sign(data)}; Path=/; Max-Age=2592000; "
                              "Secure; HttpOnly; SameSite=Lax"}

    # -- routing -------------------------------------------------------------

    def handle(self, req: "Request") -> Answer:
        if req.host == self.app_host:
            return self._app(req)
        if req.host in (self.root_host, f"www.{self.root_host}"):
            if req.route == "/":
                return _html(_page("home.html", APP=self.app_host))
            if req.route.startswith("/static/"):
                return self._static(req.route) or self._not_found()
        elif req.host:
            if req.route in ("/", "/forum"):
                return _html(_page("other.html", HOST=html.escape(req.host), APP=self.app_host))
        return self._not_found()

    def _not_found(self) -> Answer:
        return _html(_page("notfound.html"), status=404)

    def _form(self, req: "Request") -> dict[str, str]:
        fields = parse_qs(req.body.decode("utf-8", "replace"))
        return {k: v[0].strip() for k, v in fields.items() if v and v[0].strip()}

    def _static(self, route: str) -> Answer | None:
        name = route.removeprefix("/static/")
        types = {".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".svg": "image/svg+xml"}
        path = PAGES / "static" / name
        if "/" in name or path.suffix not in types or not path.is_file():
            return None
        return 200, {"Content-Type": types[path.suffix], "Cache-Control": "max-age=60"}, path.read_bytes()

    def _app(self, req: "Request") -> Answer:
        route, method = req.route, req.method
        if route.startswith("/static/"):
            return self._static(route) or self._not_found()
        if route == "/api/ping":
            return 200, {"Content-Type": "text/plain; charset=utf-8"}, b"pong"
        if route == UPDATE_PATH:
            return 204, {}, b""
        if route == "/":
            return _redirect("/play")
        session = self._session(req)
        if route == "/play" and method == "GET":
            if session is None:
                return _redirect("/auth/login")
            if not session.get("karakter"):
                return _redirect("/character/create")
            return _html(_page("play.html", OYUNCU=html.escape(session["ad"]),
                               KARAKTER=html.escape(session["karakter"]),
                               SINIF=html.escape(session.get("sinif", "")),
                               ROOT=self.root_host))
        if route == "/auth/login":
            if method == "POST":
                form = self._form(req)
                if form.get("ad") and form.get("sifre"):
                    data = {"ad": form["ad"][:24]}
                    return _redirect("/play", 303, self._set_session(data))
                return _html(_page("login.html", HATA="Kullanıcı adı ve şifre gerekli."), status=400)
            return _html(_page("login.html", HATA=""))
        if route == "/auth/logout" and method == "POST":
            return _redirect("/auth/login", 303, self._set_session(None))
        if route == "/character/create":
            if session is None:
                return _redirect("/auth/login")
            if method == "POST":
                form = self._form(req)
                if form.get("karakter"):
                    data = {**session, "karakter": form["karakter"][:24], "sinif": form.get("sinif", "Gezgin")[:24]}
                    return _redirect("/play", 303, self._set_session(data))
                return _html(_page("character.html", OYUNCU=html.escape(session["ad"]),
                                   HATA="Karakterine bir ad ver."), status=400)
            return _html(_page("character.html", OYUNCU=html.escape(session["ad"]), HATA=""))
        if route == "/settings/security":
            if session is None:
                return _redirect("/auth/login")
            return _html(_page("security.html", OYUNCU=html.escape(session["ad"]), ROOT=self.root_host))
        return self._not_found()
