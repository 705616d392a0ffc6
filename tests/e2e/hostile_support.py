"""Hostile page scripts, shared by the hostile-page tests and the soak run:
each is the body of an async function that a portal page runs (see `later`).
They report to the portal's /report (see `reports`)."""

from __future__ import annotations

import json
from urllib.parse import parse_qs, urlsplit

REPORT_JS = """
const report = (what, data) => fetch("/report?what=" + what,
  {method: "POST", cache: "no-store", body: JSON.stringify(data === undefined ? null : data)});
"""

# The invocation key, read the way any page script can: a capture listener on
# the document sees the detail of the page's own calls.
STEAL_KEY = """
const stealKey = () => new Promise((resolve) => {
  const seen = (e) => {
    document.removeEventListener("velquinor:call", seen, true);
    resolve(JSON.parse(e.detail.slice(0, e.detail.indexOf("\\n"))).key);
  };
  document.addEventListener("velquinor:call", seen, true);
  window.velquinorBridge.invoke("plugin:app|name").catch(() => {});
});
const send = (detail) => document.dispatchEvent(new CustomEvent("velquinor:call", {detail}));
// How long a trivial call takes to settle now, and with what.
const probe = async () => {
  const t = performance.now();
  let outcome;
  try { outcome = {ok: await window.velquinorBridge.invoke("plugin:app|name")}; }
  catch (error) { outcome = {error}; }
  return {outcome, ms: performance.now() - t};
};
"""


def later(js: str, ms: int = 1500) -> str:
    """A page script that runs `js` (which may await) once the page has settled."""
    return f"<script>{REPORT_JS}{STEAL_KEY}setTimeout(async () => {{ {js} }}, {ms});</script>"


def reports(portal, what: str) -> list[object]:
    """What the page reported under `what`, oldest first."""
    return [json.loads(r.body or b"null") for r in portal.requests("/report")
            if parse_qs(urlsplit(r.path).query).get("what", [""])[0] == what]


# Messages nested far too deep, in the frame and in the arguments, and one
# without the line feed between them (a message of the old shape).
DEEP_CALLS = """
const key = JSON.stringify(await stealKey());
const deep = (n) => "[".repeat(n) + "]".repeat(n);
send('{"id":1,"key":' + key + ',"cmd":' + deep(200000) + '}\\n{}');
send('{"id":2,"key":' + key + ',"cmd":' + deep(30000) + '}\\n{}');
send('{"id":3,"key":' + key + ',"cmd":"plugin:app|name"}\\n' + deep(200000));
send('{"id":4,"key":' + key + ',"cmd":' + deep(200000) + ',"args":{}}');
"""

# A 400 MiB message, four 14 MiB ones of unclosed brackets, and 240 calls
# with 1 MiB of arguments each; leaves `during` (a trivial call made while the
# pile waits) and `settled` (the pile's outcomes).
LARGE_CALLS = """
const key = JSON.stringify(await stealKey());
send("[".repeat(400 * 1024 * 1024));
for (let i = 0; i < 4; i++) send('{"id":' + (10 + i) + ',"key":' + key + ',"cmd":"x"}\\n' + "[".repeat(14 << 20));
const big = new Array(1 << 19).fill(0);
const pile = Array.from({length: 240}, () => window.velquinorBridge.invoke("plugin:app|name", {big}).catch((e) => e));
const during = await probe();
const settled = await Promise.all(pile);
"""

# One off-site address of 8 MiB.
EIGHT_MIB_NAVIGATION = """
location.href = "https://other.example.test/eight?" + "y".repeat(8 << 20);
"""


def overlong_navigations(count: int) -> str:
    """`count` off-site addresses with 4 MiB of query, one every 100 ms, no
    click; the function's promise settles after the last. A navigation the
    engine has not started yet when the next comes is replaced by it, as any
    browser does, so on a busy machine fewer than `count` reach the shell."""
    return f"""
const q = "q=" + "x".repeat(4 << 20);
await new Promise((done) => {{
  let n = 0;
  const next = () => {{
    if (++n > {count}) {{ done(); return; }}
    location.href = "https://other.example.test/long-" + n + "?" + q;
    setTimeout(next, 100);
  }};
  setTimeout(next, 100);
}});
"""
