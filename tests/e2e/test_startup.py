"""Start-up as a user and an operator see it: the window, the log file, the
start-up failures and the log file's rotation across restarts."""

from __future__ import annotations

import datetime as dt
import os
import stat
import subprocess
import time
from collections import Counter
from pathlib import Path

import pytest

from conftest import LOG_LINE, OWN_TARGET, Shell, User
from desktop import is_black, is_purple, wait_until

TITLE = "Velquinor"
LIMIT = 40000
FAILED_TO_START = "Velquinor başlatılamadı: "
SETUP_FAILED = "Failed to setup app: error encountered during setup hook: "


def test_normal_start_shows_borderless_full_screen_window_on_the_local_page(desktop, shell) -> None:
    run = shell.start()
    window = desktop.wait_for_window(TITLE)

    props = desktop.properties(window)
    assert props.get("_NET_WM_NAME") == f'"{TITLE}"'
    assert props.get("WM_NAME") == f'"{TITLE}"'
    assert props.get("_NET_WM_PID") == str(run.pid)
    assert "32 x 32" in props.get("_NET_WM_ICON", ""), "the default window icon is 32 x 32"
    # Motif hints: flags carry "decorations" (bit 1) and the decorations field is 0.
    motif = [int(v, 16) for v in props.get("_MOTIF_WM_HINTS", "").replace(" ", "").split(",") if v]
    assert len(motif) >= 3 and motif[0] & 0x2 and motif[2] == 0, props.get("_MOTIF_WM_HINTS")

    wait_until("_NET_WM_STATE_FULLSCREEN",
               lambda: "_NET_WM_STATE_FULLSCREEN" in desktop.properties(window).get("_NET_WM_STATE", ""), 20)
    geo = wait_until("the window to cover the screen",
                     lambda: (g := desktop.geometry(window)) == type(g)(0, 0, desktop.width, desktop.height) and g,
                     20)
    assert (geo.width, geo.height) == (desktop.width, desktop.height)

    # The local page: black, with the purple emblem tile in the middle of the screen.
    def local_page(shot) -> bool:
        if shot.share(is_black) < 0.9:
            return False
        tiles = [b for b in shot.bands(is_purple) if b[1] - b[0] >= 30]
        return any(abs((t + b) / 2 - desktop.height / 2) < 200 and abs((l + r) / 2 - desktop.width / 2) < 100
                   for t, b, l, r in tiles)

    desktop.wait_for_screen("the black local page with the purple tile", local_page, timeout=30).save("local-page")
    assert run.alive()


def test_log_file_has_formatted_lines_from_the_platform_components(desktop, shell, user: User) -> None:
    # A time zone far from UTC shows whether the times are written in UTC.
    run = shell.start(env={"TZ": "Etc/GMT-9"})
    desktop.wait_for_window(TITLE)
    log = user.log
    wait_until("a record of a platform component in the log file",
               lambda: any(m.group(3) != OWN_TARGET for m in log.records()), 30)
    started = dt.datetime.now(dt.timezone.utc)

    lines = log.lines()
    bad = [ln for ln in lines if not LOG_LINE.match(ln)]
    assert not bad, f"lines not in the log format: {bad[:5]}"
    for m in log.records()[:20]:
        written = dt.datetime.strptime(f"{m.group(1)} {m.group(2)}", "%Y-%m-%d %H:%M:%S").replace(
            tzinfo=dt.timezone.utc)
        assert abs((written - started).total_seconds()) < 120, f"not a UTC time: {m.group(0)}"

    assert stat.S_IMODE(log.path.stat().st_mode) == 0o600
    assert stat.S_IMODE(log.path.parent.stat().st_mode) == 0o700
    assert stat.S_IMODE(user.data_dir.stat().st_mode) == 0o700

    # The console gets the same lines.
    out = wait_until("log lines on standard output", lambda: run.stdout.split("\n")[:-1], 10)
    assert all(LOG_LINE.match(ln) for ln in out), out[:5]


def _file_in_place_of_the_data_folder(user: User, _mounts: list[Path]) -> None:
    user.data.mkdir(parents=True)
    user.data_dir.write_text("not a folder\n")


def _read_only_data_folder(user: User, mounts: list[Path]) -> None:
    # A read-only bind mount holds for root too (file modes do not).
    user.data.mkdir(parents=True)
    subprocess.run(["mount", "--bind", str(user.data), str(user.data)], check=True)
    mounts.append(user.data)
    subprocess.run(["mount", "-o", "remount,bind,ro", str(user.data)], check=True)


def _file_in_place_of_the_cache_folder(user: User, _mounts: list[Path]) -> None:
    user.cache.mkdir(parents=True)
    (user.cache / "com.tarnwick.velquinor").write_text("not a folder\n")


FAILURES = [
    # (case, prepare the user's folders, variables to unset, report prefix)
    ("data folder is a file", _file_in_place_of_the_data_folder, (), FAILED_TO_START),
    ("data folder is read-only", _read_only_data_folder, (), FAILED_TO_START),
    ("no display", None, ("DISPLAY",), FAILED_TO_START),
    ("cache folder is a file", _file_in_place_of_the_cache_folder, (), SETUP_FAILED),
]


@pytest.mark.parametrize("case,prepare,unset,report", FAILURES, ids=[f[0] for f in FAILURES])
def test_start_up_failure_ends_with_101_and_a_report(desktop, shell, user: User, case, prepare, unset,
                                                     report) -> None:
    mounts: list[Path] = []
    try:
        if prepare:
            prepare(user, mounts)
        run = shell.start(unset=unset)
        windows_seen: list[str] = []
        deadline = time.monotonic() + 60
        while run.alive() and time.monotonic() < deadline:
            windows_seen += desktop.find_windows(TITLE)
            time.sleep(0.1)
        status = run.wait(timeout=5)

        assert status == 101, run.stderr
        assert windows_seen == []
        lines = run.stderr.splitlines()
        reports = [ln for ln in lines if ln.startswith(report)]
        assert len(reports) == 1 and len(reports[0]) > len(report), run.stderr
        if report == FAILED_TO_START:
            assert not user.log.lines(), "a start-up failure writes no log line"
    finally:
        for m in reversed(mounts):
            subprocess.run(["umount", str(m)], check=False)


def test_navigation_rules_that_cannot_be_compiled_fail_the_start(desktop, shell, user: User) -> None:
    # The engine keeps the compiled rules in the cache folder: with a file in
    # the way of their folder they can be neither loaded nor compiled, and a
    # window that could not keep to the portal must not stay.
    store = user.cache / "com.tarnwick.velquinor" / "navigation-rules"
    store.parent.mkdir(parents=True, mode=0o700)
    store.write_text("not a folder\n")
    run = shell.start()
    status = run.wait(timeout=60)
    assert status == 101, run.stderr
    reports = [ln for ln in run.stderr.splitlines() if ln.startswith(SETUP_FAILED)]
    assert len(reports) == 1 and "navigation rules" in reports[0], run.stderr


def _prefill(path: Path, size: int, marker: str) -> bytes:
    """Lines of an earlier run, exactly `size` bytes."""
    head = f"[2000-01-01][00:00:00][{marker}][INFO] "
    line = (head + "x" * (99 - len(head)) + "\n").encode()
    count, rest = divmod(size, len(line))
    body = line * count + (b"x" * (rest - 1) + b"\n" if rest else b"")
    path.parent.mkdir(parents=True, mode=0o700, exist_ok=True)
    path.write_bytes(body)
    os.chmod(path, 0o600)
    return body


def _start_and_wait_for_new_lines(desktop, shell, user: User, marker: str):
    run = shell.start()
    desktop.wait_for_window(TITLE)
    wait_until("a line of this run in the log file",
               lambda: any(m.group(3) != marker for m in user.log.records()), 30)
    return run


ROTATION = [
    # (pre-filled bytes, the old lines are still at the top of the file)
    (LIMIT + 5000, False),
    (LIMIT, False),          # at the limit: deleted before anything is written
    (LIMIT - 1, False),      # under it, but the first line does not fit: a fresh file
    (4000, True),            # room left: appended to
]


@pytest.mark.parametrize("size,kept", ROTATION, ids=[f"{s}-bytes" for s, _ in ROTATION])
def test_log_rotation_at_start(desktop, shell, user: User, size: int, kept: bool) -> None:
    marker = "earlier-run"
    old = _prefill(user.log.path, size, marker)
    run = _start_and_wait_for_new_lines(desktop, shell, user, marker)
    data = user.log.path.read_bytes()
    run.stop()

    assert data.startswith(old) is kept
    if not kept:
        assert marker.encode() not in data
    assert len(data) <= LIMIT or data.count(b"\n") == 1


def test_log_file_carries_on_across_restarts_and_never_passes_the_limit(desktop, shell, user: User) -> None:
    first = shell.start()
    desktop.wait_for_window(TITLE)
    user.log.wait_for(r"\] ", timeout=30)
    first.stop()
    wait_until("the first window to go", lambda: not desktop.find_windows(TITLE), 20)
    after_first = user.log.path.read_bytes()

    second = shell.start()
    desktop.wait_for_window(TITLE)
    sizes = []
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline:
        sizes.append(user.log.path.stat().st_size)
        time.sleep(0.05)
    second.stop()
    data = user.log.path.read_bytes()
    console = second.out_path.read_bytes()

    # Sizes in bytes, as the limit counts them.
    assert max(sizes) <= LIMIT or data.count(b"\n") == 1, "the file passed the size limit"
    # The console has every line the second run wrote. The two outputs take
    # their own locks, so lines of different threads may stand in another order
    # in each: compare them as sets of lines, never by position.
    written = Counter(after_first.split(b"\n")[:-1] + console.split(b"\n")[:-1])
    kept = Counter(data.split(b"\n")[:-1])
    if len(after_first) + len(console) <= LIMIT:
        assert data.startswith(after_first), "the second run appends to the first run's file"
        assert kept == written
    else:
        assert len(data) <= LIMIT or data.count(b"\n") == 1
        assert not kept - written, "the file holds only lines the two runs wrote"
        assert not data.startswith(after_first), "a rotation started the file afresh"


def test_without_a_runtime_folder_the_web_sandbox_is_left_out_and_the_game_still_comes(desktop, shell, portal,
                                                                                        sandbox, user: User) -> None:
    # The engine's sandbox proxies the desktop's buses from the runtime folder;
    # without one it would end the whole shell at the first page load.
    run = shell.start(unset=("XDG_RUNTIME_DIR",))
    portal.wait_for_requests("/play", 1, timeout=60, host=sandbox["app_host"])
    warnings = [m.group(5) for m in user.log.records()
                if m.group(4) == "WARN" and m.group(5).startswith("web process sandbox unavailable")]
    assert warnings == ["web process sandbox unavailable, starting without it: "
                        "XDG_RUNTIME_DIR does not name a usable folder"]
    assert run.alive()


NO_GPU_LINE = "no GPU device found: pages are drawn with the CPU, without GL"
# What the CPU drawing path hands the engine's processes.
CPU_PATH = {"GDK_GL": "disable", "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "WEBKIT_WEB_RENDER_DEVICE_FILE": "/dev/null"}

# Starts the shell in a mount namespace of its own whose /dev is a fixture:
# the usual nodes bound from the real one, and under dri/ whatever the test
# asks for ($1: a space-separated list of names, made as empty files).
FIXTURE_DEV = """#!/bin/sh
set -eu
exec unshare --mount --propagation private -- /bin/sh -eu -c '
dev=$(mktemp -d)
mount -t tmpfs -o mode=755 fixture-dev "$dev"
for n in null zero full random urandom tty ptmx; do
  [ -e "/dev/$n" ] || continue
  touch "$dev/$n"; mount --bind "/dev/$n" "$dev/$n"
done
for d in shm pts mqueue; do
  [ -d "/dev/$d" ] || continue
  mkdir "$dev/$d"; mount --rbind "/dev/$d" "$dev/$d"
done
ln -s /proc/self/fd "$dev/fd"
mkdir "$dev/dri"
for n in $1; do touch "$dev/dri/$n"; done
mount --rbind "$dev" /dev
exec "$2"
' fixture-dev "$VELQUINOR_FIXTURE_DRI" "$VELQUINOR_FIXTURE_BINARY"
"""


def _descendants(pid: int) -> list[int]:
    parents: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        parents.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def _web_process_environment(shell_pid: int) -> dict[str, str]:
    """The environment the engine's web process started with."""
    def find() -> dict[str, str] | None:
        for pid in _descendants(shell_pid):
            try:
                if b"WebKitWebProcess" not in Path(f"/proc/{pid}/cmdline").read_bytes():
                    continue
                raw = Path(f"/proc/{pid}/environ").read_bytes()
            except OSError:
                continue
            return dict(item.decode(errors="replace").partition("=")[::2] for item in raw.split(b"\0") if item)
        return None
    return wait_until("the web process", find, 30)


@pytest.mark.parametrize("dri,env,cpu_path", [
    ("", {}, True),
    ("renderD128", {}, False),
    ("card0", {}, False),
    # A user's own drawing switch is left as it is.
    ("", {"WEBKIT_FORCE_COMPOSITING_MODE": "1"}, False),
], ids=["no GPU device", "a render node", "a card", "user chose the drawing"])
def test_drawing_path_follows_the_devices_and_the_game_still_comes(desktop, binary, workdir, user: User, portal,
                                                                   sandbox, dri, env, cpu_path) -> None:
    wrapper = workdir / "fixture-dev.sh"
    wrapper.write_text(FIXTURE_DEV)
    wrapper.chmod(0o755)
    shell = Shell(wrapper, desktop, user, workdir)
    try:
        run = shell.start(env={**env, "VELQUINOR_FIXTURE_DRI": dri, "VELQUINOR_FIXTURE_BINARY": str(binary)})
        portal.wait_for_requests("/play", 1, timeout=60, host=sandbox["app_host"])
        web_env = _web_process_environment(run.pid)
        assert run.alive()
    finally:
        shell.stop_all()
    lines = [m.group(5) for m in user.log.records() if m.group(5) == NO_GPU_LINE]
    assert lines == ([NO_GPU_LINE] if cpu_path else [])
    handed = {name: web_env[name] for name in CPU_PATH if name in web_env}
    assert handed == (CPU_PATH if cpu_path else {})
    for name, value in env.items():
        assert web_env.get(name) == value
