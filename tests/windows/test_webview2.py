"""The Windows shell's WebView2 host under Wine, against the stand-in engine
(tests/windows/standin): the shell finds it where it finds the real runtime
(its registry entries, here in the test's Wine prefix), and the stand-in
records what the shell asks of it and raises the events a scenario names.
What a player or operator would see is read too: the shell's log lines and
the URLs handed to the system browser."""
from __future__ import annotations

import json
import os
import re
import stat
from pathlib import Path

import pytest

from desktop import wait_until

PRODUCT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
LOCAL = "http://velquinor.localhost"
HANDED = "gezinme engellendi, sistem tarayıcısına veriliyor: "
RECORD_URL = Path(__file__).resolve().parent.parent / "e2e" / "fake_browser" / "record-url"
LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]\n]+)\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] (.*)$")


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture(scope="session")
def app_host():
    return os.environ.get("VELQUINOR_APP_HOST", "app.velquinor.test")


class Shell:
    """One run of velquinor.exe on the stand-in engine."""

    def __init__(self, session, windows_build, tmp_path):
        self.session = session
        self.wine = session.wine
        self.build = windows_build
        self.dir = tmp_path
        self.record_file = tmp_path / "engine.jsonl"
        self.browser_file = tmp_path / "browser.jsonl"
        self.log = self.wine.local_app_data() / "com.tarnwick.velquinor" / "logs" / "Velquinor.log"
        self.run = None

    def install_engine(self, folder=None):
        folder = folder or self.build / "tests" / "windows" / "standin" / "runtime" / "120.0.2210.91"
        for key, name, value in ((f"HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{PRODUCT}", "EBWebView",
                                  windows_path(folder)),
                                 (f"HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{PRODUCT}", "pv",
                                  "120.0.2210.91")):
            self.wine.run("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f", check=True)

    def start(self, steps, extra_env=None):
        scenario = self.dir / "scenario.jsonl"
        scenario.write_text("".join(json.dumps(s) + "\n" for s in steps), encoding="utf-8")
        # The system browser: Wine hands web addresses to the first of its
        # browsers it finds on PATH, xdg-open first.
        bin_dir = self.dir / "bin"
        bin_dir.mkdir(exist_ok=True)
        opener = bin_dir / "xdg-open"
        opener.write_text(f'#!/bin/sh\nexec /usr/bin/python3 "{RECORD_URL}" "{self.browser_file}" "$@"\n')
        opener.chmod(opener.stat().st_mode | stat.S_IXUSR)
        env = {"STANDIN_SCENARIO": windows_path(scenario), "STANDIN_RECORD": windows_path(self.record_file),
               "PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}", **(extra_env or {})}
        self.run = self.session.start(self.build / "src" / "velquinor.exe", extra_env=env)
        return self

    def records(self):
        try:
            lines = self.record_file.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines if line.strip()]

    def what(self, kind):
        return [r for r in self.records() if r.get("what") == kind]

    def wait_done(self, timeout=120):
        def done():
            if self.run.popen.poll() is not None:
                raise AssertionError(f"the shell ended with {self.run.popen.returncode}")
            return self.what("scenario_done")
        wait_until("the scenario played to its end", done, timeout)

    def lines(self, level=None):
        text = self.log.read_bytes().decode("utf-8", errors="replace") if self.log.is_file() else ""
        found = [m.groups() for m in map(LINE.match, text.split("\n")) if m]
        return [msg for _, lvl, msg in found if level is None or lvl == level]

    def handed_out(self):
        try:
            return [json.loads(line) for line in self.browser_file.read_text().splitlines()]
        except FileNotFoundError:
            return []


@pytest.fixture
def shell(wine_desktop, windows_build, tmp_path):
    s = Shell(wine_desktop, windows_build, tmp_path)
    # Asked before the shell runs: a Wine command beside a running program can stall.
    s.log.parent.mkdir(parents=True, exist_ok=True)
    s.local_app_data = s.wine.windows_variable("LOCALAPPDATA")
    s.install_engine()
    return s


def call(reply, cmd, document="d1", call_id=1):
    frame = json.dumps({"id": call_id, "key": "$KEY", "document": document, "cmd": cmd}, separators=(",", ":"))
    return f"{reply}\n{frame}\n{{}}"


def answers(shell):
    """The bridge answers the shell posted, by reply id."""
    out = {}
    for r in shell.what("post_web_message"):
        message = json.loads(r["text"])
        out[message["velquinorReply"]] = message["answer"]
    return out


def test_the_shell_on_the_engine(shell, app_host):
    portal = f"https://{app_host}/play"
    shell.start([
        {"step": "resource", "url": f"{LOCAL}/favicon.svg", "context": "image"},
        {"step": "web_message", "source": f"{LOCAL}/", "text": call(1, "plugin:app|version"), "top_frame": True},
        {"step": "web_message", "source": f"{LOCAL}/reklam.html", "text": call(2, "plugin:app|version", call_id=2),
         "top_frame": False},
        {"step": "navigate", "url": "https://example.org/haber?id=7", "user_initiated": True},
        {"step": "navigate", "url": "ftp://example.org/dosya", "user_initiated": True},
        {"step": "frame_navigate", "url": "https://ads.example.net/kare", "user_initiated": False},
        {"step": "new_window", "url": "https://example.org/yeni", "user_initiated": True},
        {"step": "download", "url": f"https://{app_host}/oyun.zip"},
        {"step": "permission", "url": portal, "kind": "camera"},
        {"step": "navigate", "url": portal, "user_initiated": False},
        {"step": "web_message", "source": portal, "text": call(3, "plugin:app|version", call_id=3), "top_frame": True},
        {"step": "process_failed", "kind": "render_process_exited"},
        {"step": "wait_for_navigate", "timeout_ms": 10000},
        {"step": "wait", "ms": 500},
    ])
    shell.wait_done()

    # The engine was started as the shell's engine is: its arguments and its
    # data under the shell's data folder, with the options object's interface.
    environment, = shell.what("environment")
    assert environment["options_interface"] is True
    assert environment["AdditionalBrowserArguments"] == "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
    assert environment["userDataFolder"] == shell.local_app_data + "\\com.tarnwick.velquinor\\WebView2"

    # The browser's features are off.
    settings = {r["name"]: r["value"] for r in shell.what("setting")}
    for name in ("AreDefaultContextMenusEnabled", "IsStatusBarEnabled", "IsZoomControlEnabled",
                 "IsBuiltInErrorPageEnabled", "AreDevToolsEnabled", "AreBrowserAcceleratorKeysEnabled"):
        assert settings.get(name) is False, name

    # The boot page: the first navigation, on the local origin, answered by
    # the shell with the policy header, whose nonce the page's styles carry.
    navigations = shell.what("navigate")
    assert navigations[0]["url"] == f"{LOCAL}/"
    served = [r for r in shell.what("resource_request") if r["url"] == f"{LOCAL}/"]
    assert served, shell.what("resource_request")
    boot = served[0]["response"]
    assert boot["status"] == 200
    assert boot["headers"]["Content-Type"].startswith("text/html")
    policy = boot["headers"]["Content-Security-Policy"]
    nonce = re.search(r"'nonce-([^']+)'", policy).group(1)
    assert f'nonce="{nonce}"' in boot["body"]
    assert f"https://{app_host}" in policy
    icon, = [r for r in shell.what("resource_request") if r["url"] == f"{LOCAL}/favicon.svg"]
    assert icon["response"]["status"] == 200 and icon["response"]["headers"]["Content-Type"] == "image/svg+xml"

    # The bridge: the top document's call is answered, a frame's is not; a
    # portal page's is refused by the permission table.
    got = answers(shell)
    assert json.loads(got[1]) == {"id": 1, "ok": True, "value": "0.1.0"}
    assert 2 not in got
    assert json.loads(got[3]) == {"id": 3, "ok": False, "value": "Command plugin:app|version not allowed by ACL"}

    # Main-frame navigations off the portal are cancelled before they start;
    # a web address goes to the system browser, logged with the exact line.
    starts = {r["url"]: r for r in shell.what("navigation_starting")}
    assert starts["https://example.org/haber?id=7"]["cancel"] is True
    assert starts["ftp://example.org/dosya"]["cancel"] is True
    assert starts[portal]["cancel"] is False
    warnings = shell.lines("WARN")
    assert HANDED + "https://example.org/haber?id=7" in warnings
    assert "gezinme engellendi (şema dışarı verilmez): ftp://example.org/dosya" in warnings
    wait_until("the address in the system browser",
               lambda: [u for u in shell.handed_out() if u == ["https://example.org/haber?id=7"]], 30)
    assert all("ftp:" not in " ".join(u) for u in shell.handed_out())

    # A frame's navigation is its own.
    frame, = shell.what("frame_navigation_starting")
    assert frame["cancel"] is False

    # No new window, no download, no permission.
    new_window, = shell.what("new_window")
    assert new_window["handled"] is True and new_window["new_window_set"] is False
    download, = shell.what("download")
    assert download["cancel"] is True
    assert f"indirme engellendi: https://{app_host}/oyun.zip" in warnings
    permission, = shell.what("permission")
    assert permission["state"] == "deny"

    # The web process's end brings the boot page back.
    assert navigations[-1]["url"] == f"{LOCAL}/"
    assert len(navigations) >= 2
    assert any(w.startswith("web süreci sona erdi, açılış sayfası yeniden yükleniyor: ") for w in warnings)


def test_a_new_engine_after_the_browser_process_ends(shell):
    shell.start([
        {"step": "process_failed", "kind": "browser_process_exited"},
        {"step": "wait", "ms": 3000},
    ])
    shell.wait_done()
    wait_until("a second engine", lambda: len(shell.what("environment")) == 2, 30)
    wait_until("the boot page in it",
               lambda: [r for r in shell.what("resource_request")
                        if r["url"] == f"{LOCAL}/" and r.get("response")][1:], 30)


def test_a_registered_runtime_without_its_files_is_reported(wine, windows_build, tmp_path):
    # A runtime the registry names whose files are gone: the start-up report
    # names the missing file, in Turkish, and the shell ends with 101.
    missing = tmp_path / "runtime" / "120.0.2210.91"
    missing.mkdir(parents=True)
    wine.run("reg", "add", f"HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{PRODUCT}", "/v", "EBWebView",
             "/t", "REG_SZ", "/d", windows_path(missing), "/f", check=True)
    done = wine.run(windows_build / "src" / "velquinor.exe", timeout=120)
    report = done.stderr.decode("utf-8", errors="replace")
    assert done.returncode == 101, report
    assert "WebView2 çalışma ortamı (sürüm 120.0.2210.91) kayıtlı, ama dosyası eksik" in report, report
    assert "EmbeddedBrowserWebView.dll" in report


@pytest.mark.parametrize("missing", ["ICoreWebView2_4", "ICoreWebView2Settings3"])
def test_a_runtime_too_old_for_the_shell_is_reported(shell, missing):
    # An older runtime lacks an interface the shell uses: once the engine is
    # asked, the start ends with the report naming it, in Turkish, and 101.
    shell.start([], extra_env={"STANDIN_WITHOUT": missing})
    assert shell.run.wait(120) == 101
    report = (shell.dir / "wine.log").read_bytes().decode("utf-8", errors="replace")
    assert ("Failed to setup app: error encountered during setup hook: Microsoft Edge WebView2 çalışma ortamı "
            f"çok eski (sürüm 120.0.2210.91): Velquinor'un ihtiyaç duyduğu {missing} arayüzü yok") in report, report


def dialog_of(shell):
    """The shell's dialog: a visible window titled "Velquinor" smaller than the
    full-screen game window."""
    for window in shell.session.desktop.find_windows("Velquinor"):
        info = shell.session.desktop.tool("xwininfo", "-id", window)
        width = re.search(r"Width:\s+(\d+)", info)
        if width and int(width.group(1)) < 900:
            return window
    return None


def answer_dialog(shell, *keys, text=None):
    window = wait_until("the shell's dialog", lambda: dialog_of(shell), 30)
    shell.session.desktop.tool("xdotool", "windowactivate", "--sync", window)
    if text is not None:
        shell.session.desktop.tool("xdotool", "type", "--delay", "50", text)
    for key in keys:
        shell.session.desktop.tool("xdotool", "key", key)
    wait_until("the dialog closed", lambda: dialog_of(shell) is None, 20)


def test_page_dialogs_are_the_shells_own(shell):
    # One dialog at a time: the steps after each wait long enough for the
    # player to answer it.
    shell.start([
        {"step": "script_dialog", "kind": "alert", "message": "Seviye tamamlandı!"},
        {"step": "wait", "ms": 20000},
        {"step": "script_dialog", "kind": "prompt", "message": "Adın?", "default_text": "oyuncu"},
        {"step": "wait", "ms": 20000},
        {"step": "script_dialog", "kind": "confirm", "message": "Çıkılsın mı?"},
        {"step": "wait", "ms": 20000},
        {"step": "script_dialog", "kind": "beforeunload", "message": ""},
    ])
    dialogs = lambda: shell.what("script_dialog")  # noqa: E731

    # An alert: the shell's dialog titled with the product's name (not the
    # page's address), with its Turkish button; Enter closes it.
    window = wait_until("the shell's dialog", lambda: dialog_of(shell), 60)
    assert shell.session.desktop.tool("xdotool", "getwindowname", window).strip() == "Velquinor"
    answer_dialog(shell, "Return")
    alert, = wait_until("the alert answered", dialogs, 20)
    assert alert["accepted"] is True

    # A prompt takes the player's text (the page's suggestion is selected, so
    # typing replaces it).
    answer_dialog(shell, "Return", text="Ali")
    prompt = wait_until("the prompt answered", lambda: dialogs()[1:], 20)[0]
    assert prompt["accepted"] is True and prompt["result_text"] == "Ali"

    # A confirm the player cancels with Esc.
    answer_dialog(shell, "Escape")
    confirm = wait_until("the confirm answered", lambda: dialogs()[2:], 20)[0]
    assert confirm["accepted"] is False

    # Leaving a page is never held up, and asks nothing.
    leave = wait_until("the leave question answered", lambda: dialogs()[3:], 40)[0]
    assert leave["accepted"] is True
    assert dialog_of(shell) is None


def test_a_portal_page_that_cannot_load_brings_the_boot_page_back(shell, app_host):
    # The network fails a portal page: no error page, one warning naming the
    # address and the cause, and the boot page again.
    dead = f"https://yok.{app_host}/oyun"
    shell.start([
        {"step": "navigate", "url": dead, "user_initiated": True, "fails": "host_name_not_resolved"},
        {"step": "wait_for_navigate", "timeout_ms": 10000},
        {"step": "wait", "ms": 500},
    ])
    shell.wait_done()
    completed, = [r for r in shell.what("navigation_completed") if r["url"] == dead]
    assert completed["is_success"] is False
    assert f"oyun sayfası yüklenemedi, açılış sayfası yeniden yükleniyor: {dead} (host name not resolved)" \
        in shell.lines("WARN")
    assert shell.what("navigate")[-1]["url"] == f"{LOCAL}/"
    assert len(shell.what("navigate")) == 2
