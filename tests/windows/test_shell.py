"""The Windows shell under Wine, which has no WebView2 runtime: start-up, its
log file, and the failures a player's machine can give it."""


def log_file(wine):
    return wine.local_app_data() / "com.tarnwick.velquinor" / "logs" / "Velquinor.log"


def test_without_webview2_the_shell_says_so_in_turkish_and_ends_101(wine, windows_build):
    done = wine.run(windows_build / "src" / "velquinor.exe", timeout=120)
    report = done.stderr.decode("utf-8", errors="replace")
    assert done.returncode == 101, report
    assert "Failed to setup app: error encountered during setup hook: " in report
    assert "WebView2" in report and "çalışma ortamı" in report, report

    # The log file was opened where a Windows user's log belongs; a start-up
    # failure writes no line to it (test_window_tray.py reads a running
    # shell's lines).
    assert log_file(wine).is_file()


def test_an_unusable_data_folder_gives_the_report_and_101(wine, windows_build):
    # A file where the shell's data folder belongs.
    folder = wine.local_app_data() / "com.tarnwick.velquinor"
    folder.parent.mkdir(parents=True, exist_ok=True)
    folder.write_text("not a folder")
    done = wine.run(windows_build / "src" / "velquinor.exe", timeout=120)
    report = done.stderr.decode("utf-8", errors="replace")
    assert done.returncode == 101, report
    assert "Velquinor başlatılamadı: " in report, report
    assert "com.tarnwick.velquinor" in report, report
