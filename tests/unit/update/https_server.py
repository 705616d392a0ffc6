"""A small HTTPS server for the update request tests.

Usage: https_server.py CERT KEY. Listens on 127.0.0.1 on two free ports, one
with TLS and one without, prints both ports on one line ("TLS PLAIN"), and
serves until its standard input closes. Both serve the same paths.
"""

import http.server
import json
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def endless(self, status):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"[" * 65536
        try:
            while True:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        plain_port = self.server.plain_port
        path = self.path.split("?")[0]
        if path == "/json":
            self.send(200, b'{"version": "0.2.0"}', [("Content-Type", "application/json")])
        elif path == "/echo":
            body = json.dumps({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
            self.send(200, body.encode())
        elif path == "/204":
            self.send(204)
        elif path == "/404":
            self.send(404, b"not here")
        elif path == "/404-endless":
            self.endless(404)
        elif path == "/exact":
            self.send(200, b" " * int(self.path.split("=")[1]))
        elif path == "/endless":
            self.endless(200)
        elif path == "/broken":
            # Announces more than it sends, then hangs up.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"version"')
            self.wfile.flush()
            self.close_connection = True
        elif path == "/stall":
            # Reads the request and never answers.
            time.sleep(3600)
        elif path == "/stall-body":
            # Answers with a status and headers, then sends nothing more.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(3600)
        elif path == "/to-http":
            self.send(302, b"moved", [("Location", "http://localhost:%d/json" % plain_port)])
        elif path == "/to-https":
            self.send(302, b"moved along", [("Location", "/json")])
        elif path == "/loop":
            self.send(302, b"", [("Location", "/loop")])
        else:
            self.send(500, b"unknown")


def main():
    cert, key = sys.argv[1], sys.argv[2]
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    for server in (plain, tls):
        server.daemon_threads = True
        server.plain_port = plain.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(tls.server_address[1], plain.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
