"""The served security policy as the engine enforces it, on a page made for it.

The shell under test is a second build whose packaged content is
policy_content/ (the build option naming the content folder); its page reports
what ran to the test portal."""

from __future__ import annotations

import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pytest

from desktop import wait_until

TITLE = "Velquinor"


@pytest.fixture
def binary(fixture_build: Path) -> Path:
    return fixture_build


def reports(portal, host: str) -> list[str]:
    return [parse_qs(urlsplit(r.path).query).get("what", [""])[0] for r in portal.requests("/report", host=host)]


def wait_for_report(portal, host: str, predicate, what: str, timeout: float = 60) -> str:
    return wait_until(what, lambda: next((r for r in reports(portal, host) if predicate(r)), None), timeout)


def test_hashed_script_and_nonced_style_run_but_an_inline_handler_does_not(desktop, shell, portal, sandbox) -> None:
    app = sandbox["app_host"]
    shell.start()
    desktop.wait_for_window(TITLE)

    # The inline script runs only if its recorded hash is in the served script-src.
    wait_for_report(portal, app, lambda r: r == "inline-script-ran", "the inline script")
    # The style block applies only if its nonce equals the one in the served style-src.
    assert wait_for_report(portal, app, lambda r: r.startswith("style:"), "the computed style") == "style:rgb(1, 2, 3)"

    # The button fills the top-left corner; its onclick attribute must be refused.
    desktop.click(300, 300)
    violation = wait_for_report(portal, app, lambda r: r.startswith("violation:"), "a policy violation")
    assert violation.startswith("violation:script-src"), violation
    time.sleep(1)
    assert "onclick-ran" not in reports(portal, app)
