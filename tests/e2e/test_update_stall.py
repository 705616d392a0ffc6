"""An update endpoint that answers with its headers and then sends nothing:
the check gives up after a minute of less than 1 byte per second and writes
its failure line. A file of its own, labelled "slow" in ctest, since the wait
is the real one."""

from __future__ import annotations

from desktop import wait_until
from test_update import FAILED, TITLE, UPDATE, facility_lines, outcome_lines, request_url


def test_endpoint_that_stalls_after_its_headers_fails_the_check(desktop, shell, user, portal, sandbox) -> None:
    app = sandbox["app_host"]
    portal.route(UPDATE, host=app, action="stall-body", headers={"Content-Type": "application/json"})
    run = shell.start()
    desktop.wait_for_window(TITLE)
    assert portal.wait_for_requests(UPDATE, 1, timeout=60, host=app), "no update request"

    level, text = wait_until("the check's failure line", lambda: next(iter(outcome_lines(user)), None), 240)
    assert level == "WARN" and text.startswith(FAILED + "error reading the response body: "), text
    assert "too slow" in text, text
    assert len(outcome_lines(user)) == 1
    assert facility_lines(user) == [("DEBUG", "checking for updates " + request_url(app))], FACILITY
    assert run.alive(), "the shell ended"
