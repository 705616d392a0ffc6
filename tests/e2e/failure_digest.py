"""One line per failed case, printed after pytest's own summary. A CI log
often keeps only the last lines of a suite's output; these name what failed
and why, whatever was cut above them. Conftests take the two hooks in by
importing them."""
from __future__ import annotations

import sys

import pytest

_failed: list[str] = []


def pytest_runtest_logreport(report: pytest.TestReport) -> None:
    if not report.failed:
        return
    crash = getattr(report.longrepr, "reprcrash", None)
    text = (crash.message if crash else str(report.longrepr)).strip()
    first = text.splitlines()[0][:300] if text else "(no message)"
    _failed.append(f"{report.nodeid} [{report.when}]: {first}")


def pytest_unconfigure(config: pytest.Config) -> None:
    if not _failed:
        return
    print(f"failed cases ({len(_failed)}):", file=sys.stdout)
    for line in _failed:
        print(f"  {line}", file=sys.stdout)
    sys.stdout.flush()
