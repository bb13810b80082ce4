"""quelbrix.exe for real under Wine, on a private Xvfb with openbox, against
quelbrix-sim: the stand-in FTD2XX.DLL beside the exe names the COM port, the
Wine prefix maps that port to the simulator's pseudo-terminal.

Usage: window_e2e_test.py --exe quelbrix.exe --dll FTD2XX.DLL --probe form_probe.exe
       --sim quelbrix-sim --profiles DIR [--artifacts DIR] [unittest arguments]
WINEPREFIX must name an initialised prefix (wineboot -i)."""

import argparse
import getpass
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "gui"))
import simtools  # noqa: E402
import xtest  # noqa: E402

ARGS = None
REPO = Path(__file__).resolve().parents[2]
XVFB = None
WM = None
X = None
SCREEN = (1024, 768)
CLIENT = (320, 206)
WINE = shutil.which("wine") or "wine64"
LOG_NAME = re.compile(r"^\d{6}_\d{6}(_\d+)?\.log$")
LOG_LINE = re.compile(r"^(\d{10}): (.*)$")

# The designer's controls by their place: name, left, top, width, height, first text.
CONTROLS = [
    ("Label5", 8, 10, 55, 16, "DEVICE: "),
    ("Label6", 8, 34, 52, 16, "METER: "),
    ("Button1", 64, 56, 75, 25, "Пуск"),
    ("Button2", 176, 56, 75, 25, "Стоп"),
    ("Label3", 8, 88, 47, 16, "Статус:"),
    ("Label1", 72, 88, 54, 16, "Простой"),
    ("Label4", 8, 104, 55, 16, "Ошибки:"),
    ("Label2", 72, 104, 12, 16, "-/-"),
    ("Label7", 8, 128, 0, 16, ""),
    ("Label8", 88, 128, 0, 16, ""),
    ("Button3", 236, 122, 75, 25, "Отчёт"),
    ("Label9", 8, 156, 30, 16, "Лог:"),
    ("Label10", 72, 156, 0, 16, None),  # the log folder, then the file a pass saved
    ("Button4", 236, 150, 75, 25, "Папка"),
    ("Label11", 200, 88, 0, 16, ""),  # the count beside the phase
    ("Label12", 8, 184, 45, 16, "Щиток:"),
    ("ComboBox1", 72, 178, 239, 25, "Щиток приборов, KWP2000 на 0x743/0x763"),  # the meter definition chosen
]
BUTTON1_CENTRE = (101, 68)
BUTTON3_CENTRE = (273, 134)
BUTTON4_CENTRE = (273, 162)
COMBOBOX1_CENTRE = (150, 190)
PROGRESS = re.compile(r"^(\d+) из (36|48)$")
RUNNING_PHASES = ("Открытие ", "Инициализация K+CAN", "Обмен (- мс)")

WS_MAXIMIZEBOX = 0x00010000
WS_MINIMIZEBOX = 0x00020000
WS_THICKFRAME = 0x00040000
WS_SYSMENU = 0x00080000
WS_CAPTION = 0x00C00000

# The 36 probe requests, service and parameter, in the order they go out.
PROBES = ([(0x10, 0xC0), (0x21, 0x81), (0x21, 0x82), (0x21, 0x83)] +
          [(service, 0x20 * n) for service in (0x21, 0x3B, 0x31, 0x30) for n in range(8)])


def setUpModule():
    global XVFB, WM, X
    XVFB, name = xtest.start_xvfb(120, *SCREEN)
    X = xtest.X11(name)
    # A window manager: title bars to look at, WM_DELETE_WINDOW as a user's close.
    WM = subprocess.Popen(["openbox", "--sm-disable"], env=X.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    wm_check = X.d.intern_atom("_NET_SUPPORTING_WM_CHECK")
    end = time.time() + 10
    while X.d.screen().root.get_full_property(wm_check, 0) is None and time.time() < end:
        time.sleep(0.05)


def tearDownModule():
    # The prefix's wineserver and explorer.exe must not outlive this display.
    subprocess.run(["wineserver", "-k"], env=wine_env(), capture_output=True)
    X.close()
    for proc in (WM, XVFB):
        proc.terminate()
        proc.wait()


def wine_env(extra=None):
    # Wine takes the user's UI language from LC_ALL: a Russian user's, unless
    # a test asks for another.
    env = dict(os.environ, DISPLAY=X.name, WINEDEBUG="-all", LC_ALL="ru_RU.UTF-8")
    env.update(extra or {})
    return env


def set_dpi(dpi):
    """The user's system scale as Wine reads it at each program's start:
    logical pixels per inch, or None for the default (96)."""
    key = r"HKCU\Control Panel\Desktop"
    args = (["add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"] if dpi
            else ["delete", key, "/v", "LogPixels", "/f"])
    subprocess.run([WINE, "reg", *args], env=wine_env(), capture_output=True, timeout=60)


def wait_for(predicate, timeout, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def widest_blank(pixels, width, limit=128):
    """Widest run of columns without ink between the first and the last inked
    column of a strip of pixels: a word space is 3-4 pixels at 13 px."""
    inked = [any(max(pixels[row * width + col]) < limit for row in range(len(pixels) // width))
             for col in range(width)]
    cols = [c for c, ink in enumerate(inked) if ink]
    widest = run = 0
    for ink in inked[cols[0]:cols[-1] + 1] if cols else []:
        run = 0 if ink else run + 1
        widest = max(widest, run)
    return widest


def windows_path(path):
    """A path of this machine as the Wine programs name it (drive Z:)."""
    return "Z:" + str(path).replace("/", "\\")


def probe():
    """The visible QUELBRIX windows as the Windows side sees them."""
    r = subprocess.run([WINE, ARGS.probe], env=wine_env(), capture_output=True, timeout=30)
    return json.loads(r.stdout.decode("utf-8"))


def form(windows):
    """The main window's controls by name, or None when it is not shown."""
    for w in windows:
        if w["class"] == "TForm1":
            by_place = {(c["rect"][0], c["rect"][1]): c for c in w["controls"]}
            controls = {name: by_place.get((left, top)) for name, left, top, *_ in CONTROLS}
            return dict(w, named=controls)
    return None


def end_session(option):
    """What the main window answers to the log-off message `option` names."""
    r = subprocess.run([WINE, ARGS.probe, option], env=wine_env(), capture_output=True, timeout=90)
    answer = json.loads(r.stdout.decode("utf-8"))
    assert answer.get("sent"), answer
    return answer["result"]


def main_form():
    return form(probe())


class WinCase(unittest.TestCase):
    """Runs a copy of quelbrix.exe from its own folder, where its logs go."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quelbrix_win_"))
        self.app = self.dir / "app"
        self.app.mkdir()
        shutil.copy2(ARGS.exe, self.app / "quelbrix.exe")
        self.proc = None
        self.sim = None
        self.link = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.sim is not None:
            self.sim.terminate()
            self.sim.wait(timeout=10)
            self.sim.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def with_dll(self):
        shutil.copy2(ARGS.dll, self.app / "FTD2XX.DLL")

    def start_sim(self, com_number, reply_delay_ms, adapter=None):
        """The simulator on a pty that the prefix knows as COM<com_number>,
        playing our adapter or the one named (slcan, elm327)."""
        self.link = Path(os.environ["WINEPREFIX"]) / "dosdevices" / f"com{com_number}"
        if self.link.is_symlink() or self.link.exists():
            self.link.unlink()  # a leftover of an earlier run
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "profile.json", reply_delay_ms)
        front = ["--adapter", adapter] if adapter else []
        self.sim = subprocess.Popen([ARGS.sim, *front, "--profile", profile, "--link", str(self.link)],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        pty = self.sim.stdout.readline().strip()
        self.assertTrue(pty.startswith("/dev/"), "quelbrix-sim did not start")

    def start(self, env=None, args=()):
        env = dict(env or {}, **getattr(self, "env_extra", {}))
        with open(self.dir / "output.txt", "wb") as output:
            self.proc = subprocess.Popen([WINE, str(self.app / "quelbrix.exe"), *args], cwd=self.dir,
                                         env=wine_env(env), stdout=output,
                                         stderr=subprocess.STDOUT)

    def ended(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def logs(self):
        return sorted(p for p in self.app.iterdir() if LOG_NAME.match(p.name))

    def shot(self, wid, name):
        """The window with its frame, as a person sees it."""
        if not ARGS.artifacts:
            return
        folder = Path(ARGS.artifacts)
        folder.mkdir(parents=True, exist_ok=True)
        x, y, w, h = X.geometry(wid)
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{w + 40}x{h + 60}+{max(x - 20, 0)}+{max(y - 40, 0)}", "+repage",
                        str(folder / name)], env=X.env, check=True)


class Scan(WinCase):
    """An adapter on a COM port the simulator answers on; the meter replies
    slowly enough (40 ms) to watch the scan run."""

    def open_window(self, com_number, reply_delay_ms=40, adapter=None, args=()):
        """Our adapter found through the DLL, or the one named with
        --adapter and --port (no DLL then); `args` after those."""
        if adapter is None:
            self.with_dll()
        self.start_sim(com_number, reply_delay_ms, adapter)
        if adapter is None:
            self.start({"QUELBRIX_FTD2XX_COM_PORT": str(com_number)}, args=args)
        else:
            self.start(args=("--adapter", adapter, "--port", f"COM{com_number}", *args))
        self.wid = X.wait_window("^QUELBRIX v", timeout=60)
        self.assertIsNotNone(self.wid, "the main window did not open")
        # The first tick leaves only Start enabled.
        f = wait_for(lambda: (lambda f: f if f and not f["named"]["Button2"]["enabled"] else None)(
            main_form()), 10)
        self.assertIsNotNone(f, "the first tick did not come")
        return f

    def close_for_the_next_case(self):
        """Closes the window as a user does, then clears its logs and stops
        the simulator: the next case of a loop starts afresh."""
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end after its window closed")
        self.assertEqual(self.proc.returncode, 0)
        for log in self.logs():
            log.unlink()
        self.sim.terminate()
        self.sim.wait(timeout=10)
        self.sim.stdout.close()
        self.sim = None

    def press_start(self):
        X.click(self.wid, *BUTTON1_CENTRE)
        f = wait_for(lambda: (lambda f: f if f and not f["named"]["Button1"]["enabled"] else None)(
            main_form()), 5)
        self.assertIsNotNone(f, "Start stays enabled after the press")
        return f

    def test_start_runs_a_scan(self):
        f = self.open_window(5)
        self.assertEqual(X.title(self.wid), "QUELBRIX v1.0.0.1")
        self.assertEqual(f["title"], "QUELBRIX v1.0.0.1")
        self.check_form_layout(f)
        texts = {name: c["text"] for name, c in f["named"].items()}
        self.assert_folder_shown(texts.pop("Label10"), windows_path(self.app) + "\\")
        self.assertEqual(texts, {"Label5": "DEVICE: USB CAN adapter [COM5]", "Label6": "METER: ",
                                 "Button1": "Пуск", "Button2": "Стоп", "Label3": "Статус:",
                                 "Label1": "Простой", "Label4": "Ошибки:", "Label2": "-/-",
                                 "Label7": "", "Label8": "", "Button3": "Отчёт", "Label9": "Лог:",
                                 "Button4": "Папка", "Label11": "", "Label12": "Щиток:",
                                 "ComboBox1": "Щиток приборов, KWP2000 на 0x743/0x763"})
        self.assertTrue(f["named"]["Button1"]["enabled"])
        self.assertFalse(f["named"]["Button3"]["enabled"], "«Отчёт» before any scan")
        self.shot(self.wid, "idle.png")

        f = self.press_start()
        self.assertTrue(f["named"]["Button2"]["enabled"])
        # The worker takes up the request within its 20 ms poll.
        f = wait_for(lambda: (lambda f: f if f and f["named"]["Label1"]["text"].startswith(
            RUNNING_PHASES) else None)(main_form()), 5)
        self.assertIsNotNone(f, "the status line shows no running phase")
        self.assert_drawn_whole(f, "Label1")
        # Beside the phase: requests done of those planned, moving on.
        seen = set()
        end = time.time() + 20
        while time.time() < end and len(seen) < 3:
            f = main_form()
            if f and PROGRESS.match(f["named"]["Label11"]["text"]):
                seen.add(f["named"]["Label11"]["text"])
                if len(seen) == 2:
                    self.assert_drawn_whole(f, "Label11")
                    self.shot(self.wid, "scanning.png")
            time.sleep(0.1)
        self.assertGreaterEqual(len(seen), 3, f"the count does not move: {seen}")

        self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the exe")
        f = wait_for(lambda: (lambda f: f if f and f["named"]["Button1"]["enabled"] else None)(
            main_form()), 5)
        self.assertIsNotNone(f, "Start was not enabled again after the cycle")
        self.assertFalse(f["named"]["Button2"]["enabled"])
        self.assertEqual(f["named"]["Label6"]["text"], "METER: XXXXX-12ABC")
        self.assertEqual(f["named"]["Label1"]["text"], "Простой")
        self.assertEqual(f["named"]["Label2"]["text"], "-/-")
        self.assertGreater(f["named"]["Label6"]["rect"][2], 52 + 40, "METER: did not widen")
        # The first read-out of this meter in the folder, and its report.
        f = wait_for(lambda: (lambda f: f if f and f["named"]["Label8"]["text"] else None)(main_form()), 10)
        self.assertIsNotNone(f, "no count after the scan")
        self.assertEqual(f["named"]["Label7"]["text"], "Изменения:")
        self.assertEqual(f["named"]["Label8"]["text"], "первое чтение")
        self.assertTrue(f["named"]["Button3"]["enabled"])
        for name in ("Label7", "Label8"):
            self.assert_drawn_whole(f, name)
            self.assertLess(sum(f["named"][name]["rect"][0::2]), 236, f"{name} runs into «Отчёт»")
        self.check_log(self.logs()[0].read_bytes(), "COM5")
        # The log the pass saved, by its name; no count after the exchange.
        self.assertEqual(f["named"]["Label10"]["text"], self.logs()[0].name)
        self.assertEqual(f["named"]["Label11"]["text"], "")
        for name in ("Label5", "Label6", "Label1", "Label2", "Label9", "Label10"):
            self.assert_drawn_whole(f, name)
        self.assertLess(sum(f["named"]["Label10"]["rect"][0::2]), 236, "Label10 runs into «Папка»")
        self.shot(self.wid, "scanned.png")

        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end after its window closed")
        self.assertEqual(self.proc.returncode, 0)
        self.assertEqual(len(self.logs()), 1)

    def test_english_windows_a_scan_in_english(self):
        # An English UI language: every text of the form in English and drawn
        # whole on the same fixed form, the log as a Russian user gets it.
        self.env_extra = {"LC_ALL": "en_US.UTF-8"}
        f = self.open_window(6)
        texts = {name: c["text"] for name, c in f["named"].items()}
        self.assert_folder_shown(texts.pop("Label10"), windows_path(self.app) + "\\")
        self.assertEqual(texts, {"Label5": "DEVICE: USB CAN adapter [COM6]", "Label6": "METER: ",
                                 "Button1": "Start", "Button2": "Stop", "Label3": "Status:",
                                 "Label1": "Idle", "Label4": "Errors:", "Label2": "-/-",
                                 "Label7": "", "Label8": "", "Button3": "Report", "Label9": "Log:",
                                 "Button4": "Folder", "Label11": "", "Label12": "Cluster:",
                                 "ComboBox1": "Instrument cluster, KWP2000 at 0x743/0x763"})
        self.shot(self.wid, "idle-en.png")
        for name in ("Label3", "Label1", "Label4"):
            self.assert_drawn_whole(f, name)
        self.press_start()
        self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the exe")
        f = wait_for(lambda: (lambda f: f if f and f["named"]["Label8"]["text"] else None)(main_form()), 10)
        self.assertIsNotNone(f, "no count after the scan")
        self.assertEqual(f["named"]["Label1"]["text"], "Idle")
        self.assertEqual(f["named"]["Label7"]["text"], "Changes:")
        self.assertEqual(f["named"]["Label8"]["text"], "first read-out")
        self.assertEqual(f["named"]["Label10"]["text"], self.logs()[0].name)
        for name in ("Label7", "Label8", "Label9", "Label10"):
            self.assert_drawn_whole(f, name)
            self.assertLess(sum(f["named"][name]["rect"][0::2]), 236, f"{name} runs into the buttons")
        self.check_log(self.logs()[0].read_bytes(), "COM6")
        self.shot(self.wid, "scanned-en.png")
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end after its window closed")
        self.assertEqual(self.proc.returncode, 0)
        out = (self.dir / "output.txt").read_bytes().decode("utf-8", errors="replace")
        self.assertNotRegex(out, "[\u0400-\u04ff]")

    def test_count_since_the_previous_read_out_and_the_report_in_the_browser(self):
        # The stand-in browser (QUELBRIX_BROWSER) records the file it is
        # given; the window does not wait for it.
        record = self.dir / "browser.txt"
        browser = self.dir / "browser.bat"
        browser.write_text('@echo %~1>>"%BROWSER_RECORD%"\r\n')
        self.env_extra = {"QUELBRIX_BROWSER": windows_path(browser), "BROWSER_RECORD": windows_path(record)}
        self.open_window(17)
        self.press_start()
        self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the exe")
        first = self.logs()[0]
        self.assertTrue(wait_for(lambda: (lambda f: f and f["named"]["Label8"]["text"] == "первое чтение")(
            main_form()), 10), "the first read-out is not said")
        # Two of the meter's identifiers read otherwise last time: the first
        # read-out, edited, is the previous one of the next scan.
        text = first.read_bytes().decode("cp1251")
        for reply, new in (("61 05 00 01 E2 40", "61 05 00 01 E2 41"), ("61 90 3A 98 01 6D", "61 90 3A 98 01 6E")):
            self.assertIn(reply, text)
            text = text.replace(reply, new)
        first.write_bytes(text.encode("cp1251"))
        f = self.press_start()
        self.assertEqual(f["named"]["Label8"]["text"], "", "the last scan's count stays during the next")
        self.assertFalse(f["named"]["Button3"]["enabled"])
        self.assertTrue(wait_for(lambda: len(self.logs()) == 2, 60), "no second log")
        second = [log for log in self.logs() if log != first][0]
        n = first.name
        month = "янв фев мар апр мая июн июл авг сен окт ноя дек".split()[int(n[2:4]) - 1]
        since = f"2 с {int(n[0:2])} {month} {n[7:9]}:{n[9:11]}:{n[11:13]}"
        f = wait_for(lambda: (lambda f: f if f and f["named"]["Label8"]["text"] == since else None)(main_form()), 10)
        self.assertIsNotNone(f, f"the count is not {since!r}: {main_form()['named']['Label8']}")
        self.assertTrue(f["named"]["Button3"]["enabled"])
        self.shot(self.wid, "changes.png")

        X.click(self.wid, *BUTTON3_CENTRE)
        self.assertTrue(wait_for(lambda: record.exists() and record.read_text().strip(), 20),
                        "the browser was not started")
        html = second.with_suffix(".html")
        self.assertEqual(record.read_text().strip(), windows_path(html))
        page = html.read_text(encoding="utf-8")
        self.assertIn("<html", page)
        self.assertIn("12ABC-34567", page)
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end after its window closed")
        self.assertEqual(self.proc.returncode, 0)

    def test_the_folder_button_opens_explorer_with_the_log_selected(self):
        # The stand-in (QUELBRIX_FOLDER_OPENER) records its command line's
        # arguments: what Explorer would get.
        record = self.dir / "opener.txt"
        opener = self.dir / "opener.bat"
        opener.write_text('@echo %*>>"%OPENER_RECORD%"\r\n')
        self.env_extra = {"QUELBRIX_FOLDER_OPENER": windows_path(opener), "OPENER_RECORD": windows_path(record)}
        self.open_window(20, 10)
        recorded = lambda: record.read_text().splitlines() if record.exists() else []
        X.click(self.wid, *BUTTON4_CENTRE)  # before a scan: the folder
        self.assertTrue(wait_for(lambda: len(recorded()) == 1, 20), "the folder was not opened")
        self.assertEqual(recorded()[0].strip(), f'"{windows_path(self.app)}\\"')
        self.press_start()
        self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the exe")
        f = wait_for(lambda: (lambda f: f if f and f["named"]["Label10"]["text"].endswith(".log") else None)(
            main_form()), 10)
        self.assertIsNotNone(f, "the log row does not name the log")
        X.click(self.wid, *BUTTON4_CENTRE)
        self.assertTrue(wait_for(lambda: len(recorded()) == 2, 20), "the folder was not opened")
        self.assertEqual(recorded()[1].strip(), f'/select,"{windows_path(self.logs()[0])}"')
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end after its window closed")
        self.assertEqual(self.proc.returncode, 0)

    def test_each_serial_adapter_by_its_options(self):
        # The slcan and ELM327 adapters on COM ports, named on the command
        # line: each scans the meter as our adapter does.
        for number, adapter, model, dev in ((15, "slcan", "slcan", "DEV=SLCAN"),
                                            (16, "elm327", "ELM327", "DEV=ELM327 v1.5")):
            with self.subTest(adapter=adapter):
                f = self.open_window(number, 10, adapter)
                self.assertEqual(f["named"]["Label5"]["text"], f"DEVICE: {model} [COM{number}]")
                self.press_start()
                self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 90), "no log file beside the exe")
                f = wait_for(lambda: (lambda f: f if f and f["named"]["Button1"]["enabled"] else None)(
                    main_form()), 10)
                self.assertIsNotNone(f, "Start was not enabled again after the cycle")
                self.assertEqual(f["named"]["Label6"]["text"], "METER: XXXXX-12ABC")
                self.assertEqual(f["named"]["Label2"]["text"], "-/-")
                text = self.logs()[0].read_bytes().decode("cp1251")
                self.assertRegex(text, rf"^\d{{10}}: Open COM{number} Baud=\d+\(\d+\) STMAX=1000 {dev}\r\n")
                self.assertIn("RxD[KWP]: 00 00 07 63 61 83 " + " ".join(f"{b:02X}" for b in b"12ABC-34567"), text)
                self.assertIn("TxD[KWP]: 00 00 07 43 10 81 \r\n", text)
                self.assertTrue(text.endswith(f"Close COM{number}\r\n"), text[-200:])
                self.close_for_the_next_case()

    def test_system_font_at_150_percent(self):
        # A user who scaled the system to 150 % (144 logical pixels per inch).
        # The form is not DPI-aware: Windows stretches it whole, Wine draws it
        # as it is; either way each text of both languages keeps its place
        # and is drawn whole, before and after a scan.
        set_dpi(144)
        self.addCleanup(set_dpi, None)
        for number, locale, start, changes in ((18, "ru_RU.UTF-8", "Пуск", "первое чтение"),
                                               (19, "en_US.UTF-8", "Start", "first read-out")):
            with self.subTest(locale=locale):
                self.env_extra = {"LC_ALL": locale}
                f = self.open_window(number, 10)
                self.assertEqual(f["dpi"], 144, "the system's scale did not take")
                if locale.startswith("ru"):
                    self.check_form_layout(f)  # the designer's widths are the Russian texts'
                self.assertEqual(f["client"][2:], list(CLIENT))
                for name, left, top, width, height, _ in CONTROLS:
                    if name.startswith(("Button", "ComboBox")):
                        self.assertEqual(f["named"][name]["rect"], [left, top, width, height], name)
                self.assertEqual(f["named"]["Button1"]["text"], start)
                for name in ("Label5", "Label6", "Label3", "Label1", "Label4", "Label2"):
                    self.assert_drawn_whole(f, name)
                self.press_start()
                self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the exe")
                f = wait_for(lambda: (lambda f: f if f and f["named"]["Label8"]["text"] else None)(main_form()),
                             10)
                self.assertIsNotNone(f, "no count after the scan")
                self.assertEqual(f["named"]["Label8"]["text"], changes)
                for name in ("Label6", "Label1", "Label2", "Label7", "Label8"):
                    self.assert_drawn_whole(f, name)
                for name in ("Label7", "Label8"):
                    self.assertLess(sum(f["named"][name]["rect"][0::2]), 236, f"{name} runs into the button")
                self.shot(self.wid, f"scanned-150-{locale[:2]}.png")
                self.close_for_the_next_case()

    def test_stop_during_a_scan_says_stopped_not_a_count(self):
        # Stop in the middle of the probes: the changes row says the read-out
        # was stopped, in either language, drawn whole left of the button.
        for number, locale, stopped in ((20, "ru_RU.UTF-8", r"^прервано: \d+ из (36|48)$"),
                                        (21, "en_US.UTF-8", r"^stopped at \d+ of (36|48)$")):
            with self.subTest(locale=locale):
                self.env_extra = {"LC_ALL": locale}
                self.open_window(number, 60)
                self.press_start()
                self.assertIsNotNone(wait_for(lambda: (lambda f: f if f and f["named"]["Button2"]["enabled"]
                                                       else None)(main_form()), 5), "Stop stays disabled")
                time.sleep(1.0)
                X.click(self.wid, BUTTON1_CENTRE[0] + 112, BUTTON1_CENTRE[1])
                self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 20), "no log of the stopped scan")
                f = wait_for(lambda: (lambda f: f if f and f["named"]["Label8"]["text"] else None)(main_form()), 10)
                self.assertIsNotNone(f, "the row says nothing after the stop")
                self.assertRegex(f["named"]["Label8"]["text"], stopped)
                self.assertNotIn(b"TxD[KWP]: 00 00 07 43 10 81", self.logs()[0].read_bytes())
                for name in ("Label7", "Label8"):
                    self.assert_drawn_whole(f, name)
                    self.assertLess(sum(f["named"][name]["rect"][0::2]), 236, f"{name} runs into the button")
                self.shot(self.wid, f"stopped-{locale[:2]}.png")
                self.close_for_the_next_case()

    def test_close_during_a_scan_waits_for_the_cycle(self):
        # A two-digit port: \\.\COM12. Closing ends the scan after the wait in
        # progress (no closing 10 81); the program waits for the cycle's end,
        # the port's close and the saved log before it ends.
        self.open_window(12, 200)
        self.press_start()
        time.sleep(0.3)
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end after the cycle")
        self.assertEqual(self.proc.returncode, 0)
        logs = self.logs()
        self.assertEqual(len(logs), 1)
        log = logs[0].read_bytes()
        self.assertIn(b"TxD[KWP]: 00 00 07 43 10 C0", log)
        self.assertTrue(log.endswith(b"Close COM12\r\n"), log[-200:])

    def test_log_off_during_a_scan_keeps_the_log(self):
        # Windows asks first: refused while the scan runs (the log is only in
        # memory). When the session ends anyway, the answer to WM_ENDSESSION
        # comes once the scan has stopped and its log is on disk.
        self.open_window(13, 300)  # a scan of about 15 s: time for the probes
        self.press_start()
        f = wait_for(lambda: (lambda f: f if f and f["named"]["Label1"]["text"].startswith(
            RUNNING_PHASES) else None)(main_form()), 5)
        self.assertIsNotNone(f, "the scan did not start")
        self.assertEqual(end_session("--query-end-session"), 0, "log-off agreed during a scan")
        self.assertEqual(self.logs(), [], "the scan should still be running")
        end_session("--end-session")
        logs = self.logs()
        self.assertEqual(len(logs), 1, "no log when WM_ENDSESSION was answered")
        self.assertTrue(logs[0].read_bytes().endswith(b"Close COM13\r\n"))

    def test_log_off_when_idle_is_agreed(self):
        self.open_window(14)
        self.assertEqual(end_session("--query-end-session"), 1)

    def assert_folder_shown(self, shown, folder):
        """The log folder's path, or its end after "..." where it is too long."""
        if shown.startswith("..."):
            self.assertTrue(folder.endswith(shown[3:]) and len(shown) > 10, (shown, folder))
        else:
            self.assertEqual(shown, folder)

    def assert_drawn_whole(self, f, name):
        """The label's text is on screen without holes: after a text change
        nothing may paint over part of it."""
        x, y, w, h = f["named"][name]["rect"]
        pixels = X.pixels(self.wid, x, y, w, h)
        self.assertLessEqual(widest_blank(pixels, w), 6,
                             f"{name} {f['named'][name]['text']!r} is drawn with a gap")

    def check_form_layout(self, f):
        self.assertEqual(f["client"][2:], list(CLIENT))
        x, y, w, h = f["window"]
        sw, sh = f["screen"]
        self.assertLessEqual(abs(x + w / 2 - sw / 2), 1, "not centred")
        self.assertLessEqual(abs(y + h / 2 - sh / 2), 1, "not centred")
        style = f["style"]
        for bit in (WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX):
            self.assertTrue(style & bit, hex(bit))
        for bit in (WS_MAXIMIZEBOX, WS_THICKFRAME):
            self.assertFalse(style & bit, hex(bit))
        for name, left, top, width, height, _ in CONTROLS:
            c = f["named"][name]
            self.assertIsNotNone(c, name)
            self.assertTrue(c["visible"], name)
            if name.startswith(("Button", "ComboBox")):  # closed, the drop-down is as high as a button
                self.assertEqual(c["rect"], [left, top, width, height], name)
            else:  # labels take their text's width
                self.assertEqual(c["rect"][3], height, name)
                self.assertGreaterEqual(c["rect"][2], width - 6, name)
                self.assertLess(c["rect"][0] + c["rect"][2], CLIENT[0], name)
        # The log folder's path ends left of «Папка», shortened when it must be.
        self.assertLessEqual(sum(f["named"]["Label10"]["rect"][0::2]), 230)
        # The adapter line is longer than its first text.
        self.assertGreater(f["named"]["Label5"]["rect"][2], 55 + 100)

    def check_log(self, raw, port):
        self.assertTrue(raw.endswith(b"\r\n"), "every line ends in CR LF")
        lines = raw[:-2].split(b"\r\n")
        self.assertFalse(any(b"\n" in line or b"\r" in line for line in lines))
        matches = [LOG_LINE.match(line.decode("cp1251")) for line in lines]
        self.assertTrue(all(matches), "every line is a time and a text")
        times = [int(m.group(1)) for m in matches]
        self.assertEqual(times, sorted(times))
        text = [m.group(2) for m in matches]

        # Wine reports 38400 for any rate it was given; Windows reads back 833333.
        opened = re.fullmatch(rf"Open {port} Baud=(\d+)\(833333\) STMAX=1000 DEV=TRELDOX", text[0])
        self.assertIsNotNone(opened, text[0])
        self.assertIn(opened.group(1), ("833333", "38400"))
        self.assertEqual(text[1:4], ["CAN11 SPEED=500000 b/s", "--- Start Init Adapter ---",
                                     "--- End Init Adapter ---"])
        self.assertEqual(text[-1], f"Close {port}")

        exchange = text[4:-1]
        self.assertEqual(len(exchange) % 2, 0, "requests and replies in pairs")
        requests, replies = [], []
        for tx, rx in zip(exchange[0::2], exchange[1::2]):
            self.assertTrue(tx.startswith("TxD[KWP]: 00 00 07 43 "), tx)
            self.assertTrue(rx.startswith("RxD[KWP]: 00 00 07 63 "), rx)
            requests.append(tuple(int(b, 16) for b in tx.split()[5:]))
            replies.append([int(b, 16) for b in rx.split()[5:]])
        self.assertEqual(requests[:36], PROBES)

        # The read table, decoded here from the support maps in the replies.
        supported = []
        for (service, lid), reply in zip(requests[:12], replies[:12]):
            if service == 0x21 and lid % 0x20 == 0 and reply[:2] == [0x61, lid] and len(reply) >= 6:
                for i, byte in enumerate(reply[2:6]):
                    supported += [(lid + i * 8 + j + 1) % 256 for j in range(8) if byte & (0x80 >> j)]
        self.assertGreater(len(supported), 0, "the meter reports no identifiers")
        self.assertEqual(requests[36:], [(0x21, lid) for lid in supported] + [(0x10, 0x81)])
        self.assertEqual(exchange[-2], "TxD[KWP]: 00 00 07 43 10 81 ")
        # The identification the window shows as XXXXX-12ABC.
        identification = "RxD[KWP]: 00 00 07 63 61 83 " + " ".join(f"{b:02X}" for b in b"12ABC-34567")
        self.assertTrue(any(line.startswith(identification) for line in exchange))


class MeterChoice(Scan):
    """The drop-down of meter definitions: the shipped ones, then the
    user's folder (%APPDATA%\\QUELBRIX\\meters); a broken file is offered
    with its fault and refused with its file and line when chosen, Start
    off while it is; the one chosen is named at the top of the log. Picked
    as a user does, with the mouse and the keys."""

    SHIPPED = 7

    def setUp(self):
        super().setUp()
        roaming = Path(os.environ["WINEPREFIX"]) / "drive_c" / "users" / getpass.getuser() / "AppData" / "Roaming"
        self.meters = roaming / "QUELBRIX" / "meters"
        self.meters.mkdir(parents=True, exist_ok=True)
        self.addCleanup(shutil.rmtree, roaming / "QUELBRIX", True)
        self.meters_windows = rf"C:\users\{getpass.getuser()}\AppData\Roaming\QUELBRIX\meters"
        simtools.user_meters(self.meters)

    def pick(self, downs, shot=None):
        X.click(self.wid, *COMBOBOX1_CENTRE)  # the list opens below the box
        time.sleep(0.5)
        if shot and ARGS.artifacts:
            x, y, w, h = X.geometry(self.wid)
            subprocess.run(["import", "-window", "root", "-crop", f"{w + 300}x{h + 260}+{max(x - 20, 0)}+{max(y - 40, 0)}",
                            "+repage", str(Path(ARGS.artifacts) / shot)], env=X.env, check=True)
        for _ in range(downs):
            subprocess.run(["xdotool", "key", "Down"], env=X.env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=X.env, check=True)

    def chosen(self, text):
        return wait_for(lambda: (lambda f: f if f and f["named"]["ComboBox1"]["text"] == text else None)(
            main_form()), 10)

    def test_a_broken_file_is_refused_and_the_users_own_is_read(self):
        for number, locale, dpi, names in (
                (22, "ru_RU.UTF-8", None, ("Щиток приборов, KWP2000 на 0x743/0x763",
                                           "Это определение щитка не годится, выберите другое или исправьте файл:\n"
                                           "{}\\bad.toml:3: неизвестный ключ speed",
                                           "ошибка: bad.toml:3: неизвестный ключ speed", "Щиток стенда (bench.toml)")),
                (23, "en_US.UTF-8", 144, ("Instrument cluster, KWP2000 at 0x743/0x763",
                                          "This meter definition cannot be used: choose another or mend the file:\n"
                                          "{}\\bad.toml:3: unknown key speed",
                                          "broken: bad.toml:3: unknown key speed", "Bench cluster (bench.toml)"))):
            with self.subTest(locale=locale, dpi=dpi):
                default, refused, broken, bench = names
                tag = f"{locale[:2]}-{dpi or 96}"
                set_dpi(dpi)
                self.addCleanup(set_dpi, None)
                self.env_extra = {"LC_ALL": locale}
                f = self.open_window(number, 10)
                self.assertEqual(f["named"]["ComboBox1"]["text"], default)
                self.assertEqual(f["named"]["ComboBox1"]["rect"], [72, 178, 239, 25])
                self.shot(self.wid, f"meter-choice-{tag}.png")

                self.pick(self.SHIPPED, shot=f"meter-list-{tag}.png")
                box = X.wait_window("^QUELBRIX$", timeout=20)
                self.assertIsNotNone(box, "no message about the broken definition")
                texts = [c["text"].replace("\r\n", "\n") for w in probe() if w["class"] != "TForm1"
                         for c in w["controls"] if c["class"].lower() == "static"]
                self.assertIn(refused.format(self.meters_windows), texts)
                self.shot(box, f"meter-refused-{tag}.png")
                subprocess.run(["xdotool", "windowactivate", "--sync", str(box)], env=X.env,
                               capture_output=True, timeout=10)
                subprocess.run(["xdotool", "key", "Return"], env=X.env, check=True)
                f = self.chosen(broken)
                self.assertIsNotNone(f, f"the drop-down does not show {broken!r}")
                self.assertFalse(f["named"]["Button1"]["enabled"], "Start on with a refused definition")
                self.shot(self.wid, f"meter-refused-form-{tag}.png")

                self.pick(1)
                f = self.chosen(bench)
                self.assertIsNotNone(f, f"the drop-down does not show {bench!r}")
                self.assertTrue(wait_for(lambda: main_form()["named"]["Button1"]["enabled"], 5),
                                "Start stays off after a usable definition")
                self.press_start()
                self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the exe")
                self.assertTrue(wait_for(lambda: main_form()["named"]["Button1"]["enabled"], 10))
                lines = [line.split(": ", 1)[1] for line in self.logs()[0].read_bytes().decode("cp1251").splitlines()]
                self.assertEqual(lines[0], rf"Meter definition: bench (Bench cluster) FILE={self.meters_windows}\bench.toml")
                self.assertTrue(lines[1].startswith(f"Open COM{number} "), lines[1])
                self.shot(self.wid, f"meter-chosen-{tag}.png")
                self.close_for_the_next_case()

    def test_the_fields_a_definition_marks_are_shown_after_the_read_out(self):
        # The simulator's default meter as its definition decodes it: three
        # fields marked to show, a line each below the changes row, the
        # rows under them moved down and the form grown by the lines.
        definition = windows_path(REPO / "sim" / "meters" / "sim-default.toml")
        moved = 3 * 16 + 4
        for number, locale, log_caption, values in (
                (24, "ru_RU.UTF-8", "Лог:", ["пробег: 123 456 км", "напряжение питания: 13,8 В",
                                              "до сервиса: 15 000 км"]),
                (25, "en_US.UTF-8", "Log:", ["odometer: 123 456 km", "supply voltage: 13.8 V",
                                              "service in: 15 000 km"])):
            with self.subTest(locale=locale):
                self.env_extra = {"LC_ALL": locale}
                self.open_window(number, 10, args=("--meter", definition))

                def shown():
                    w = next((w for w in probe() if w["class"] == "TForm1"), None)
                    by_place = {(c["rect"][0], c["rect"][1]): c for c in w["controls"]} if w else {}
                    return w, by_place, [by_place.get((8, 150 + 16 * i)) for i in range(3)]

                w, by_place, lines = shown()
                self.assertEqual(w["client"][2:], [CLIENT[0], CLIENT[1] + moved])
                self.assertTrue(all(line is not None and line["visible"] and line["text"] == "" for line in lines),
                                lines)
                self.assertEqual(by_place[(8, 156 + moved)]["text"], log_caption)
                self.assertEqual(by_place[(72, 178 + moved)]["class"].lower(), "combobox")
                self.press_start()
                self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the exe")
                self.assertTrue(wait_for(lambda: [line["text"] for line in shown()[2]] == values, 10),
                                [line["text"] for line in shown()[2]])
                self.shot(self.wid, f"form-values-{locale[:2]}.png")
                self.close_for_the_next_case()


# Scan's own cases run there, not again here.
for _name in [name for name in dir(Scan) if name.startswith("test_")]:
    if _name not in MeterChoice.__dict__:
        setattr(MeterChoice, _name, None)


class NoAdapter(WinCase):
    """The message box, then the end: without the DLL, and with a device that
    has no COM port."""

    def assert_message_then_end(self, name, message="FTDI чип не найден или занят!"):
        box = X.wait_window("^QUELBRIX$", timeout=60)
        self.assertIsNotNone(box, "no message box")
        self.assertEqual(X.windows("^QUELBRIX v"), [], "the main window must not open")
        windows = probe()
        self.assertEqual(len(windows), 1, windows)
        texts = [c["text"].replace("\r\n", "\n") for c in windows[0]["controls"]
                 if c["class"].lower() == "static"]
        self.assertIn(message, texts)
        buttons = [c["text"] for c in windows[0]["controls"] if c["class"].lower() == "button"]
        # The system's own button, in the Russian user's language (Cyrillic).
        self.assertEqual(buttons, ["\u041e\u041a"])
        self.shot(box, name)
        time.sleep(0.5)
        self.assertIsNone(self.proc.poll(), "the program waits for the message to be dismissed")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(box)], env=X.env,
                       capture_output=True, timeout=10)
        subprocess.run(["xdotool", "key", "Return"], env=X.env, check=True)
        self.assertTrue(self.ended(10), "the program did not end after the message")
        self.assertEqual(self.proc.returncode, 0)
        self.assertEqual(self.logs(), [])

    def test_without_the_dll(self):
        # The message says what was looked for and names the reason our
        # adapter was not: no FTDI driver. Our adapter alone: today's text.
        self.start()
        self.assert_message_then_end("no-dll.png", "Адаптер не найден! Искали: FTDI, slcan и ELM327\n"
                                     "Для нашего адаптера FTDI: FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)")
        self.start(args=("--adapter", "ftdi"))
        self.assert_message_then_end("no-dll-ftdi.png", "FTDI чип не найден или занят!\n"
                                     "FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)")

    def test_device_without_a_com_port(self):
        self.with_dll()
        self.start({"QUELBRIX_FTD2XX_COM_PORT": "-1"})
        self.assert_message_then_end("no-port.png", "Адаптер не найден! Искали: FTDI, slcan и ELM327")


class BadArguments(WinCase):
    def test_the_one_error_and_where_the_help_is(self):
        # A window program has no console: the box holds the error and the
        # pointer to --help, not the whole help; the program ends with 2.
        self.start(args=("--lang", "xx"))
        box = X.wait_window("^QUELBRIX$", timeout=60)
        self.assertIsNotNone(box, "no message box")
        texts = [c["text"].replace("\r\n", "\n") for w in probe() for c in w["controls"]
                 if c["class"].lower() == "static"]
        self.assertIn("--lang принимает ru или en, а не xx\nсправка: quelbrix.exe --help", texts)
        self.shot(box, "bad-lang.png")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(box)], env=X.env,
                       capture_output=True, timeout=10)
        subprocess.run(["xdotool", "key", "Return"], env=X.env, check=True)
        self.assertTrue(self.ended(10), "the program did not end after the message")
        self.assertEqual(self.proc.returncode, 2)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--dll", "--probe", "--sim", "--profiles"):
        parser.add_argument(option, required=True)
    parser.add_argument("--artifacts")
    ARGS, rest = parser.parse_known_args()
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not (Path(prefix) / "dosdevices").is_dir():
        sys.exit("WINEPREFIX must name an initialised Wine prefix")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
