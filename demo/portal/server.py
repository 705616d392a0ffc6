#!/usr/bin/python3
"""HTTPS portal for the demo and for the end-to-end tests.

One threaded server on 127.0.0.1:443 answers every host name of the sandbox
(TLS server name indication picks the certificate per host). By default it
serves the demo portal (site.py). Tests program it per path:

    portal.route("/api/ping", status=404)
    portal.route("/api/ping", action="reset")          # read the request, then RST
    portal.route("/play", delay=3, body="...")
    portal.route("/api/app/velquinor-update", status=200, json={...})
    portal.use_certificate(app_host, "wrong-name")     # or "untrusted"
    portal.requests("/api/ping")                       # what arrived, with times

Connection-level actions: "reset" (RST after the request is read), "close"
(close without answering), "stall" (never answer), "stall-body" (status and
headers, then nothing more), "endless" (a body that never ends). Every request is recorded before it is answered.

Run directly, it serves the demo portal until interrupted:
    server.py --pki DIR --app-host H --root-host H [--state-dir DIR]
"""

from __future__ import annotations

import argparse
import http.server
import json as jsonlib
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import demo_site  # noqa: E402  (the demo portal's pages)

ACTIONS = (None, "reset", "close", "stall", "stall-body", "endless")
CERT_KINDS = ("server", "wrong-name", "untrusted")


@dataclass
class Request:
    time: float                 # time.monotonic() when the request head was read
    method: str
    host: str                   # Host header without port
    path: str                   # path with query, as sent
    headers: dict[str, str]
    body: bytes = b""
    status: int | None = None   # what the portal answered (None: no answer)

    @property
    def route(self) -> str:
        return self.path.split("?", 1)[0]


@dataclass
class Rule:
    status: int = 200
    body: bytes = b""
    headers: dict[str, str] = field(default_factory=dict)
    delay: float = 0.0
    action: str | None = None
    body_size: int | None = None   # a generated body of this many bytes
    times: int | None = None       # answer this many requests, then fall through


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelquinorDemoPortal/1"
    portal: "Portal"

    def setup(self) -> None:
        self.request.settimeout(None)
        super().setup()

    def log_message(self, fmt: str, *args: object) -> None:
        if self.portal.verbose:
            sys.stderr.write("portal: " + (fmt % args) + "\n")

    def handle_one_request(self) -> None:
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, TimeoutError):
            self.close_connection = True

    def _serve(self) -> None:
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
        req = Request(time.monotonic(), self.command, host, self.path,
                      {k.lower(): v for k, v in self.headers.items()}, body)
        self.portal._record(req)
        self._req = req
        rule = self.portal._match(req)
        if rule is None:
            status, headers, payload = self.portal.site.handle(req)
            self._answer(status, headers, payload)
            return
        if rule.delay:
            self.portal._stopping.wait(rule.delay)
        if rule.action == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        if rule.action == "close":
            self.close_connection = True
            return
        if rule.action == "stall":
            self.portal._stopping.wait()
            self.close_connection = True
            return
        if rule.action == "stall-body":
            req.status = rule.status
            self.send_response(rule.status)
            for k, v in rule.headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            self.portal._stopping.wait()
            self.close_connection = True
            return
        if rule.action == "endless":
            req.status = rule.status
            self.send_response(rule.status)
            for k, v in rule.headers.items():
                self.send_header(k, v)
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            while not self.portal._stopping.is_set():
                self.wfile.write(chunk)
            self.close_connection = True
            return
        payload = rule.body if rule.body_size is None else b"x" * rule.body_size
        self._answer(rule.status, rule.headers, payload)

    def _answer(self, status: int, headers: dict[str, str], payload: bytes) -> None:
        self._req.status = status
        self.send_response(status)
        lower = {k.lower() for k in headers}
        for k, v in headers.items():
            self.send_header(k, v)
        if "content-length" not in lower and status not in (204, 304):
            self.send_header("Content-Length", str(len(payload)))
        if "cache-control" not in lower:
            self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(payload)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = _serve


class TLSServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    portal: "Portal"

    def finish_request(self, request: socket.socket, client_address: object) -> None:
        # The handshake runs on the connection's own thread, so a client that
        # stalls in it does not hold up the others.
        try:
            request.settimeout(30)
            tls = self.portal._context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError) as e:
            self.portal._handshake_failures.append((time.monotonic(), repr(e)))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request: object, client_address: object) -> None:
        if self.portal.verbose:
            super().handle_error(request, client_address)


class Portal:
    def __init__(self, pki: str | Path, app_host: str, root_host: str, *,
                 address: tuple[str, int] = ("127.0.0.1", 443),
                 state_dir: str | Path | None = None, verbose: bool = False) -> None:
        self.pki = Path(pki)
        self.app_host = app_host
        self.root_host = root_host
        self.address = address
        self.verbose = verbose
        self.site = demo_site.DemoSite(app_host, root_host, state_dir)
        self._contexts = {kind: self._load(kind) for kind in CERT_KINDS}
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(self.pki / "server.pem", self.pki / "server.key")
        self._context.sni_callback = self._pick_certificate
        self._cert_for: dict[str, str] = {}
        self._rules: list[tuple[str | None, str, Rule]] = []
        self._log: list[Request] = []
        self._handshake_failures: list[tuple[float, str]] = []
        self._lock = threading.Condition()
        self._stopping = threading.Event()
        self._server: TLSServer | None = None
        self._thread: threading.Thread | None = None

    # -- programming ---------------------------------------------------------

    def route(self, path: str, *, host: str | None = None, status: int = 200,
              body: str | bytes = b"", json: object = None, headers: dict[str, str] | None = None,
              delay: float = 0.0, action: str | None = None, body_size: int | None = None,
              redirect: str | None = None, times: int | None = None) -> None:
        """Answer requests for `path` (without query; on `host`, or any host) this way.
        The latest rule for a path wins."""
        if action not in ACTIONS:
            raise ValueError(f"unknown action {action!r}")
        headers = dict(headers or {})
        if json is not None:
            body = jsonlib.dumps(json)
            headers.setdefault("Content-Type", "application/json")
        if redirect is not None:
            headers["Location"] = redirect
            if status == 200:
                status = 302
        if isinstance(body, str):
            body = body.encode()
            headers.setdefault("Content-Type", "text/html; charset=utf-8")
        with self._lock:
            self._rules.insert(0, (host, path, Rule(status, body, headers, delay, action, body_size, times)))

    def clear(self) -> None:
        """Forget the rules, the request log and certificate choices."""
        with self._lock:
            self._rules.clear()
            self._log.clear()
            self._cert_for.clear()
            self._handshake_failures.clear()

    def use_certificate(self, host: str, kind: str) -> None:
        """Present `kind` ("server", "wrong-name" or "untrusted") to clients asking for `host`."""
        if kind not in CERT_KINDS:
            raise ValueError(kind)
        with self._lock:
            self._cert_for[host] = kind

    # -- observing -----------------------------------------------------------

    def requests(self, path: str | None = None, host: str | None = None) -> list[Request]:
        with self._lock:
            return [r for r in self._log
                    if (path is None or r.route == path) and (host is None or r.host == host)]

    def wait_for_requests(self, path: str, count: int, timeout: float, host: str | None = None) -> list[Request]:
        """Wait until at least `count` requests for `path` arrived; return them."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = [r for r in self._log
                         if r.route == path and (host is None or r.host == host)]
                left = deadline - time.monotonic()
                if len(found) >= count or left <= 0:
                    return found
                self._lock.wait(left)

    @property
    def handshake_failures(self) -> list[tuple[float, str]]:
        with self._lock:
            return list(self._handshake_failures)

    # -- running -------------------------------------------------------------

    def start(self) -> "Portal":
        handler = type("BoundHandler", (Handler,), {"portal": self})
        self._stopping.clear()
        self._server = TLSServer(self.address, handler)
        self._server.portal = self
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="portal", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        if self._thread is not None:
            self._thread.join(timeout=5)
            self._thread = None

    def __enter__(self) -> "Portal":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    # -- internals -----------------------------------------------------------

    def _load(self, kind: str) -> ssl.SSLContext:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.pki / f"{kind}.pem", self.pki / f"{kind}.key")
        return ctx

    def _pick_certificate(self, sock: ssl.SSLSocket, server_name: str | None, _ctx: ssl.SSLContext) -> None:
        with self._lock:
            kind = self._cert_for.get((server_name or "").lower(), "server")
        sock.context = self._contexts[kind]

    def _record(self, req: Request) -> None:
        with self._lock:
            self._log.append(req)
            self._lock.notify_all()

    def _match(self, req: Request) -> Rule | None:
        with self._lock:
            for i, (host, path, rule) in enumerate(self._rules):
                if path == req.route and (host is None or host == req.host):
                    if rule.times is not None:
                        rule.times -= 1
                        if rule.times <= 0:
                            del self._rules[i]
                    return rule
        return None


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(description="Serve the demo portal over HTTPS.")
    p.add_argument("--pki", required=True, help="folder with server.pem/.key, wrong-name.*, untrusted.*")
    p.add_argument("--app-host", required=True)
    p.add_argument("--root-host", required=True)
    p.add_argument("--listen", default="127.0.0.1:443")
    p.add_argument("--state-dir", help="keep the session key here, so logins survive a restart")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args(argv)
    addr, port = args.listen.rsplit(":", 1)
    portal = Portal(args.pki, args.app_host, args.root_host, address=(addr, int(port)),
                    state_dir=args.state_dir, verbose=args.verbose)
    done = threading.Event()
    for s in (signal.SIGINT, signal.SIGTERM):
        signal.signal(s, lambda *_: done.set())
    portal.start()
    print(f"portal: https://{args.app_host}/ on {args.listen}", file=sys.stderr, flush=True)
    done.wait()
    portal.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
