"""Fixtures for the Windows programs under Wine: a Wine prefix per test (a copy
of one made once per run), paths inside it, and running a program in it."""
import os
import shutil
import subprocess
from pathlib import Path

import sys

import pytest

# The Linux end-to-end tests' desktop helpers (Xvfb, openbox, trayer).
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
# The HTTPS test portal, for the update check.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "demo" / "portal"))
from desktop import Desktop  # noqa: E402
from failure_digest import pytest_runtest_logreport, pytest_unconfigure  # noqa: E402,F401
from tray_support import start_trayer  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--windows-build", required=True, help="the Windows build folder")
    parser.addoption("--wine-run", required=True, help="tools/wine/run.sh")


class Wine:
    """One Wine prefix and the programs run in it."""

    def __init__(self, runner, prefix):
        self.runner = runner
        self.prefix = Path(prefix)
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")

    def run(self, *args, timeout=120, check=False, input=None):
        done = subprocess.run([self.runner, "--prefix", str(self.prefix), *map(str, args)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              input=input, env=self.env)
        if check and done.returncode != 0:
            raise AssertionError(f"{args} ended with {done.returncode}: {done.stderr.decode(errors='replace')}")
        return done

    def windows_variable(self, name):
        out = self.run("cmd", "/c", f"echo %{name}%", check=True).stdout.decode().strip()
        return out

    def unix_path(self, windows_path):
        return Path(self.run("winepath", "-u", windows_path, check=True).stdout.decode().strip())

    def local_app_data(self):
        return self.unix_path(self.windows_variable("LOCALAPPDATA"))

    def reg_query(self, key, value=None):
        args = ["reg", "query", key] + (["/v", value] if value else [])
        return self.run(*args)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=60)


@pytest.fixture(scope="session")
def windows_build(request):
    return Path(request.config.getoption("--windows-build"))


@pytest.fixture(scope="session")
def base_prefix(request, tmp_path_factory):
    runner = request.config.getoption("--wine-run")
    prefix = tmp_path_factory.mktemp("wine") / "base"
    wine = Wine(runner, prefix)
    wine.run("cmd", "/c", "exit", timeout=300, check=True)
    wine.stop()
    return runner, prefix


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


@pytest.fixture
def wine(request, base_prefix, tmp_path):
    runner, base = base_prefix
    prefix = tmp_path / "prefix"
    system = base / "drive_c" / "windows"

    def link_system_files(src, dst):
        # Wine's own programs and libraries, most of a gigabyte, which no test
        # writes: linked to the base prefix's, not copied for every test.
        if Path(src).is_relative_to(system):
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)

    shutil.copytree(base, prefix, symlinks=True, copy_function=link_system_files)
    w = Wine(runner, prefix)
    yield w
    w.stop()
    # Only a failed test's prefix stays for a look.
    report = getattr(request.node, "report_call", None)
    if report is not None and report.passed:
        shutil.rmtree(prefix, ignore_errors=True)


# ---- a desktop for the window and tray tests ----

class Running:
    """One run of a Windows program under Wine."""

    def __init__(self, argv, env, log):
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=open(log, "ab"),
                                      stderr=subprocess.STDOUT)

    def wait(self, timeout=60):
        return self.popen.wait(timeout)

    def stop(self):
        if self.popen.poll() is None:
            self.popen.kill()
            self.popen.wait(10)


@pytest.fixture
def wine_desktop(wine, tmp_path):
    """Xvfb with openbox and an XEmbed tray host (trayer), which Wine docks its
    notification-area icons into; programs run in the test's Wine prefix."""
    desktop = Desktop(tmp_path / "desktop").start()
    runs = []
    try:
        # The tray host first: Wine docks into the tray it finds when it starts.
        start_trayer(desktop, tmp_path)
        env = {**desktop.env, **{k: v for k, v in wine.env.items() if k.startswith("WINE")},
               "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}

        class Session:
            def __init__(self):
                self.desktop = desktop
                self.wine = wine

            def start(self, program, *args, extra_env=None):
                run = Running(["wine", str(program), *map(str, args)], {**env, **(extra_env or {})},
                              tmp_path / "wine.log")
                runs.append(run)
                return run

        yield Session()
    finally:
        for run in runs:
            run.stop()
        wine.stop()
        desktop.stop()
