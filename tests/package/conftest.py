"""Options of the package checks: where the package build left its .deb, and
the version it must carry."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--package-dir", help="build folder of the package (holds velquinor_*.deb)")
    parser.addoption("--expect-version", help="the project's version")


@pytest.fixture(scope="session")
def version(pytestconfig: pytest.Config) -> str:
    return pytestconfig.getoption("--expect-version")


@pytest.fixture(scope="session")
def deb(pytestconfig: pytest.Config, version: str) -> Path:
    folder = Path(pytestconfig.getoption("--package-dir"))
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    path = folder / f"velquinor_{version}_{arch}.deb"
    if not path.is_file():
        found = sorted(p.name for p in folder.glob("*.deb"))
        pytest.fail(f"no package {path.name} in {folder} (found {found})")
    return path


@pytest.fixture(scope="session")
def unpacked(deb: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return root
