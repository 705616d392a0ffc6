#!/usr/bin/python3
"""Run a command in a private network, mount and PID namespace.

Inside the sandbox:
  * only loopback exists (127.0.0.1 plus 127.0.0.2, because name lookups with
    AI_ADDRCONFIG ignore 127.0.0.1 and would otherwise find no IPv4 address);
  * /etc/hosts maps the portal hosts and a few extra test hosts to 127.0.0.1,
    and /etc/nsswitch.conf looks host names up in that file only;
  * a throwaway certificate authority is generated for this run and added to
    the system bundle /etc/ssl/certs/ca-certificates.crt, which both GnuTLS
    (GLib's TLS backend, used by the web engine) and OpenSSL (libcurl) read;
  * /tmp is a private tmpfs, so virtual displays of parallel sandboxes do not
    meet; paths under /tmp that the command needs (the source tree, the build
    folder, an X server socket) are bound back in;
  * when the command ends, every process left in the sandbox ends with it.

Usage:
  sandbox.py [--app-host H] [--root-host H] [--extra-host H]... [--keep PATH]...
             [--host-x11] [--as-invoking-user] -- COMMAND [ARG]...

The command sees these environment variables:
  VELQUINOR_SANDBOX_DIR    private folder of this sandbox (under the private /tmp)
  VELQUINOR_SANDBOX_PKI    folder with ca.pem, server.pem/.key (all hosts),
                           wrong-name.pem/.key and untrusted.pem/.key
  VELQUINOR_APP_HOST, VELQUINOR_ROOT_HOST, VELQUINOR_EXTRA_HOSTS (space-separated)
"""

from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
INNER_FLAG = "--inner-stage"
THIRD_PARTY_HOST = "other.example.test"
WRONG_NAME_HOST = "wrong-name.example.test"
PR_SET_PDEATHSIG = 1


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--app-host", default="app.velquinor.test")
    p.add_argument("--root-host", default="velquinor.test")
    p.add_argument("--extra-host", action="append", default=[],
                   help="another host name that resolves to 127.0.0.1 and is in the server certificate")
    p.add_argument("--keep", action="append", default=[],
                   help="a path under /tmp that must stay visible inside")
    p.add_argument("--host-x11", action="store_true",
                   help="keep the host's /tmp/.X11-unix visible (to use the caller's X server)")
    p.add_argument("--as-invoking-user", action="store_true",
                   help="run the command as the calling user rather than as the sandbox's root "
                        "(only matters without real root: D-Bus then accepts the caller's uid)")
    p.add_argument(INNER_FLAG, action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--invoking-ids", help=argparse.SUPPRESS)
    p.add_argument("--lifeline", type=int, help=argparse.SUPPRESS)
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args(argv)
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    if not args.command:
        p.error("no command given")
    return args


def all_hosts(args: argparse.Namespace) -> list[str]:
    hosts = [args.app_host, args.root_host, f"www.{args.root_host}", THIRD_PARTY_HOST, *args.extra_host]
    return list(dict.fromkeys(hosts))


# ---------------------------------------------------------------- outer stage

def enter(args: argparse.Namespace, argv: list[str]) -> int:
    """Re-run this script inside new namespaces and pass its exit status on."""
    ns = ["--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        ns = ["--user", "--map-root-user", *ns]
    # The sandbox watches this pipe: when this launcher ends for any reason (a
    # test runner's time-out kills it), the pipe closes and the sandbox winds
    # its command down. A signal cannot do that job: the first process of a
    # PID namespace never receives unshare's --kill-child signal.
    lifeline, keep_alive = os.pipe()
    cmd = ["unshare", *ns, "--", sys.executable, str(Path(__file__).resolve()), INNER_FLAG,
           "--invoking-ids", f"{os.getuid()}:{os.getgid()}", "--lifeline", str(lifeline), *argv]

    def child_setup() -> None:
        # Ctrl-C reaches the sandbox's first process directly (same process
        # group), which winds the command down while unshare waits for it.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)

    proc = subprocess.Popen(cmd, preexec_fn=child_setup, pass_fds=(lifeline,))
    os.close(lifeline)

    def wind_down(_signum: int, _frame: object) -> None:
        # SIGTERM to this launcher: close the lifeline, then wait for the sandbox.
        try:
            os.close(keep_alive)
        except OSError:
            pass

    signal.signal(signal.SIGTERM, wind_down)
    signal.signal(signal.SIGHUP, wind_down)
    while True:
        try:
            return proc.wait()
        except KeyboardInterrupt:
            continue


# ---------------------------------------------------------------- inner stage

def run(*cmd: str) -> None:
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def keep_handles(paths: list[str]) -> list[tuple[str, int]]:
    """Open what must stay visible under /tmp before the private /tmp covers it."""
    handles = []
    for raw in paths:
        p = os.path.realpath(raw)
        if (p == "/tmp" or p.startswith("/tmp/")) and os.path.exists(p):
            handles.append((p, os.open(p, os.O_PATH)))
    # Outer paths first, so that binding an inner one does not get covered.
    handles.sort(key=lambda h: len(h[0]))
    return handles


def private_tmp(handles: list[tuple[str, int]]) -> None:
    run("mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "velquinor-tmp", "/tmp")
    for path, fd in handles:
        if path == "/tmp":
            continue
        if os.path.isdir(f"/proc/self/fd/{fd}"):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            Path(path).touch()
        # No canonicalising: the magic link must be followed by the kernel, not
        # turned back into its (now covered) path name.
        run("mount", "--no-canonicalize", "--bind", f"/proc/{os.getpid()}/fd/{fd}", path)
        os.close(fd)


def make_pki(pki: Path, hosts: list[str]) -> None:
    """A certificate authority for this run and the server certificates it signs."""
    pki.mkdir(mode=0o700)

    def openssl(*a: str) -> None:
        subprocess.run(["openssl", *a], check=True, cwd=pki,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/O=Velquinor test/CN=Velquinor throwaway test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def leaf(name: str, sans: list[str], signed: bool) -> None:
        ext = pki / f"{name}.ext"
        ext.write_text("basicConstraints=critical,CA:FALSE\n"
                       "keyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=serverAuth\n"
                       "subjectAltName=" + ",".join(f"DNS:{h}" for h in sans) + "\n")
        if signed:
            openssl("req", "-new", *ec, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                    "-subj", f"/CN={sans[0]}")
            openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "2", "-out", f"{name}.pem", "-extfile", ext.name)
        else:
            openssl("req", "-x509", *ec, "-keyout", f"{name}.key", "-out", f"{name}.pem",
                    "-days", "2", "-subj", f"/CN={sans[0]}", "-addext", "subjectAltName=" + ",".join(f"DNS:{h}" for h in sans))

    leaf("server", hosts, signed=True)
    leaf("wrong-name", [WRONG_NAME_HOST], signed=True)
    leaf("untrusted", hosts, signed=False)
    for f in pki.iterdir():
        if f.suffix in (".csr", ".ext", ".srl"):
            f.unlink()
        else:
            f.chmod(0o644 if f.suffix == ".pem" else 0o600)


def bind_file(content: str | bytes, target: str, store: Path) -> None:
    store.write_bytes(content.encode() if isinstance(content, str) else content)
    store.chmod(0o644)
    run("mount", "--bind", str(store), target)


def setup(args: argparse.Namespace) -> dict[str, str]:
    run("mount", "--make-rprivate", "/")
    run("ip", "link", "set", "lo", "up")
    run("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")
    # Let a non-root command (--as-invoking-user) serve on port 443 of this network.
    Path("/proc/sys/net/ipv4/ip_unprivileged_port_start").write_text("0")

    keep = [str(REPO), os.getcwd(), *args.keep]
    if args.host_x11:
        keep.append("/tmp/.X11-unix")
    private_tmp(keep_handles(keep))

    box = Path("/tmp/velquinor-sandbox")
    box.mkdir(mode=0o755)
    hosts = all_hosts(args)
    pki = box / "pki"
    make_pki(pki, hosts)

    bind_file(SYSTEM_BUNDLE.read_bytes() + b"\n" + (pki / "ca.pem").read_bytes(),
              str(SYSTEM_BUNDLE), box / "ca-certificates.crt")
    bind_file("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"
              + "".join(f"127.0.0.1 {h}\n" for h in hosts),
              "/etc/hosts", box / "hosts")
    nss = Path("/etc/nsswitch.conf").read_text().splitlines()
    nss = [ln for ln in nss if not ln.startswith("hosts:")] + ["hosts: files"]
    bind_file("\n".join(nss) + "\n", "/etc/nsswitch.conf", box / "nsswitch.conf")

    return {
        "VELQUINOR_SANDBOX_DIR": str(box),
        "VELQUINOR_SANDBOX_PKI": str(pki),
        "VELQUINOR_APP_HOST": args.app_host,
        "VELQUINOR_ROOT_HOST": args.root_host,
        "VELQUINOR_EXTRA_HOSTS": " ".join(h for h in hosts if h not in (args.app_host, args.root_host)),
        "VELQUINOR_THIRD_PARTY_HOST": THIRD_PARTY_HOST,
        "VELQUINOR_WRONG_NAME_HOST": WRONG_NAME_HOST,
    }


def supervise(args: argparse.Namespace) -> int:
    """First process of the PID namespace: run the command, reap orphans, pass signals on."""
    try:
        env = {**os.environ, **setup(args)}
    except subprocess.CalledProcessError as e:
        err = e.stderr.decode(errors="replace") if e.stderr else ""
        print(f"sandbox: set-up failed: {' '.join(map(str, e.cmd))}: {err}", file=sys.stderr)
        return 125

    cmd = list(args.command)
    if args.as_invoking_user and args.invoking_ids and args.invoking_ids != "0:0":
        uid, gid = args.invoking_ids.split(":")
        cmd = ["unshare", f"--map-user={uid}", f"--map-group={gid}", "--", *cmd]

    children: list[subprocess.Popen] = []

    def forward(signum: int, _frame: object) -> None:
        for c in children:
            try:
                c.send_signal(signum)
            except ProcessLookupError:
                pass

    # Installed before the command starts, so that it inherits default
    # dispositions (an ignored SIGINT would be inherited as ignored).
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, forward)
    try:
        child = subprocess.Popen(cmd, env=env)
    except OSError as e:
        print(f"sandbox: cannot start {cmd[0]}: {e}", file=sys.stderr)
        return 127
    children.append(child)

    def watch_lifeline(fd: int) -> None:
        while os.read(fd, 64):
            pass
        forward(signal.SIGTERM, None)
        time.sleep(10)
        os.kill(-1, signal.SIGKILL)   # everything in this PID namespace but this process

    if args.lifeline is not None:
        threading.Thread(target=watch_lifeline, args=(args.lifeline,), daemon=True).start()

    while True:
        try:
            pid, status = os.waitpid(-1, 0)
        except ChildProcessError:
            return 1
        except InterruptedError:
            continue
        if pid == child.pid:
            child.returncode = os.waitstatus_to_exitcode(status)
            code = child.returncode
            return code if code >= 0 else 128 - code


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    if getattr(args, INNER_FLAG.lstrip("-").replace("-", "_")):
        return supervise(args)
    if shutil.which("unshare") is None:
        print("sandbox: unshare (util-linux) is missing", file=sys.stderr)
        return 125
    return enter(args, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
