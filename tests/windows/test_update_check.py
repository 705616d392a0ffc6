"""The Windows shell's start-up update check under Wine, over WinHTTP, against
the HTTPS test portal: what the portal receives, and the check's lines in the
log for each kind of manifest. Runs inside tests/e2e/sandbox.py, whose
throwaway CA Wine takes into its root store from the system bundle."""
from __future__ import annotations

import os
import re

import pytest

from desktop import wait_until
from server import Portal

UPDATE = "/api/app/velquinor-update"
QUERY = "current_version=0.1.0&target=windows&arch=x86_64"
FACILITY = "velquinor_platform::updater"
OWN = "velquinor_lib"
USER_AGENT = "velquinor-updater/1.0.0"
FAILED = "güncelleme denetimi başarısız: "
OUTCOME_PREFIXES = ("güncelleme yok", "güncelleme var: ", FAILED, "güncelleme eklentisi kurulamadı: ")
RECORD = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]\n]+)\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] (.*)$")


def nullview(windows_build):
    return windows_build / "src" / "velquinor-nullview.exe"


@pytest.fixture(scope="session")
def sandbox():
    if "VELQUINOR_SANDBOX_PKI" not in os.environ:
        pytest.fail("the update check runs inside tests/e2e/sandbox.py (ctest windows.e2e does that)")
    return {"app_host": os.environ["VELQUINOR_APP_HOST"], "root_host": os.environ["VELQUINOR_ROOT_HOST"],
            "pki": os.environ["VELQUINOR_SANDBOX_PKI"]}


@pytest.fixture
def portal(sandbox):
    p = Portal(sandbox["pki"], sandbox["app_host"], sandbox["root_host"]).start()
    yield p
    p.stop()


class Log:
    def __init__(self, path):
        self.path = path

    def records(self):
        try:
            text = self.path.read_bytes().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return []
        return [m.groups() for m in map(RECORD.match, text.split("\n")[:-1]) if m]

    def facility(self):
        return [(level, text) for target, level, text in self.records() if target == FACILITY]

    def outcomes(self):
        return [(level, text) for target, level, text in self.records()
                if target == OWN and text.startswith(OUTCOME_PREFIXES)]


def run_check(session, windows_build, timeout=90):
    """Starts the shell, waits for its one line about the check; returns the log."""
    # Asked before the shell starts: a second program in the prefix while the
    # shell runs can stall under Wine.
    log = Log(session.wine.local_app_data() / "com.tarnwick.velquinor" / "logs" / "Velquinor.log")
    session.start(nullview(windows_build))
    wait_until("the update check's line in the log", lambda: log.outcomes(), timeout)
    return log


def manifest(*keys, version="v0.2.0"):
    return {"version": version, "notes": "Yeni sürüm", "pub_date": "2025-01-05T10:00:00Z",
            "platforms": {k: {"url": f"https://dl.example.test/{k}/velquinor-0.2.0.exe", "signature": "c2ln"}
                          for k in keys}}


def searched(*keys):
    return [("DEBUG", f"Searching for updater target '{k}' in release data") for k in keys]


NONE_FOUND = ('None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the '
              "response `platforms` object")

# (case, manifest, the shell's line, the platform keys searched)
MANIFESTS = [
    ("long key", manifest("windows-x86_64-nsis", "windows-x86_64"), ("INFO", "güncelleme var: 0.2.0"),
     ["windows-x86_64-nsis"]),
    ("short key only", manifest("windows-x86_64", "linux-x86_64"), ("INFO", "güncelleme var: 0.2.0"),
     ["windows-x86_64-nsis", "windows-x86_64"]),
    ("neither", manifest("linux-x86_64", "windows-aarch64-nsis", version="0.0.9"), ("WARN", FAILED + NONE_FOUND),
     ["windows-x86_64-nsis", "windows-x86_64"]),
]


@pytest.mark.parametrize("case,body,line,keys", MANIFESTS, ids=[m[0] for m in MANIFESTS])
def test_manifest_platform_keys(wine_desktop, windows_build, portal, sandbox, case, body, line, keys):
    app = sandbox["app_host"]
    portal.route(UPDATE, host=app, json=body)
    log = run_check(wine_desktop, windows_build)

    [req] = portal.requests(UPDATE)
    assert req.method == "GET" and req.host == app
    assert req.path == f"{UPDATE}?{QUERY}"
    assert req.headers.get("accept") == "application/json"
    assert req.headers.get("user-agent") == USER_AGENT

    assert log.outcomes() == [line]
    lines = log.facility()
    assert lines[0] == ("DEBUG", f"checking for updates https://{app}{UPDATE}?{QUERY}")
    assert lines[1][0] == "DEBUG" and lines[1][1].startswith("update response: {"), lines
    assert lines[2][0] == "DEBUG" and lines[2][1].startswith("parsed release response "), lines
    assert lines[3:] == searched(*keys)


def transport_failure(log, app):
    """The error of a check that failed before any answer, from its two lines."""
    [(level, text)] = log.outcomes()
    assert level == "WARN" and text.startswith(FAILED) and len(text) > len(FAILED), text
    error = text[len(FAILED):]
    assert log.facility() == [("DEBUG", f"checking for updates https://{app}{UPDATE}?{QUERY}"),
                              ("ERROR", "failed to check for updates: " + error)]
    return error


def test_redirect_to_https_is_followed(wine_desktop, windows_build, portal, sandbox):
    app = sandbox["app_host"]
    portal.route(UPDATE, host=app, redirect="/api/app/moved-update")
    portal.route("/api/app/moved-update", host=app, json=manifest("windows-x86_64"))
    log = run_check(wine_desktop, windows_build)
    assert log.outcomes() == [("INFO", "güncelleme var: 0.2.0")]
    [moved] = portal.requests("/api/app/moved-update")
    assert moved.headers.get("accept") == "application/json"
    assert moved.headers.get("user-agent") == USER_AGENT


def test_redirect_to_http_is_refused(wine_desktop, windows_build, portal, sandbox):
    app = sandbox["app_host"]
    portal.route(UPDATE, host=app, redirect=f"http://{app}/plain-update")
    log = run_check(wine_desktop, windows_build)
    assert "only https" in transport_failure(log, app)
    assert len(portal.requests()) == 1


def test_certificate_for_another_name_is_refused(wine_desktop, windows_build, portal, sandbox):
    app = sandbox["app_host"]
    portal.use_certificate(app, "wrong-name")
    portal.route(UPDATE, host=app, json=manifest("windows-x86_64"))
    log = run_check(wine_desktop, windows_build)
    # Wine's WinHTTP reports any refused certificate as a secure channel error.
    assert "certificate" in transport_failure(log, app), log.outcomes()
    assert not portal.requests(), "a request went over a connection with the wrong certificate"
