"""The Debian package as a player's package manager and desktop see it: its
control fields and dependencies, its exact file list, and the desktop entry,
AppStream data and icons it installs."""

from __future__ import annotations

import configparser
import re
import struct
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

APP_ID = "com.tarnwick.velquinor"
SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
EXPECTED_FILES = {
    "usr/bin/velquinor",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in SIZES),
}


def control(deb: Path) -> dict[str, str]:
    out = subprocess.run(["dpkg-deb", "-f", str(deb)], capture_output=True, text=True, check=True).stdout
    fields: dict[str, str] = {}
    key = ""
    for line in out.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def test_control_fields(deb: Path, version: str) -> None:
    f = control(deb)
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    assert (f["Package"], f["Version"], f["Architecture"], f["Section"]) == ("velquinor", version, arch, "games")
    assert re.match(r"^.+ <[^@>\s]+@[^>\s]+>$", f["Maintainer"]), f["Maintainer"]
    assert f["Description"].startswith("Velquinor: web oyunlarımızı native hızında oynatan kabuk\n")
    assert int(f["Installed-Size"]) > 0


def test_dependencies_come_from_the_linked_libraries(deb: Path) -> None:
    depends = [d.strip() for d in control(deb)["Depends"].split(",")]
    names = {re.split(r"[\s(]", d, maxsplit=1)[0] for d in depends}
    # Versioned, as dpkg-shlibdeps writes them from the symbols the binary uses.
    for lib in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsoup-3.0-0", "libcurl4", "libdbusmenu-glib4"):
        assert lib in names, f"{lib} missing from Depends: {depends}"
    assert any(d.startswith("libc6 (>= ") for d in depends), depends
    # Nothing a build needs leaks into what a player installs.
    assert not any(n.endswith("-dev") for n in names), depends


def test_file_list_and_modes(deb: Path) -> None:
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True).stdout
    files = {}
    for line in listing.splitlines():
        mode, _owner, _size, _date, _time, path = line.split(None, 5)
        if not mode.startswith("d"):
            files[path.removeprefix("./")] = mode
    assert set(files) == EXPECTED_FILES
    assert files["usr/bin/velquinor"] == "-rwxr-xr-x"
    assert all(m == "-rw-r--r--" for p, m in files.items() if p != "usr/bin/velquinor")
    owners = {line.split()[1] for line in listing.splitlines()}
    assert owners == {"root/root"}


def test_no_maintainer_scripts(deb: Path, tmp_path: Path) -> None:
    subprocess.run(["dpkg-deb", "-e", str(deb), str(tmp_path / "DEBIAN")], check=True)
    assert sorted(p.name for p in (tmp_path / "DEBIAN").iterdir()) == ["control", "md5sums"]


def test_desktop_entry(unpacked: Path) -> None:
    path = unpacked / f"usr/share/applications/{APP_ID}.desktop"
    res = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
    assert res.returncode == 0 and not res.stdout.strip(), res.stdout + res.stderr
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str  # type: ignore[assignment]
    entry.read(path, encoding="utf-8")
    e = entry["Desktop Entry"]
    assert (e["Name"], e["Exec"], e["Icon"], e["StartupWMClass"], e["StartupNotify"]) == (
        "Velquinor", "velquinor", APP_ID, APP_ID, "true")
    assert e["Comment"] == "Web oyunlarımızı native hızında oynatan kabuk"
    assert "Game" in e["Categories"].split(";")


def test_appstream_metainfo(unpacked: Path, version: str) -> None:
    path = unpacked / f"usr/share/metainfo/{APP_ID}.metainfo.xml"
    res = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", str(path)],
                         capture_output=True, text=True)
    assert res.returncode == 0, res.stdout + res.stderr
    root = ET.parse(path).getroot()
    assert root.findtext("id") == APP_ID
    assert root.find("launchable[@type='desktop-id']").text == f"{APP_ID}.desktop"
    assert root.find("content_rating").get("type") == "oars-1.1"
    assert [r.get("version") for r in root.iter("release")] == [version]
    assert root.findtext("provides/binary") == "velquinor"


def png_size(path: Path) -> tuple[int, int]:
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def pixel(path: Path, x: int, y: int) -> tuple[int, ...]:
    out = subprocess.run(["convert", str(path), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                          f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)],"
                          f"%[fx:int(255*p{{{x},{y}}}.a)]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split(","))


@pytest.mark.parametrize("size", SIZES)
def test_icon_sizes_show_the_emblem(unpacked: Path, size: int) -> None:
    path = unpacked / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
    assert png_size(path) == (size, size)
    # The violet tile with rounded, transparent corners.
    r, g, b, a = pixel(path, size // 10, size // 2)
    assert (abs(r - 0x5D) < 24, g < 24, b > 230, a > 230) == (True, True, True, True), (r, g, b, a)
    assert pixel(path, 0, 0)[3] < 128


def test_scalable_icon_is_the_emblem(unpacked: Path) -> None:
    root = ET.parse(unpacked / f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg").getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    fills = {e.get("fill") for e in root.iter()}
    assert {"#5d00ff", "#ffffff"} <= fills
