"""quelbrix-scan.exe for real under Wine: its output and exit statuses against
quelbrix-sim on a COM port of the prefix (dosdevices/comN -> the simulator's
pseudo-terminal), found through the stand-in FTD2XX.DLL beside the exe or
named with --port; the slcan and ELM327 adapters named with --adapter
and --port; the fault profiles the Linux runner's tests use; Ctrl-C.

Usage: scan_cli_win_test.py --exe quelbrix-scan.exe --dll FTD2XX.DLL --sim quelbrix-sim
       --profiles DIR [unittest arguments]
WINEPREFIX must name an initialised prefix (wineboot -i)."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "gui"))
import simtools  # noqa: E402

ARGS = None
WINE = shutil.which("wine") or "wine64"
LOG_NAME = re.compile(r"^\d{6}_\d{6}(_\d+)?\.log$")


def windows_path(path):
    """The path as a Windows program names it: Wine's Z: drive is /."""
    return "Z:" + str(path).replace("/", "\\")


def wine_env(extra=None):
    # Wine takes the user's UI language from LC_ALL: a Russian user's, unless
    # a test asks for another.
    env = dict(os.environ, WINEDEBUG="-all", LC_ALL="ru_RU.UTF-8")
    env.pop("DISPLAY", None)  # a console program needs none
    env.update(extra or {})
    return env


class WinScanCase(unittest.TestCase):
    """A copy of quelbrix-scan.exe in its own folder, where its logs go by default."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quelbrix_winscan_"))
        self.app = self.dir / "app"
        self.app.mkdir()
        self.exe = self.app / "quelbrix-scan.exe"
        shutil.copy2(ARGS.exe, self.exe)
        self.logs = self.dir / "logs"
        self.logs.mkdir()
        self.sim = None
        self.link = None

    def tearDown(self):
        self.stop_sim()
        if self.link is not None and self.link.is_symlink():
            self.link.unlink()
        shutil.rmtree(self.dir, ignore_errors=True)

    def stop_sim(self):
        if self.sim is not None:
            self.sim.terminate()
            self.sim.wait(timeout=10)
            self.sim.stdout.close()
            self.sim = None

    def with_dll(self):
        shutil.copy2(ARGS.dll, self.app / "FTD2XX.DLL")

    def start_sim(self, com_number, profile="default.json", reply_delay_ms=None, adapter=None):
        """The simulator on a pty that the prefix knows as COM<com_number>,
        playing our adapter or the one named (slcan, elm327)."""
        self.link = Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"com{com_number}"
        if self.link.is_symlink() or self.link.exists():
            self.link.unlink()  # a leftover of an earlier run
        path = str(Path(ARGS.profiles) / profile)
        if reply_delay_ms is not None:
            path = simtools.slow_profile(ARGS.profiles, self.dir / "profile.json", reply_delay_ms)
        front = ["--adapter", adapter] if adapter else []
        self.sim = subprocess.Popen([ARGS.sim, *front, "--profile", path, "--link", str(self.link)],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertTrue(self.sim.stdout.readline().startswith("/dev/"), "quelbrix-sim did not start")

    def scan(self, *args, env=None, timeout=90):
        return subprocess.run([WINE, str(self.exe), *args], cwd=self.dir, env=wine_env(env),
                              capture_output=True, timeout=timeout)

    def lines(self, result):
        return result.stdout.decode("utf-8").splitlines()

    def log_files(self, folder):
        return sorted(p for p in folder.iterdir() if LOG_NAME.match(p.name))

    def assert_full_log(self, path, port):
        text = path.read_bytes().decode("cp1251")
        self.assertRegex(text, rf"^\d{{10}}: Open {port} Baud=")
        self.assertIn("RxD[KWP]: 00 00 07 63 61 83", text)
        self.assertIn("TxD[KWP]: 00 00 07 43 10 81", text)
        self.assertRegex(text, rf"\r\n\d{{10}}: Close {port}\r\n$")


class WithoutSimulator(WinScanCase):
    def test_help_documents_every_exit_status(self):
        # In the Russian user's language and in English; what Windows has:
        # COM ports, no /dev and no SocketCAN.
        for args, exit_status in (((), "Код завершения:"), (("--lang", "en"), "Exit status:")):
            r = self.scan(*args, "--help")
            self.assertEqual(r.returncode, 0)
            text = r.stdout.decode("utf-8").replace("\r\n", "\n")
            self.assertIn(exit_status, text)
            for status in range(9):
                self.assertRegex(text, rf"\n  {status}  \S")
            self.assertIn("%LOCALAPPDATA%\\QUELBRIX\\logs", text)
            self.assertIn("FTD2XX.DLL", text)
            self.assertIn("COM4", text)
            self.assertNotIn("/dev", text)
            self.assertNotIn("socketcan", text.lower())

    def test_bad_arguments(self):
        for args in (["--kind", "1"], ["--bogus"], ["--log-dir", windows_path(self.dir / "absent")]):
            r = self.scan(*args)
            self.assertEqual(r.returncode, 2, (args, r.stderr))
            self.assertEqual(r.stdout, b"", args)
        # SocketCAN is Linux's: said so at once, a usage error.
        for args, said in (((), "quelbrix-scan: --adapter socketcan: SocketCAN есть только в Linux\n"
                                "quelbrix-scan: справка: quelbrix-scan --help\n"),
                           (("--lang", "en"), "quelbrix-scan: --adapter socketcan: SocketCAN exists on Linux only\n"
                                              "quelbrix-scan: see quelbrix-scan --help\n")):
            r = self.scan(*args, "--adapter", "socketcan", "--port", "can0")
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stderr.decode("utf-8").replace("\r\n", "\n"), said)

    def test_no_adapter_without_the_dll(self):
        # Every model looked for (no SocketCAN on Windows): the driver's
        # library is said to be our adapter's, not every adapter's.
        for args in ([], ["--find"]):
            r = self.scan(*args)
            self.assertEqual(r.returncode, 3, (args, r.stderr))
            self.assertEqual("QUELBRIX: Адаптер не найден! Искали: FTDI, slcan и ELM327\n"
                             "Для нашего адаптера FTDI: FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)\n",
                             r.stderr.decode("utf-8").replace("\r\n", "\n"))
        # Our adapter alone: today's text.
        r = self.scan("--adapter", "ftdi")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual("QUELBRIX: FTDI чип не найден или занят!\n"
                         "FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)\n",
                         r.stderr.decode("utf-8").replace("\r\n", "\n"))
        # An English user reads why in English.
        r = self.scan("--lang", "en")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("No adapter found! Looked for: FTDI, slcan and ELM327\n"
                      "For our FTDI adapter: FTD2XX.DLL not found: install the FTDI driver (D2XX)",
                      r.stderr.decode("utf-8").replace("\r\n", "\n"))
        self.assertEqual(self.log_files(self.app), [])

    def test_find_names_the_adapter_and_its_port(self):
        self.with_dll()
        r = self.scan("--find", env={"QUELBRIX_FTD2XX_COM_PORT": "9"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.lines(r), ["DEVICE: USB CAN adapter [COM9]",
                                         "* ftdi       USB CAN adapter [COM9]"])
        self.assertEqual(self.log_files(self.app), [])

    def test_missing_port(self):
        r = self.scan("--port", "COM249", "--log-dir", windows_path(self.logs))
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertEqual(self.lines(r)[0], "DEVICE: FTDI [COM249]")


class AgainstSimulator(WinScanCase):
    def test_found_through_the_dll_logs_beside_the_exe(self):
        self.with_dll()
        self.start_sim(5)
        r = self.scan(env={"QUELBRIX_FTD2XX_COM_PORT": "5"})
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.lines(r)
        self.assertEqual(out[:3], ["DEVICE: USB CAN adapter [COM5]", "Статус: Простой", "Ошибки: -/-"])
        self.assertEqual(out[-3:-1], ["METER: XXXXX-12ABC", "CHANGED: first read-out"])
        logs = self.log_files(self.app)
        self.assertEqual(len(logs), 1)
        self.assertEqual(out[-1], "LOG: " + windows_path(logs[0]))
        self.assert_full_log(logs[0], "COM5")

    def test_an_english_windows_gets_english_lines_and_the_same_log(self):
        # An English UI language, no --lang: the human lines in English, the
        # lines scripts read and the log as a Russian user gets them.
        self.with_dll()
        self.start_sim(5)
        r = self.scan(env={"QUELBRIX_FTD2XX_COM_PORT": "5", "LC_ALL": "en_US.UTF-8"})
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.lines(r)
        self.assertEqual(out[:3], ["DEVICE: USB CAN adapter [COM5]", "Status: Idle", "Errors: -/-"])
        self.assertIn("Status: Exchange (- ms)", out)
        self.assertEqual(out[-3:-1], ["METER: XXXXX-12ABC", "CHANGED: first read-out"])
        logs = self.log_files(self.app)
        self.assertEqual(len(logs), 1)
        self.assertEqual(out[-1], "LOG: " + windows_path(logs[0]))
        self.assert_full_log(logs[0], "COM5")

    def test_folder_named_outside_the_ansi_code_page(self):
        # Cyrillic and an accented Latin letter: no one ANSI code page has both.
        folder = self.dir / "Журнал André"
        folder.mkdir()
        exe = folder / "quelbrix-scan.exe"
        shutil.copy2(ARGS.exe, exe)
        shutil.copy2(ARGS.dll, folder / "FTD2XX.DLL")
        self.start_sim(15)
        # Wine reads the Unix path in the locale's code set: the system's own
        # locale here (a Russian one that is not generated would not read it).
        r = subprocess.run([WINE, str(exe)], cwd=self.dir, capture_output=True, timeout=90,
                           env=wine_env({"QUELBRIX_FTD2XX_COM_PORT": "15",
                                         "LC_ALL": os.environ.get("LC_ALL", "")}))
        self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", errors="replace"))
        logs = self.log_files(folder)
        self.assertEqual(len(logs), 1)
        self.assertEqual(self.lines(r)[-1], "LOG: " + windows_path(logs[0]))
        self.assert_full_log(logs[0], "COM15")

    def test_port_and_a_windows_log_dir(self):
        self.start_sim(11)  # a two-digit port: \\.\COM11
        for log_dir in (windows_path(self.logs), windows_path(self.logs) + "\\"):
            r = self.scan("--port", "COM11", "--log-dir", log_dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = self.lines(r)
            self.assertEqual(out[0], "DEVICE: FTDI [COM11]")
            logs = self.log_files(self.logs)
            self.assertTrue(logs, "no log in --log-dir")
            self.assertEqual(out[-1], "LOG: " + windows_path(logs[-1]))
            self.assert_full_log(logs[-1], "COM11")
            time.sleep(1.1)  # the next log gets a name of its own
        self.assertEqual(self.log_files(self.app), [])

    def test_fault_profiles(self):
        # (profile, exit status, a line the run prints)
        cases = (("fault-adapter-silent.json", 5, "Ошибки: Device отсутствует/-"),
                 ("fault-meter-silent.json", 0, "Ошибки: ECU не отвечает/-"))
        for number, (profile, status, line) in enumerate(cases, start=6):
            with self.subTest(profile=profile):
                self.start_sim(number, profile)
                r = self.scan("--port", f"COM{number}", "--log-dir", windows_path(self.logs),
                              timeout=150)
                self.assertEqual(r.returncode, status, (self.lines(r), r.stderr))
                self.assertIn(line, self.lines(r))
                self.stop_sim()

    def test_each_adapter_gives_the_same_exchange(self):
        # Our adapter found through the DLL, then the slcan and the ELM327
        # adapters named with --adapter and --port: the same requests and
        # replies, line for line.
        def exchange(path):
            text = path.read_bytes().decode("cp1251")
            return re.findall(r"^\d{10}: ((?:TxD|RxD)\[KWP\]: .*)$", text, re.MULTILINE)

        self.with_dll()
        runs = {}
        for number, adapter in ((12, None), (13, "slcan"), (14, "elm327")):
            with self.subTest(adapter=adapter or "ftdi"):
                for old in self.log_files(self.logs):
                    old.unlink()
                self.start_sim(number, adapter=adapter)
                args = ["--adapter", adapter, "--port", f"COM{number}"] if adapter else []
                r = self.scan(*args, "--log-dir", windows_path(self.logs),
                              env={"QUELBRIX_FTD2XX_COM_PORT": str(number)})
                self.stop_sim()
                self.assertEqual(r.returncode, 0, (self.lines(r), r.stderr))
                self.assertEqual(self.lines(r)[-3:-1], ["METER: XXXXX-12ABC", "CHANGED: first read-out"])
                logs = self.log_files(self.logs)
                self.assertEqual(len(logs), 1)
                self.assert_full_log(logs[0], f"COM{number}")
                runs[adapter or "ftdi"] = exchange(logs[0])
        self.assertGreater(len(runs["ftdi"]), 40)
        self.assertEqual(runs["slcan"], runs["ftdi"])
        self.assertEqual(runs["elm327"], runs["ftdi"])

    def interrupted(self, presses):
        """A scan interrupted `presses` times once its exchange shows."""
        self.start_sim(8, reply_delay_ms=60)
        proc = subprocess.Popen([WINE, str(self.exe), "--port", "COM8", "--log-dir",
                                 windows_path(self.logs)], cwd=self.dir, env=wine_env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = []
        for raw in proc.stdout:
            seen.append(raw.decode("utf-8"))
            if seen[-1].startswith("Статус: Обмен"):
                break
        # For the third press the meter is held silent, so that the wait in
        # progress lasts its whole limit and the stopped pass cannot end
        # between the presses on a loaded machine.
        hold = presses == 3
        if hold:
            self.sim.send_signal(signal.SIGSTOP)
        try:
            for _ in range(presses):
                proc.send_signal(signal.SIGINT)  # Wine hands it to the console's control handler
                time.sleep(0.05)
            rest, err = proc.communicate(timeout=60)
        finally:
            if hold:
                self.sim.send_signal(signal.SIGCONT)
        return proc.returncode, seen + rest.decode("utf-8").splitlines(), err

    def test_ctrl_c(self):
        # Once stops (the wait in progress completes), twice asks the worker
        # to end: the log is saved either way, and the status and the
        # CHANGED: line say the scan was stopped before its end. The third
        # abandons the run at once; the pass, stopped by the first press, may
        # have saved its log by then.
        for presses, status, logged in ((1, 11, True), (2, 11, True), (3, 130, None)):
            with self.subTest(presses=presses):
                for old in self.log_files(self.logs):
                    old.unlink()
                got, out, err = self.interrupted(presses)
                self.assertEqual(got, status, (out, err))
                logs = self.log_files(self.logs)
                if logged is None:
                    self.assertLessEqual(len(logs), 1)
                    continue
                self.assertEqual(len(logs), 1 if logged else 0)
                if logged:
                    self.assertEqual(out[-1], "LOG: " + windows_path(logs[0]))
                    self.assertRegex(out[-2], r"^CHANGED: stopped after \d+ of (36|48)$")
                    self.assertIn("Close COM8", logs[0].read_bytes().decode("cp1251"))
                self.stop_sim()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--dll", "--sim", "--profiles"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not (Path(prefix) / "dosdevices").is_dir():
        sys.exit("WINEPREFIX must name an initialised Wine prefix")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
