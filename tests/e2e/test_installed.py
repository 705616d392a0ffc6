"""The shell as a player installs it: the Debian package (tests/package/)
unpacked into a root of its own, started from there. It shows its window with
the window class the desktop entry names, and reports the installer kind the
package build compiled in."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

from conftest import APP_ID, OWN_TARGET, Shell

TITLE = "Velquinor"
UPDATE = "/api/app/velquinor-update"


@pytest.fixture
def installed(workdir: Path) -> Path:
    folder = Path(os.environ.get("VELQUINOR_PACKAGE_DIR", ""))
    debs = sorted(folder.glob("velquinor_*.deb")) if folder.is_dir() else []
    if len(debs) != 1:
        pytest.fail(f"expected one package in {folder!s} (VELQUINOR_PACKAGE_DIR), found {debs}")
    root = workdir / "root"
    subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(root)], check=True)
    return root


def test_installed_shell_shows_its_window_with_the_desktop_entry_class(desktop, user, workdir, portal,
                                                                       sandbox, installed) -> None:
    # A manifest that only has an entry for a deb installation: the shell
    # finds it only if it knows it was installed from a deb.
    portal.route(UPDATE, host=sandbox["app_host"], json={
        "version": "0.2.0", "pub_date": "2025-01-05T10:00:00Z",
        "platforms": {"linux-x86_64-deb": {"url": "https://dl.example.test/velquinor_0.2.0_amd64.deb",
                                           "signature": "c2ln"}}})
    shell = Shell(installed / "usr/bin/velquinor", desktop, user, workdir)
    try:
        run = shell.start()
        window = desktop.wait_for_window(TITLE)
        props = desktop.properties(window)
        assert props.get("WM_CLASS") == f'"{APP_ID}", "{APP_ID}"'
        assert props.get("_NET_WM_PID") == str(run.pid)
        entry = (installed / f"usr/share/applications/{APP_ID}.desktop").read_text()
        assert f"StartupWMClass={APP_ID}\n" in entry
        user.log.wait_for(rf"\[{OWN_TARGET}\]\[INFO\] güncelleme var: 0\.2\.0$", 60)
        assert run.alive()
    finally:
        shell.stop_all()
