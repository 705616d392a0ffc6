"""Fixtures of the end-to-end tests. They run inside sandbox.py (see CMakeLists.txt):

  portal    the HTTPS portal on 127.0.0.1:443, demo pages by default, programmable
  desktop   Xvfb + openbox + a session bus, with window and screen observers
  user      a fresh HOME and XDG folders; knows where the shell's log file is
  shell     starts the production binary (`shell.start(...)`) and ends it afterwards
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent.parent / "demo" / "portal"))

from desktop import Desktop, Process, wait_until  # noqa: E402
from failure_digest import pytest_runtest_logreport, pytest_unconfigure  # noqa: E402,F401
from server import Portal  # noqa: E402

APP_ID = "com.tarnwick.velquinor"
LOG_LINE = re.compile(r"^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[([^\]\n]+)\]"
                      r"\[(ERROR|WARN|INFO|DEBUG|TRACE)\] (.*)$")
OWN_TARGET = "velquinor_lib"


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--velquinor", default=os.environ.get("VELQUINOR_BINARY"),
                     help="path of the velquinor executable under test")
    parser.addoption("--artifacts", default=os.environ.get("VELQUINOR_E2E_ARTIFACTS"),
                     help="folder that receives screenshots, logs and output of failed tests")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo) -> object:
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)
    return report


@pytest.fixture(scope="session")
def sandbox() -> dict[str, str]:
    if "VELQUINOR_SANDBOX_PKI" not in os.environ:
        pytest.fail("the end-to-end tests run inside tests/e2e/sandbox.py (ctest -L e2e does that)")
    return {
        "app_host": os.environ["VELQUINOR_APP_HOST"],
        "root_host": os.environ["VELQUINOR_ROOT_HOST"],
        "third_party_host": os.environ["VELQUINOR_THIRD_PARTY_HOST"],
        "wrong_name_host": os.environ["VELQUINOR_WRONG_NAME_HOST"],
        "pki": os.environ["VELQUINOR_SANDBOX_PKI"],
    }


@pytest.fixture(scope="session")
def fixture_build() -> Path:
    """The second build of the shell whose packaged content is policy_content/
    (tests/e2e/CMakeLists.txt), for tests that need local pages made for them."""
    path = Path(os.environ.get("VELQUINOR_POLICY_VARIANT", ""))
    if not path.is_file():
        pytest.fail(f"the policy variant build is missing: {path}")
    return path


@pytest.fixture(scope="session")
def binary(pytestconfig: pytest.Config) -> Path:
    path = pytestconfig.getoption("--velquinor")
    if not path:
        pytest.fail("no binary: pass --velquinor=PATH or set VELQUINOR_BINARY")
    p = Path(path)
    if not os.access(p, os.X_OK):
        pytest.fail(f"{p} is not an executable")
    return p


def failed(request: pytest.FixtureRequest) -> bool:
    return any(getattr(request.node, f"report_{w}", None) is not None
               and getattr(request.node, f"report_{w}").failed for w in ("setup", "call"))


@pytest.fixture
def workdir(request: pytest.FixtureRequest, tmp_path: Path) -> object:
    """The test's scratch folder; copied to the artifacts folder when the test fails."""
    yield tmp_path
    target = request.config.getoption("--artifacts")
    if failed(request) and target:
        dest = Path(target) / re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid)
        shutil.rmtree(dest, ignore_errors=True)
        try:
            shutil.copytree(tmp_path, dest, symlinks=True, ignore_dangling_symlinks=True,
                            ignore=shutil.ignore_patterns("*.rgb", "runtime", "cache", "browsing"),
                            dirs_exist_ok=True)
        except shutil.Error:
            pass  # sockets and the like; what could be copied is there


@pytest.fixture
def portal(sandbox: dict[str, str]) -> object:
    p = Portal(sandbox["pki"], sandbox["app_host"], sandbox["root_host"]).start()
    yield p
    p.stop()


@pytest.fixture
def desktop(workdir: Path) -> object:
    d = Desktop(workdir / "desktop")
    try:
        yield d.start()
    finally:
        d.stop()


class LogFile:
    def __init__(self, path: Path) -> None:
        self.path = path

    def text(self) -> str:
        try:
            return self.path.read_bytes().decode("utf-8", errors="replace")
        except (FileNotFoundError, NotADirectoryError):
            return ""

    def lines(self) -> list[str]:
        """Complete lines (a line still being written is left out)."""
        text = self.text()
        return text.split("\n")[:-1]

    def records(self) -> list[re.Match[str]]:
        return [m for m in map(LOG_LINE.match, self.lines()) if m]

    def wait_for(self, pattern: str, timeout: float = 30) -> str:
        """Wait for a complete line matching the regular expression `pattern`; return it."""
        rx = re.compile(pattern)
        return wait_until(f"a log line matching {pattern!r} in {self.path}",
                          lambda: next((ln for ln in self.lines() if rx.search(ln)), None), timeout)


@dataclass
class User:
    home: Path
    data: Path
    cache: Path
    config: Path
    runtime: Path

    @property
    def data_dir(self) -> Path:
        return self.data / APP_ID

    @property
    def log(self) -> LogFile:
        return LogFile(self.data_dir / "logs" / "Velquinor.log")

    def env(self) -> dict[str, str]:
        return {"HOME": str(self.home), "XDG_DATA_HOME": str(self.data), "XDG_CACHE_HOME": str(self.cache),
                "XDG_CONFIG_HOME": str(self.config), "XDG_RUNTIME_DIR": str(self.runtime)}


def make_user(workdir: Path) -> User:
    """A fresh HOME and XDG folders under `workdir`."""
    home = workdir / "home"
    u = User(home, home / ".local" / "share", home / ".cache", home / ".config", workdir / "runtime")
    for d in (u.home, u.config, u.runtime):
        d.mkdir(parents=True, mode=0o700, exist_ok=True)
    return u


@pytest.fixture
def user(workdir: Path) -> User:
    return make_user(workdir)


class ShellRun:
    """One run of the production binary, with its output captured in files."""

    def __init__(self, binary: Path, env: dict[str, str], workdir: Path, n: int) -> None:
        self.out_path = workdir / f"shell-{n}.stdout"
        self.err_path = workdir / f"shell-{n}.stderr"
        self.started = time.monotonic()
        self.process = Process([str(binary)], env=env, cwd=str(workdir),
                               stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"))
        self.pid = self.process.pid

    @property
    def stdout(self) -> str:
        return self.out_path.read_bytes().decode("utf-8", errors="replace")

    @property
    def stderr(self) -> str:
        return self.err_path.read_bytes().decode("utf-8", errors="replace")

    def alive(self) -> bool:
        return self.process.alive()

    def wait(self, timeout: float = 60) -> int:
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"the shell did not end within {timeout:g} s") from None

    def stop(self) -> int | None:
        return self.process.stop()


class Shell:
    def __init__(self, binary: Path, desktop: Desktop, user: User, workdir: Path) -> None:
        self.binary, self.desktop, self.user, self.workdir = binary, desktop, user, workdir
        self.runs: list[ShellRun] = []

    def start(self, env: dict[str, str] | None = None, unset: tuple[str, ...] = ()) -> ShellRun:
        full = {**self.desktop.env, **self.user.env(), "LANG": "C.UTF-8", **(env or {})}
        for name in unset:
            full.pop(name, None)
        run = ShellRun(self.binary, full, self.workdir, len(self.runs) + 1)
        self.runs.append(run)
        return run

    def stop_all(self) -> None:
        for r in self.runs:
            r.stop()


@pytest.fixture
def shell(request: pytest.FixtureRequest, binary: Path, desktop: Desktop, user: User, workdir: Path) -> object:
    s = Shell(binary, desktop, user, workdir)
    try:
        yield s
        if failed(request):
            desktop.screenshot().save("at-failure")   # while the shell still shows its window
    finally:
        s.stop_all()
