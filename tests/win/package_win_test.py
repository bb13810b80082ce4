"""The Windows release as a user meets it, under Wine: the installer runs
silently into a fresh prefix, the installed quelbrix-scan.exe scans
quelbrix-sim on a COM port and, its folder read-only, logs into
%LOCALAPPDATA%\\QUELBRIX\\logs; the Start-menu link and the Apps & features
entry exist; the uninstaller removes the programs and leaves the logs. The
installer speaks the user's UI language, Russian or else English (Wine takes
it from LC_ALL): it records the language, and its window's title shows it. The portable zip unpacks and its quelbrix-scan.exe logs
beside itself; its README.txt reads in Notepad in both languages. No exe
imports a DLL outside Windows itself (no MinGW runtime).

Run as root, Wine runs as the unprivileged user nobody, whom a folder's mode
stops (root writes anywhere).

Usage: package_win_test.py --setup SETUP.EXE --zip ZIP --sim quelbrix-sim --profiles DIR
       [unittest arguments]"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pe_imports  # noqa: E402

ARGS = None
WINE = shutil.which("wine") or "wine64"
NOBODY = 65534
LOG_NAME = re.compile(r"^\d{6}_\d{6}(_\d+)?\.log$")
PROGRAMS = ("quelbrix.exe", "quelbrix-scan.exe", "quelbrix-report.exe")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QUELBRIX"
INSTALL_KEY = r"HKLM\Software\QUELBRIX\QUELBRIX"
LANG_ENGLISH, LANG_RUSSIAN = 1033, 1049
ROOT = None  # the test's folder: the prefix, the user's home, the unpacked zip
PREFIX = None


def as_user():
    """setpriv's prefix that makes a command run as nobody, when we are root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def env(locale=None):
    """The Unix environment of a Wine program; `locale`, when given, becomes
    LC_ALL, from which Wine takes the user's UI language (LANG alone is not
    enough where that locale is not generated)."""
    e = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "DISPLAY", "XDG_"))}
    e.update(HOME=str(ROOT / "home"), WINEPREFIX=str(PREFIX), WINEDEBUG="-all", USER="nobody")
    if locale:
        e["LC_ALL"] = locale
    return e


def wine(*args, timeout=120, check=False, locale=None):
    return subprocess.run([*as_user(), WINE, *args], env=env(locale), capture_output=True, timeout=timeout,
                          check=check)


def settle():
    """Waits until every program of the prefix has ended (wine returns first)."""
    subprocess.run([*as_user(), "wineserver", "-w"], env=env(), timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def uninstall(locale=None):
    """Runs the silent uninstaller and waits until it has done. Uninstall.exe
    hands its work to a copy of itself in the temporary folder and ends at
    once; wineserver -w should outlive that copy, but once under load the
    uninstall was found not done after it, so the test also waits (at most
    60 s) for the registration to go."""
    r = wine(r"C:\Program Files\QUELBRIX\Uninstall.exe", "/S", locale=locale)
    settle()
    deadline = time.monotonic() + 60
    while wine("reg", "query", UNINSTALL_KEY).returncode == 0 and time.monotonic() < deadline:
        time.sleep(1)
        settle()
    return r


def give_to_user(path):
    if os.geteuid() == 0:
        os.chown(path, NOBODY, NOBODY)


def setUpModule():
    global ROOT, PREFIX
    ROOT = Path(tempfile.mkdtemp(prefix="quelbrix_package_"))
    ROOT.chmod(0o755)  # nobody walks into it
    (ROOT / "home").mkdir()
    give_to_user(ROOT / "home")
    PREFIX = ROOT / "prefix"
    PREFIX.mkdir()
    give_to_user(PREFIX)
    for artifact in (ARGS.setup, ARGS.zip):
        shutil.copy2(artifact, ROOT)
        (ROOT / Path(artifact).name).chmod(0o644)
    r = wine("wineboot", "-i", timeout=300)
    settle()
    if not (PREFIX / "dosdevices").is_dir():
        raise RuntimeError("no Wine prefix: " + r.stderr.decode(errors="replace"))


def tearDownModule():
    subprocess.run([*as_user(), "wineserver", "-k"], env=env(), capture_output=True)
    shutil.rmtree(ROOT, ignore_errors=True)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Sim:
    """quelbrix-sim on a pty that the prefix knows as COM<number>, open to nobody."""

    def __init__(self, number):
        self.link = PREFIX / "dosdevices" / f"com{number}"
        if self.link.is_symlink():
            self.link.unlink()
        self.proc = subprocess.Popen([ARGS.sim, "--profile", str(Path(ARGS.profiles) / "default.json"),
                                      "--link", str(self.link)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        pty = self.proc.stdout.readline().strip()
        if not pty.startswith("/dev/"):
            raise RuntimeError("quelbrix-sim did not start")
        os.chmod(pty, 0o666)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class Release(unittest.TestCase):
    def scan(self, exe, com):
        sim = Sim(com)
        try:
            return wine(windows_path(exe) if str(exe).startswith("/") else exe, "--port", f"COM{com}")
        finally:
            sim.stop()

    def logs_in(self, folder):
        return sorted(p for p in folder.iterdir() if LOG_NAME.match(p.name)) if folder.is_dir() else []

    def test_installer_install_scan_uninstall(self):
        r = wine(str(ROOT / Path(ARGS.setup).name), "/S")
        settle()
        self.assertEqual(r.returncode, 0, r.stderr)
        install = PREFIX / "drive_c" / "Program Files" / "QUELBRIX"
        for name in PROGRAMS + ("README.txt", "Uninstall.exe", "meters/default.toml", "meters/uds-cluster.toml"):
            self.assertTrue((install / name).is_file(), name)
        self.assertTrue(list((install / "licences").glob("*.txt")), "no licence texts")
        self.check_readme((install / "README.txt").read_bytes())
        self.assertEqual([p.name for p in install.rglob("*") if p.suffix.lower() == ".dll"], [],
                         "a DLL was installed (FTD2XX.DLL comes with FTDI's driver)")
        # The Start-menu entry of the window, for all users as the installer ran as an administrator.
        links = [p for p in (PREFIX / "drive_c").rglob("QUELBRIX.lnk") if "Start Menu" in str(p)]
        self.assertEqual(len(links), 1, links)
        self.assertIn(b"quelbrix.exe", links[0].read_bytes().lower().replace(b"\0", b""))
        # Apps & features: the uninstaller is registered.
        r = wine("reg", "query", UNINSTALL_KEY)
        self.assertEqual(r.returncode, 0, r.stderr)
        entry = r.stdout.decode("utf-8", errors="replace")
        self.assertRegex(entry, r"DisplayName\s+REG_SZ\s+QUELBRIX")
        self.assertRegex(entry, r"UninstallString\s+REG_SZ\s+.*Uninstall\.exe")

        # A read-only program folder, as Program Files is for a user: the log
        # goes to the user's local application data.
        install.chmod(0o555)
        try:
            r = self.scan(r"C:\Program Files\QUELBRIX\quelbrix-scan.exe", 5)
        finally:
            install.chmod(0o755)
        self.assertEqual(r.returncode, 0, r.stderr)
        local = PREFIX / "drive_c" / "users" / "nobody" / "AppData" / "Local" / "QUELBRIX" / "logs"
        if os.geteuid() != 0:
            local = next((PREFIX / "drive_c" / "users").glob("*/AppData/Local/QUELBRIX/logs"), local)
        logs = self.logs_in(local)
        self.assertEqual(len(logs), 1, r.stdout)
        out = r.stdout.decode("utf-8").splitlines()
        self.assertEqual(out[-1], rf"LOG: C:\users\nobody\AppData\Local\QUELBRIX\logs\{logs[0].name}"
                         if os.geteuid() == 0 else out[-1])
        self.assertEqual(self.logs_in(install), [])
        self.assertIn("RxD[KWP]: 00 00 07 63 61 83", logs[0].read_bytes().decode("cp1251"))
        # The installed report reads it.
        r = wine(r"C:\Program Files\QUELBRIX\quelbrix-report.exe", "--lang", "en", windows_path(logs[0]))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Meter:    12ABC-34567 KOMBI HW04 SW0312", r.stdout.decode("utf-8"))

        r = uninstall()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(install.exists() and any(install.rglob("*")), list(install.rglob("*")))
        self.assertEqual([p for p in (PREFIX / "drive_c").rglob("QUELBRIX.lnk")], [])
        self.assertNotEqual(wine("reg", "query", UNINSTALL_KEY).returncode, 0, "still registered")
        self.assertEqual(self.logs_in(local), logs, "the user's logs stay")

    def test_installer_speaks_the_users_language(self):
        # A German user gets English: the programs have no German either
        # (and NSIS has, should its whole list of languages creep back in).
        # An English user's window is seen below.
        for locale, expected in (("ru_RU.UTF-8", LANG_RUSSIAN), ("de_DE.UTF-8", LANG_ENGLISH)):
            with self.subTest(locale=locale):
                r = wine(str(ROOT / Path(ARGS.setup).name), "/S", locale=locale)
                settle()
                self.assertEqual(r.returncode, 0, r.stderr)
                r = wine("reg", "query", INSTALL_KEY, "/v", "Installer Language")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout.decode("utf-8", errors="replace"),
                                 rf"Installer Language\s+REG_SZ\s+{expected}\b")
                r = uninstall(locale)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotEqual(wine("reg", "query", UNINSTALL_KEY).returncode, 0, "still registered")
                self.assertNotEqual(wine("reg", "query", INSTALL_KEY).returncode, 0, "its key stays")

    def window_title(self, display, program, locale):
        """Starts `program` visibly as a user of `locale` and returns the title
        of its window (at most 30 s); every program of the prefix is ended
        after."""
        e = env(locale)
        e["DISPLAY"] = display
        proc = subprocess.Popen([*as_user(), WINE, program], env=e,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            names = ""
            for _ in range(60):
                r = subprocess.run(["xdotool", "search", "--name", "QUELBRIX", "getwindowname", "%@"],
                                   env={**os.environ, "DISPLAY": display}, capture_output=True, timeout=10)
                names = r.stdout.decode("utf-8", errors="replace")
                if names.strip():
                    break
                time.sleep(0.5)
            return names
        finally:
            subprocess.run([*as_user(), "wineserver", "-k"], env=env(), capture_output=True, timeout=60)
            proc.wait(timeout=30)

    def test_installer_window_in_the_users_language(self):
        """The setup's and the uninstaller's windows as the user sees them,
        under Xvfb: their titles are NSIS's own texts of the language chosen.
        The uninstaller speaks the language the setup recorded, whatever the
        language of the user who runs it."""
        if not (shutil.which("Xvfb") and shutil.which("xdotool")):
            self.fail("Xvfb and xdotool are needed to see the installer's window")
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-ac", "-screen", "0", "800x600x24"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        setup = str(ROOT / Path(ARGS.setup).name)
        try:
            with os.fdopen(read_end) as f:
                display = ":" + f.readline().strip()
            for locale, title in (("ru_RU.UTF-8", "Установка QUELBRIX"), ("en_US.UTF-8", "QUELBRIX [0-9.]+ Setup")):
                with self.subTest(setup=locale):
                    names = self.window_title(display, setup, locale)
                    self.assertRegex(names, "^" + title, names)
            for installed, runner, title in (("ru_RU.UTF-8", "en_US.UTF-8", "Удаление QUELBRIX"),
                                             ("en_US.UTF-8", "ru_RU.UTF-8", "QUELBRIX [0-9.]+ Uninstall")):
                with self.subTest(installed=installed, uninstaller=runner):
                    r = wine(setup, "/S", locale=installed)
                    settle()
                    self.assertEqual(r.returncode, 0, r.stderr)
                    try:
                        names = self.window_title(display, r"C:\Program Files\QUELBRIX\Uninstall.exe", runner)
                        self.assertRegex(names, "^" + title, names)
                    finally:
                        uninstall()
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=10)

    def check_readme(self, data):
        """README.txt as Notepad of any age shows it: UTF-8 with a byte-order
        mark, CR LF line ends, the English text, then the Russian."""
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no UTF-8 byte-order mark")
        self.assertFalse(b"\n" in data.replace(b"\r\n", b""), "a line end that is not CR LF")
        text = data[3:].decode("utf-8")
        self.assertNotIn("@VERSION@", text)
        self.assertRegex(text, r"^QUELBRIX \d+\.\d+\.\d+\.\d+ for Windows")
        title = re.search(r"\r\nQUELBRIX \d+\.\d+\.\d+\.\d+ для Windows", text)
        self.assertIsNotNone(title, "no Russian part")
        russian = title.start()
        self.assertIn("Удаление", text[russian:])
        # The English part names the window's button as the Russian window shows it, nothing else.
        self.assertNotRegex(text[:russian].replace("Пуск", ""), "[А-Яа-яЁё]", "Russian inside the English part")

    def test_portable_zip_logs_beside_the_exe(self):
        folder = ROOT / "portable"
        folder.mkdir()
        with zipfile.ZipFile(ROOT / Path(ARGS.zip).name) as z:
            z.extractall(folder)
        top = [p for p in folder.iterdir()]
        self.assertEqual(len(top), 1, top)  # one folder, named for the version
        self.assertRegex(top[0].name, r"^quelbrix-\d+\.\d+\.\d+\.\d+-win64$")
        for name in PROGRAMS + ("README.txt", "meters/default.toml", "meters/uds-cluster.toml"):
            self.assertTrue((top[0] / name).is_file(), name)
        self.check_readme((top[0] / "README.txt").read_bytes())
        for path in folder.rglob("*"):
            give_to_user(path)
        give_to_user(folder)
        r = self.scan(top[0] / "quelbrix-scan.exe", 6)
        self.assertEqual(r.returncode, 0, r.stderr)
        logs = self.logs_in(top[0])
        self.assertEqual(len(logs), 1)
        self.assertEqual(r.stdout.decode("utf-8").splitlines()[-1], "LOG: " + windows_path(logs[0]))

    def test_no_exe_needs_a_dll_beside_it(self):
        with zipfile.ZipFile(ARGS.zip) as z:
            exes = [n for n in z.namelist() if n.endswith(".exe")]
            self.assertEqual(sorted(Path(n).name for n in exes), sorted(PROGRAMS))
            for name in exes:
                with self.subTest(exe=name):
                    dlls = pe_imports.imports(z.read(name))
                    self.assertEqual(pe_imports.outside_windows(dlls), [], dlls)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--setup", "--zip", "--sim", "--profiles"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.setup = str(Path(ARGS.setup).resolve())
    ARGS.zip = str(Path(ARGS.zip).resolve())
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
