"""The start-up update check against the HTTPS test portal: the request, each
kind of answer and failure with its log lines, and that neither the window nor
Quit ever waits for the check."""

from __future__ import annotations

import http.server
import json
import threading
import time
from pathlib import Path

import pytest

from conftest import OWN_TARGET
from desktop import wait_until
from tray_support import SniHost

TITLE = "Velquinor"
UPDATE = "/api/app/velquinor-update"
FACILITY = "velquinor_platform::updater"
USER_AGENT = "velquinor-updater/1.0.0"
NO_MANIFEST = "Could not fetch a valid release JSON from the remote"
TOO_LARGE = "the response body is larger than 4194304 bytes"
FAILED = "güncelleme denetimi başarısız: "
OUTCOME_PREFIXES = ("güncelleme yok", "güncelleme var: ", FAILED, "güncelleme eklentisi kurulamadı: ")


def request_url(app_host: str) -> str:
    return f"https://{app_host}{UPDATE}?current_version=0.1.0&target=linux&arch=x86_64"


def facility_lines(user) -> list[tuple[str, str]]:
    return [(m.group(4), m.group(5)) for m in user.log.records() if m.group(3) == FACILITY]


def outcome_lines(user) -> list[tuple[str, str]]:
    return [(m.group(4), m.group(5)) for m in user.log.records()
            if m.group(3) == OWN_TARGET and m.group(5).startswith(OUTCOME_PREFIXES)]


def wait_for_outcome(user, timeout: float = 60) -> tuple[str, str]:
    """The shell's one line about the check, once it is there."""
    return wait_until("the update check's line in the log", lambda: next(iter(outcome_lines(user)), None), timeout)


def run_check(desktop, shell, user) -> tuple[object, tuple[str, str], float]:
    """Starts the shell and waits for the check's line and the window; also
    returns when the line was seen (time.monotonic())."""
    run = shell.start()
    line = wait_for_outcome(user)
    seen = time.monotonic()
    desktop.wait_for_window(TITLE)
    time.sleep(0.5)  # a second line would come right after the first
    return run, line, seen


@pytest.fixture
def sni(desktop, workdir: Path) -> object:
    host = SniHost(desktop, workdir)
    yield host
    host.stop()


PLATFORMS_0_2_0 = {
    "version": "v0.2.0",
    "notes": "Yeni sürüm",
    "pub_date": "2025-01-05T10:00:00Z",
    "platforms": {"linux-x86_64": {"url": "https://dl.example.test/velquinor-0.2.0.tar.gz", "signature": "c2ln"}},
}

# (case, portal rule, the shell's line, the facility's lines after "checking for updates"; a text
# ending in "*" matches by its start)
ANSWERS = [
    ("204", dict(status=204), ("INFO", "güncelleme yok"),
     [("DEBUG", "update endpoint returned 204 No Content")]),
    ("404", dict(status=404, body="yok"), ("WARN", FAILED + NO_MANIFEST),
     [("ERROR", "update endpoint did not respond with a successful status code")]),
    ("500", dict(status=500, body="hata"), ("WARN", FAILED + NO_MANIFEST),
     [("ERROR", "update endpoint did not respond with a successful status code")]),
    ("not JSON", dict(body="<html>bakım</html>"), ("WARN", FAILED + "[json.exception.parse_error.101]*"), []),
    ("JSON without version", dict(json={"notes": "x"}), ("WARN", FAILED + "missing field `version`"),
     [("DEBUG", 'update response: {"notes":"x"}'),
      ("ERROR", "failed to deserialize update response: missing field `version`")]),
    ("v0.2.0", dict(json=PLATFORMS_0_2_0), ("INFO", "güncelleme var: 0.2.0"),
     [("DEBUG", "update response: {*"), ("DEBUG", "parsed release response *"),
      ("DEBUG", "Searching for updater target 'linux-x86_64' in release data")]),
    ("older version", dict(json={**PLATFORMS_0_2_0, "version": "0.0.9"}), ("INFO", "güncelleme yok"),
     [("DEBUG", "update response: {*"), ("DEBUG", "parsed release response *"),
      ("DEBUG", "Searching for updater target 'linux-x86_64' in release data")]),
    ("huge body", dict(body_size=5 * 1024 * 1024, headers={"Content-Type": "application/json"}),
     ("WARN", FAILED + TOO_LARGE), []),
    ("endless body", dict(action="endless", headers={"Content-Type": "application/json"}),
     ("WARN", FAILED + TOO_LARGE), []),
    ("100 000-deep array", dict(body="[" * 100000 + "]" * 100000, headers={"Content-Type": "application/json"}),
     ("WARN", FAILED + "JSON nesting is deeper than 64 levels"), []),
]


def matches(got: tuple[str, str], want: tuple[str, str]) -> bool:
    level, text = want
    return got[0] == level and (got[1].startswith(text[:-1]) if text.endswith("*") else got[1] == text)


@pytest.mark.parametrize("case,rule,line,facility", ANSWERS, ids=[a[0] for a in ANSWERS])
def test_answer_ends_in_its_log_lines(desktop, shell, user, portal, sandbox, record_property, case, rule, line,
                                      facility) -> None:
    app = sandbox["app_host"]
    portal.route(UPDATE, host=app, **rule)
    run, got, seen = run_check(desktop, shell, user)

    assert matches(got, line), got
    assert len(outcome_lines(user)) == 1
    lines = facility_lines(user)
    assert lines[0] == ("DEBUG", "checking for updates " + request_url(app))
    assert len(lines) == 1 + len(facility), lines
    assert all(matches(g, w) for g, w in zip(lines[1:], facility)), lines
    assert run.alive(), "the shell ended"

    [req] = portal.requests(UPDATE)
    assert req.method == "GET" and req.host == app
    assert req.path == f"{UPDATE}?current_version=0.1.0&target=linux&arch=x86_64"
    assert req.headers.get("accept") == "application/json"
    assert req.headers.get("user-agent") == USER_AGENT
    # For the record (the log file is polled every 0.1 s): how soon the check
    # asks, and how long from its request to its line.
    record_property("start_to_request_s", round(req.time - run.started, 3))
    record_property("request_to_line_s", round(seen - req.time, 3))


def expect_transport_failure(user, app: str) -> str:
    level, text = wait_for_outcome(user)
    assert level == "WARN" and text.startswith(FAILED) and len(text) > len(FAILED), text
    error = text[len(FAILED):]
    assert facility_lines(user) == [("DEBUG", "checking for updates " + request_url(app)),
                                    ("ERROR", "failed to check for updates: " + error)]
    return error


def test_unreachable_endpoint(desktop, shell, user, sandbox) -> None:
    # No portal at all: the connection is refused.
    run = shell.start()
    desktop.wait_for_window(TITLE)
    expect_transport_failure(user, sandbox["app_host"])
    assert run.alive()


def test_certificate_for_another_name(desktop, shell, user, portal, sandbox) -> None:
    app = sandbox["app_host"]
    portal.use_certificate(app, "wrong-name")
    portal.route(UPDATE, host=app, json=PLATFORMS_0_2_0)
    run = shell.start()
    desktop.wait_for_window(TITLE)
    error = expect_transport_failure(user, app)
    assert "certificate" in error.lower() or "ssl" in error.lower(), error
    assert not portal.requests(UPDATE), "a request went over a connection with the wrong certificate"
    assert run.alive()


class PlainListener:
    """A plain-HTTP server on port 80 that records what reaches it."""

    def __init__(self) -> None:
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args: object) -> None:
                pass

            def do_GET(self) -> None:
                seen.append(self.path)
                body = json.dumps(PLATFORMS_0_2_0).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 80), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()


def test_redirect_to_http_is_never_followed(desktop, shell, user, portal, sandbox) -> None:
    app = sandbox["app_host"]
    plain = PlainListener()
    try:
        portal.route(UPDATE, host=app, redirect=f"http://{app}/plain-update")
        run = shell.start()
        desktop.wait_for_window(TITLE)
        expect_transport_failure(user, app)
        assert plain.seen == [], "the redirect to http was followed"
        assert len(portal.requests(UPDATE)) == 1
        assert run.alive()
    finally:
        plain.stop()


def test_redirect_to_https_is_followed(desktop, shell, user, portal, sandbox) -> None:
    app = sandbox["app_host"]
    portal.route(UPDATE, host=app, redirect="/api/app/moved-update")
    portal.route("/api/app/moved-update", host=app, json=PLATFORMS_0_2_0)
    _run, got, _seen = run_check(desktop, shell, user)
    assert got == ("INFO", "güncelleme var: 0.2.0")
    assert len(portal.requests("/api/app/moved-update")) == 1


def test_window_comes_up_while_the_check_stalls_and_quit_does_not_wait(desktop, shell, user, portal, sandbox,
                                                                       sni) -> None:
    app = sandbox["app_host"]
    portal.route(UPDATE, host=app, action="stall")
    run = shell.start()
    assert portal.wait_for_requests(UPDATE, 1, timeout=60, host=app), "no update request"
    desktop.wait_for_window(TITLE)
    assert not outcome_lines(user), "the check ended although its request is still open"
    [reg] = sni.registrations(1)
    time.sleep(1)  # the request stays open inside the HTTP client

    asked = time.monotonic()
    sni.item(reg).choose("Kapat")
    status = run.wait(30)
    took = time.monotonic() - asked
    assert status == 0, run.stderr
    assert took < 5, f"Quit took {took:.1f} s"
    assert not outcome_lines(user), "a line was written for the abandoned check"
    assert facility_lines(user) == [("DEBUG", "checking for updates " + request_url(app))]
