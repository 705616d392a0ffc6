"""The sandbox and the portal themselves: if these fail, the shell's end-to-end
results mean nothing. Both TLS stacks the shell uses are checked: OpenSSL
(libcurl, the update check) and GnuTLS through GLib (the web engine)."""

from __future__ import annotations

import socket
import subprocess
import time
import urllib.error
import urllib.request

import pytest

gi = pytest.importorskip("gi")
from gi.repository import Gio, GLib  # noqa: E402


def curl(url: str, *extra: str) -> tuple[int, str]:
    res = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                          *extra, url], capture_output=True, text=True)
    return res.returncode, res.stdout + res.stderr


def gio_get(host: str, path: str = "/api/ping") -> str:
    """A GET over GLib's TLS (the backend the web engine uses); the status line or the TLS error."""
    client = Gio.SocketClient.new()
    client.set_tls(True)
    client.set_timeout(10)
    try:
        conn = client.connect_to_host(host, 443, None)
        conn.get_output_stream().write_all(
            f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode(), None)
        data = conn.get_input_stream().read_bytes(64, None).get_data()
        conn.close(None)
        return data.split(b"\r\n", 1)[0].decode()
    except GLib.Error as e:
        return f"error: {e.message}"


def test_names_resolve_to_loopback_with_addrconfig(sandbox: dict[str, str]) -> None:
    for host in (sandbox["app_host"], sandbox["root_host"], sandbox["third_party_host"]):
        infos = socket.getaddrinfo(host, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
        assert {i[4][0] for i in infos} == {"127.0.0.1"}, host
    with pytest.raises(socket.gaierror):
        socket.getaddrinfo("example.com", 443)


def test_nothing_outside_the_sandbox_is_reachable() -> None:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        with pytest.raises(OSError):
            s.connect(("192.0.2.1", 443))   # TEST-NET-1: no route inside the sandbox


@pytest.mark.parametrize("host_key", ["app_host", "root_host", "third_party_host"])
def test_both_tls_stacks_trust_the_portal(portal: object, sandbox: dict[str, str], host_key: str) -> None:
    host = sandbox[host_key]
    code, out = curl(f"https://{host}/api/ping")
    assert code == 0, out
    assert gio_get(host).startswith("HTTP/1.1 "), host
    try:                                        # Python's ssl: OpenSSL with its default paths
        urllib.request.urlopen(f"https://{host}/", timeout=10).close()
    except urllib.error.HTTPError:
        pass


@pytest.mark.parametrize("kind", ["wrong-name", "untrusted"])
def test_both_tls_stacks_refuse_a_bad_certificate(portal: object, sandbox: dict[str, str], kind: str) -> None:
    host = sandbox["app_host"]
    portal.use_certificate(host, kind)
    code, out = curl(f"https://{host}/api/ping")
    assert code == 60, out                      # peer certificate cannot be authenticated
    assert gio_get(host).startswith("error:")
    assert portal.requests("/api/ping") == []


def test_demo_portal_journey(portal: object, sandbox: dict[str, str], tmp_path: object) -> None:
    app = f"https://{sandbox['app_host']}"
    jar = str(tmp_path / "cookies")  # type: ignore[operator]

    def go(path: str, *extra: str) -> str:
        res = subprocess.run(["curl", "-sS", "-c", jar, "-b", jar, "-o", "/dev/null", "-w",
                              "%{http_code} %{redirect_url}", "--max-time", "10", *extra, app + path],
                             capture_output=True, text=True, check=True)
        return res.stdout

    assert go("/api/ping") == "200 "
    assert go("/api/app/velquinor-update?current_version=0.1.0&target=linux&arch=x86_64") == "204 "
    assert go("/play") == f"302 {app}/auth/login"
    assert go("/settings/security") == f"302 {app}/auth/login"
    assert go("/auth/login") == "200 "
    assert go("/auth/login", "-d", "ad=Ayşe&sifre=gizli") == f"303 {app}/play"
    assert go("/play") == f"302 {app}/character/create"
    assert go("/character/create", "-d", "karakter=Kara&sinif=Büyücü") == f"303 {app}/play"
    assert go("/play") == "200 "
    assert go("/settings/security") == "200 "
    assert go("/auth/logout", "-d", "") == f"303 {app}/auth/login"
    assert go("/play") == f"302 {app}/auth/login"


def test_portal_resets_records_and_delays(portal: object, sandbox: dict[str, str]) -> None:
    host = sandbox["app_host"]
    portal.route("/api/ping", action="reset")
    portal.route("/slow", delay=1.0, body="ok")
    portal.route("/gone", status=404, times=1)

    code, out = curl(f"https://{host}/api/ping")
    assert code in (35, 52, 56), out          # the connection ends without an answer
    t0 = time.monotonic()
    assert curl(f"https://{host}/slow") == (0, "200")
    assert time.monotonic() - t0 >= 1.0
    assert curl(f"https://{host}/gone")[1] == "404"
    assert curl(f"https://{host}/gone")[1] == "404"   # falls through to the demo's own 404 page

    reqs = portal.requests("/api/ping", host=host)
    assert len(reqs) == 1 and reqs[0].method == "GET"
    assert [r.route for r in portal.requests()] == ["/api/ping", "/slow", "/gone", "/gone"]


def test_portal_stall_holds_the_connection(portal: object, sandbox: dict[str, str]) -> None:
    portal.route("/api/ping", action="stall")
    code, out = curl(f"https://{sandbox['app_host']}/api/ping", "--max-time", "2")
    assert code == 28, out                     # operation timed out
    assert len(portal.wait_for_requests("/api/ping", 1, timeout=5)) == 1


def test_no_portal_means_connection_refused(sandbox: dict[str, str]) -> None:
    with pytest.raises(urllib.error.URLError) as e:
        urllib.request.urlopen(f"https://{sandbox['app_host']}/api/ping", timeout=5)
    assert isinstance(e.value.reason, ConnectionRefusedError)


def test_desktop_has_a_window_manager_and_full_screen(desktop: object) -> None:
    root = desktop.tool("xwininfo", "-root")
    assert "Width: 1920" in root and "Height: 1080" in root
    supported = desktop.tool("xprop", "-root", "_NET_SUPPORTED")
    assert "_NET_WM_STATE_FULLSCREEN" in supported
    shot = desktop.screenshot()
    assert (shot.width, shot.height) == (1920, 1080)

