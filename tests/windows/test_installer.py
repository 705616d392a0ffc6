"""The NSIS installer under Wine: a silent per-user install, the program
started from where it was installed, and a silent uninstall that leaves
nothing of it behind."""
import glob

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.tarnwick.velquinor"


def test_silent_install_start_and_uninstall(wine, windows_build):
    setups = glob.glob(str(windows_build / "Velquinor-*-setup.exe"))
    assert len(setups) == 1, setups
    done = wine.run(setups[0], "/S", timeout=300)
    assert done.returncode == 0, done.stderr

    program_dir = wine.local_app_data() / "Programs" / "Velquinor"
    program = program_dir / "velquinor.exe"
    assert program.is_file()
    assert (program_dir / "uninstall.exe").is_file()
    key = wine.reg_query(UNINSTALL_KEY, "UninstallString")
    assert key.returncode == 0, key.stderr
    assert b"uninstall.exe" in key.stdout
    shortcuts = wine.unix_path(wine.windows_variable("APPDATA")) / "Microsoft" / "Windows" / "Start Menu" / "Programs"
    assert (shortcuts / "Velquinor.lnk").is_file()

    # The installed program starts, and without a WebView2 runtime it says so.
    started = wine.run(program, timeout=120)
    assert started.returncode == 101, started.stderr
    assert "WebView2" in started.stderr.decode("utf-8", errors="replace")

    done = wine.run(program_dir / "uninstall.exe", "/S", timeout=300)
    assert done.returncode == 0, done.stderr
    # The uninstaller copies itself to a temporary folder and goes on from
    # there: wait for every program of the prefix to end.
    wine.stop()
    assert not program.exists()
    assert not (shortcuts / "Velquinor.lnk").exists()
    assert wine.reg_query(UNINSTALL_KEY).returncode != 0
