"""The Windows build's window, tray and instance handling, run under Wine on
a private X display with a window manager (openbox) and an XEmbed tray host
(trayer), into which Wine docks notification-area icons.

The executable under test is named by VELQUINOR_WIN32_EXE (the shell built
with the empty web view, or the backend probe); the tests are skipped when
it is not set."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

from desktop import Desktop, wait_until  # noqa: E402
from tray_support import start_trayer  # noqa: E402


def _exe() -> Path:
    named = os.environ.get("VELQUINOR_WIN32_EXE", "")
    if not named:
        pytest.skip("VELQUINOR_WIN32_EXE names no Windows executable")
    if not shutil.which("wine"):
        pytest.skip("wine is not installed")
    path = Path(named)
    assert path.is_file(), f"{path} does not exist"
    return path


class WinProcess:
    """One run of the executable under Wine; its standard output is read
    line by line as it comes."""

    def __init__(self, argv: list[str], env: dict[str, str], log: Path) -> None:
        self.lines: list[str] = []
        self.popen = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=open(log, "ab"))
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        assert self.popen.stdout is not None
        for raw in self.popen.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def wait_line(self, line: str, timeout: float = 60) -> None:
        wait_until(f"the line {line!r} (have {self.lines})", lambda: line in self.lines, timeout)

    def wait(self, timeout: float = 60) -> int:
        status = self.popen.wait(timeout)
        self._reader.join(5)
        return status

    def stop(self) -> None:
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait(10)


class WineDesktop:
    def __init__(self, desktop: Desktop, prefix: Path, exe: Path, workdir: Path) -> None:
        self.desktop = desktop
        self.exe = exe
        self.workdir = workdir
        self.env = {**desktop.env, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        self.runs: list[WinProcess] = []

    def start(self) -> WinProcess:
        run = WinProcess(["wine", str(self.exe)], self.env, self.workdir / "wine.log")
        self.runs.append(run)
        return run

    def stop(self) -> None:
        for run in self.runs:
            run.stop()
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30, check=False)


@pytest.fixture
def wine_desktop():
    exe = _exe()
    workdir = Path(tempfile.mkdtemp(prefix="velquinor-wine-"))
    prefix = workdir / "prefix"
    desktop = Desktop(workdir / "desktop").start()
    try:
        # The tray host first: Wine's notification area docks into the
        # XEmbed tray it finds when it starts.
        start_trayer(desktop, workdir)
        env = {**desktop.env, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        subprocess.run(["wineboot", "-i"], env=env, timeout=300, check=True,
                       stdout=subprocess.DEVNULL, stderr=open(workdir / "wineboot.log", "wb"))
        wine = WineDesktop(desktop, prefix, exe, workdir)
        try:
            yield wine
        finally:
            wine.stop()
    finally:
        desktop.stop()
    shutil.rmtree(workdir, ignore_errors=True)
