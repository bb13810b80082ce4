"""The real quelbrix window under Xvfb.

Usage: window_test.py --quelbrix PATH [--sim PATH --profiles DIR] [--artifacts DIR]
       [unittest arguments, e.g. NoAdapter]
Without --sim the scan cases are skipped (the window's own cases need none)."""

import argparse
import errno
import grp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import simtools  # noqa: E402
import xtest  # noqa: E402

ARGS = None
REPO = Path(__file__).resolve().parents[2]
SIM_READY = False
XVFB = None
X = None
SCREEN = (1024, 768)
CLIENT = (320, 206)
BUTTON1_TEXT = (66, 58, 71, 21)  # inside the button's bevel
BUTTON2_TEXT = (178, 58, 71, 21)
BUTTON3_TEXT = (238, 124, 71, 21)
BUTTON3_CENTRE = (273, 134)
CHANGES_ROW = (8, 128, 226, 16)  # "Изменения:" and the count, left of «Отчёт»
LABEL5_ROW = (8, 10, 310, 16)
LABEL6_ROW = (8, 34, 300, 16)
PROGRESS = (200, 88, 110, 16)  # the count beside the phase
LOG_ROW = (72, 156, 162, 16)  # the log's folder, then its file, left of «Папка»
BUTTON4_TEXT = (238, 152, 71, 21)
BUTTON4_CENTRE = (273, 162)
CHOICE = (72, 178, 239, 25)  # the drop-down of meter definitions
CHOICE_CENTRE = (150, 190)
CHOICE_TEXT = (76, 182, 200, 17)  # the chosen definition's name, left of the arrow
LOG_NAME = re.compile(r"^\d{6}_\d{6}(_\d+)?\.log$")


def setUpModule():
    global XVFB, X
    XVFB, name = xtest.start_xvfb(97, *SCREEN)
    X = xtest.X11(name)


def tearDownModule():
    X.close()
    XVFB.terminate()
    XVFB.wait()


def wait_for(predicate, timeout, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class WindowCase(unittest.TestCase):
    """Runs a copy of quelbrix from its own folder, where its logs go."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quelbrix_gui_"))
        self.exe_dir = self.dir / "app"
        self.exe_dir.mkdir()
        self.exe = self.exe_dir / "quelbrix"
        shutil.copy2(ARGS.quelbrix, self.exe)
        self.proc = None
        self.sim = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.sim is not None:
            self.sim.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, env, as_nobody=False, args=()):
        command = [str(self.exe), *args]
        cwd = None
        if as_nobody:
            # From a folder nobody may enter, with what it must read in reach:
            # the test may run from a private clone.
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            env = xtest.unprivileged_env(env, self.dir)
            cwd = self.dir
        with open(self.dir / "output.txt", "wb") as output:
            self.proc = subprocess.Popen(command, env=dict(env, DISPLAY=X.name), cwd=cwd,
                                         stdout=output, stderr=subprocess.STDOUT)

    def fixture_env(self, root):
        return dict(os.environ, QUELBRIX_SYSFS=str(root / "sys"), QUELBRIX_DEV=str(root / "dev"))

    def shot(self, wid, name):
        if ARGS.artifacts:
            Path(ARGS.artifacts).mkdir(parents=True, exist_ok=True)
            X.screenshot(wid, Path(ARGS.artifacts) / name)

    def logs(self):
        return sorted(p for p in self.exe_dir.iterdir() if LOG_NAME.match(p.name))

    def ended(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def button_enabled(self, wid, rect):
        return xtest.dark_pixels(X.pixels(wid, *rect)) > 10

    def assert_message_then_end(self, min_width=0):
        box = X.wait_window("^QUELBRIX$")
        self.assertIsNotNone(box, "no message box")
        self.assertEqual(X.windows("^QUELBRIX v"), [], "the main window must not open")
        x, y, w, h = X.geometry(box)
        self.assertGreaterEqual(w, min_width)
        self.assertLessEqual(abs(x + w / 2 - SCREEN[0] / 2), 2)
        self.assertLessEqual(abs(y + h / 2 - SCREEN[1] / 2), 2)
        self.shot(box, self.id().split(".")[-1] + ".png")
        time.sleep(0.5)
        self.assertIsNone(self.proc.poll(), "the program waits for the message to be dismissed")
        X.key(box, "Return")
        self.assertTrue(self.ended(5), "the program did not end after the message")
        self.assertEqual(self.proc.returncode, 0)
        self.assertEqual(self.logs(), [])


class NoAdapter(WindowCase):
    def test_empty_tree_shows_the_message_and_ends(self):
        root = self.dir / "fixture"
        (root / "sys").mkdir(parents=True)
        (root / "dev").mkdir()
        self.start(self.fixture_env(root))
        self.assert_message_then_end()

    def test_device_without_tty_shows_the_message_and_ends(self):
        root = self.dir / "fixture"
        xtest.add_ftdi_device(root, "1-1", "desc", "QZ0123456789", tty="")
        self.start(self.fixture_env(root))
        self.assert_message_then_end()


    def test_device_this_user_may_not_open_adds_the_fix(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv")
        try:
            dialout = grp.getgrnam("dialout").gr_gid  # the serial ports' group
        except KeyError:
            self.skipTest("no dialout group on this machine")
        root = self.dir / "fixture"
        xtest.add_ftdi_device(root, "1-1", "USB CAN", "QZ0123456789", "ttyUSB0")
        for folder, _, files in os.walk(self.dir):  # nobody reads the tree, runs the copy
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o755)
        os.chown(root / "dev" / "ttyUSB0", 0, dialout)
        os.chmod(root / "dev" / "ttyUSB0", 0o660)
        os.chmod(self.exe_dir, 0o777)  # a log folder nobody may write: the start's check passes
        self.start(self.fixture_env(root), as_nobody=True)
        # The second line, device and command, makes the box far wider than
        # the message alone (about 200 pixels).
        self.assert_message_then_end(min_width=450)

    def test_a_bad_argument_is_one_line_and_where_the_help_is(self):
        # In the user's language (the suite's is Russian) or --lang's; no
        # window, no help.
        for args, said in ((("--bogus",), "quelbrix: неизвестный аргумент: --bogus\n"
                                         "quelbrix: справка: quelbrix --help\n"),
                           (("--lang", "en", "--port"), "quelbrix: --port needs a value\n"
                                                        "quelbrix: see quelbrix --help\n")):
            r = subprocess.run([str(self.exe), *args], env=dict(os.environ, DISPLAY=X.name),
                               capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stdout, b"")
            self.assertEqual(r.stderr.decode(), said)
        self.assertEqual(X.windows("^QUELBRIX"), [])

    def test_unprivileged_run_reads_its_suppressions_from_a_private_clone(self):
        # What the run above needs when the suite's folder is private (mode
        # 0700): the sanitizer's suppressions readable by nobody, a working
        # folder it may enter.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv")
        private = self.dir / "private"
        private.mkdir(mode=0o700)
        (private / "lsan.supp").write_text("leak:libX11\n")
        env = dict(os.environ, LSAN_OPTIONS=f"detect_leaks=1:suppressions={private / 'lsan.supp'}")
        self.dir.chmod(0o755)
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                  'cat "${LSAN_OPTIONS##*suppressions=}"']
        before = subprocess.run(nobody, env=env, capture_output=True)
        self.assertNotEqual(before.returncode, 0, "the fixture's folder must be private")
        after = subprocess.run(nobody, env=xtest.unprivileged_env(env, self.dir), cwd=self.dir,
                               capture_output=True)
        self.assertEqual(after.returncode, 0, after.stderr)
        self.assertEqual(after.stdout, b"leak:libX11\n")


class IdleWindow(WindowCase):
    """An adapter whose tty is a plain file: the window and an idle worker."""

    def setUp(self):
        super().setUp()
        root = self.dir / "fixture"
        xtest.add_ftdi_device(root, "1-1", "USB CAN адаптер", "QZ0123456789", "ttyUSB0")
        self.start(self.fixture_env(root))
        self.wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(self.wid, "the main window did not open")

    def test_caption_size_and_place(self):
        self.assertEqual(X.title(self.wid), "QUELBRIX v1.0.0.1")
        x, y, w, h = X.geometry(self.wid)
        self.assertEqual((w, h), CLIENT)
        self.assertEqual((x, y), ((SCREEN[0] - w) // 2, (SCREEN[1] - h) // 2))
        hints = X.size_hints(self.wid)
        self.assertEqual((hints.min_width, hints.min_height), CLIENT)
        self.assertEqual((hints.max_width, hints.max_height), CLIENT)  # not resizable

    def test_first_tick_enables_start_only(self):
        self.assertTrue(wait_for(lambda: not self.button_enabled(self.wid, BUTTON2_TEXT), 2))
        self.assertTrue(self.button_enabled(self.wid, BUTTON1_TEXT))
        self.shot(self.wid, "idle.png")

    def test_close_while_idle_ends_the_program(self):
        time.sleep(0.3)
        started = time.time()
        X.ask_close(self.wid)
        self.assertTrue(self.ended(3), "the program did not end")
        self.assertEqual(self.proc.returncode, 0)
        self.assertLess(time.time() - started, 1.0)
        self.assertEqual(self.logs(), [])


class Labels(WindowCase):
    """Texts from the devices are data: FLTK must not read '@' as a symbol."""

    def device_line_width(self, product):
        root = self.dir / f"fixture-{len(list(self.dir.iterdir()))}"
        xtest.add_ftdi_device(root, "1-1", product, "QZ0123456789", "ttyUSB0")
        self.start(self.fixture_env(root))
        wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(wid, "the main window did not open")
        time.sleep(0.3)
        width = xtest.dark_extent(X.pixels(wid, *LABEL5_ROW), LABEL5_ROW[2])
        self.shot(wid, f"label-{product}.png")
        X.ask_close(wid)
        self.assertTrue(self.ended(5))
        return width

    def test_at_sign_is_drawn_as_written(self):
        # '@' and 'W' are about as wide: the whole line is drawn either way.
        with_at = self.device_line_width("USB@CAN adapter")
        with_w = self.device_line_width("USBWCAN adapter")
        self.assertGreater(with_w, 200)
        self.assertLessEqual(abs(with_at - with_w), 3, (with_at, with_w))


class Scan(WindowCase):
    """Against quelbrix-sim; its meter answers slowly so the scan lasts a few seconds."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "slow.json", 60)
        self.sim = simtools.Sim(ARGS.sim, self.dir / "fixture", profile)
        self.start(self.sim.env())
        self.wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(self.wid, "the main window did not open")
        self.assertTrue(wait_for(lambda: not self.button_enabled(self.wid, BUTTON2_TEXT), 2))
        self.meter_width = xtest.dark_extent(X.pixels(self.wid, *LABEL6_ROW), LABEL6_ROW[2])

    def press_start(self):
        X.click(self.wid, 100, 68)
        self.assertTrue(wait_for(lambda: not self.button_enabled(self.wid, BUTTON1_TEXT), 1.0),
                        "Start stays enabled after the press")
        self.assertTrue(self.button_enabled(self.wid, BUTTON2_TEXT))

    def test_start_runs_a_scan(self):
        self.assertEqual(xtest.dark_pixels(X.pixels(self.wid, *PROGRESS)), 0, "a count before the scan")
        self.press_start()
        # Beside the phase: how many requests are done of those planned.
        self.assertTrue(wait_for(lambda: xtest.dark_pixels(X.pixels(self.wid, *PROGRESS)) > 20, 10),
                        "no count during the exchange")
        counts = set()
        end = time.time() + 3
        while time.time() < end and len(counts) < 3:  # it moves
            counts.add(tuple(X.pixels(self.wid, *PROGRESS)))
            time.sleep(0.1)
        self.assertGreaterEqual(len(counts), 3, "the count does not move")
        self.shot(self.wid, "scanning.png")
        self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON1_TEXT), 60),
                        "the cycle did not end")
        self.assertFalse(self.button_enabled(self.wid, BUTTON2_TEXT))
        self.assertTrue(wait_for(lambda: xtest.dark_pixels(X.pixels(self.wid, *PROGRESS)) == 0, 2),
                        "the count stays after the exchange")
        self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 5), "no log file beside the program")
        text = self.logs()[0].read_bytes().decode("cp1251")
        self.assertIn("Open ttyUSB0", text)
        self.assertIn("Close ttyUSB0", text)
        # The METER: line grew by the meter's identification.
        width = xtest.dark_extent(X.pixels(self.wid, *LABEL6_ROW), LABEL6_ROW[2])
        self.assertGreater(width, self.meter_width + 40)
        self.shot(self.wid, "scanned.png")
        # The keyboard's focus is Start's again (Stop's during the scan, not
        # handed on to the buttons below): Space starts the next scan.
        X.key(self.wid, "space")
        self.assertTrue(wait_for(lambda: not self.button_enabled(self.wid, BUTTON1_TEXT), 2),
                        "Space did not press Start")
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10))
        self.assertEqual(self.proc.returncode, 0)

    def test_close_during_a_scan_ends_it_after_the_request_in_progress(self):
        self.press_start()
        time.sleep(0.3)
        X.ask_close(self.wid)
        # The worker finishes the request it waits for, closes the port and
        # saves the log; then the window ends.
        self.assertTrue(self.ended(10), "the program did not end after the request in progress")
        self.assertEqual(self.proc.returncode, 0)
        logs = self.logs()
        self.assertEqual(len(logs), 1)
        text = logs[0].read_bytes().decode("cp1251")
        self.assertIn("Close ttyUSB0", text)
        self.assertNotIn("TxD[KWP]: 00 00 07 43 10 81", text)


class LostLog(WindowCase):
    """A log folder gone during the scan: the window says the log was not saved."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "slow.json", 40)
        self.sim = simtools.Sim(ARGS.sim, self.dir / "fixture", profile)
        self.start(self.sim.env())
        self.wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(self.wid, "the main window did not open")

    def test_the_window_says_so_and_the_lines_go_to_standard_error(self):
        self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON1_TEXT), 2))
        folder_row = xtest.dark_extent(X.pixels(self.wid, *LOG_ROW), LOG_ROW[2])
        X.click(self.wid, 100, 68)
        time.sleep(0.3)
        shutil.rmtree(self.exe_dir)  # the program's folder, its log folder
        box = X.wait_window("^QUELBRIX$", timeout=60)
        self.assertIsNotNone(box, "no message about the lost log")
        # Three lines: the file it tried (a long path), the reason, where the lines went.
        x, y, w, h = X.geometry(box)
        self.assertGreater(w, 300)
        self.assertGreater(h, 3 * 16)
        self.shot(box, "log-not-saved.png")
        X.key(box, "Return")
        self.assertTrue(wait_for(lambda: X.windows("^QUELBRIX$") == [], 5), "the message stays")
        # The log row says so too: «не сохранён», shorter than the folder it named.
        row = xtest.dark_extent(X.pixels(self.wid, *LOG_ROW), LOG_ROW[2])
        self.assertGreater(row, 40)
        self.assertLess(row, folder_row - 40)
        self.shot(self.wid, "log-not-saved-row.png")
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end")
        self.assertEqual(self.proc.returncode, 0)
        output = (self.dir / "output.txt").read_bytes().decode("utf-8")
        self.assertIn(f"quelbrix: лог не сохранён: {self.exe_dir}/", output)
        self.assertIn(xtest.system_error_text(errno.ENOENT, True) + "\nquelbrix: строки этого лога:\n", output)
        self.assertIn("RxD[KWP]: 00 00 07 63 61 83", output)
        self.assertIn("Close ttyUSB0", output)
        self.assertIn("\nLOG: \n", output)  # as quelbrix-scan says it: no file to name


class LogRow(WindowCase):
    """The log row: the folder the window writes to, then the log a pass
    saved; «Папка» opens the folder with the program QUELBRIX_FOLDER_OPENER
    names (here a stand-in that records its argument), xdg-open otherwise."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()
        self.record = self.dir / "opener.txt"
        opener = self.dir / "opener.sh"
        opener.write_text('#!/bin/sh\nprintf "%s\\n" "$1" >> "$OPENER_RECORD"\n')
        opener.chmod(0o755)
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "quick.json", 3)
        self.sim = simtools.Sim(ARGS.sim, self.dir / "fixture", profile)
        self.start(dict(self.sim.env(), QUELBRIX_FOLDER_OPENER=str(opener), OPENER_RECORD=str(self.record)))
        self.wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(self.wid, "the main window did not open")
        self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON1_TEXT), 2))

    def recorded(self):
        return self.record.read_text().splitlines() if self.record.exists() else []

    def row(self):
        return xtest.dark_extent(X.pixels(self.wid, *LOG_ROW), LOG_ROW[2])

    def test_the_folder_then_the_saved_log_and_its_folder_opened(self):
        # The folder's path, shortened at its front to end left of «Папка».
        folder_row = self.row()
        self.assertGreater(folder_row, 120)
        self.assertLess(LOG_ROW[0] + folder_row, BUTTON4_TEXT[0] - 2)  # ends left of the button's bevel
        self.assertTrue(self.button_enabled(self.wid, BUTTON4_TEXT), "«Папка» before a scan")
        self.shot(self.wid, "log-row-folder.png")
        X.click(self.wid, *BUTTON4_CENTRE)
        self.assertTrue(wait_for(lambda: len(self.recorded()) == 1, 10), "the folder was not opened")
        self.assertEqual(self.recorded()[0], f"{self.exe_dir}/")

        X.click(self.wid, 100, 68)
        self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 30), "no log of the scan")
        # The file's name: DDMMYY_hhmmss.log, narrower than the folder's path.
        self.assertTrue(wait_for(lambda: 60 < self.row() < folder_row - 20, 5), f"row {self.row()} vs {folder_row}")
        self.shot(self.wid, "log-row-file.png")
        X.click(self.wid, *BUTTON4_CENTRE)
        self.assertTrue(wait_for(lambda: len(self.recorded()) == 2, 10), "the folder was not opened")
        self.assertEqual(self.recorded()[1], f"{self.exe_dir}/")  # a desktop's file manager takes the folder
        X.ask_close(self.wid)
        self.assertTrue(self.ended(5))
        self.assertEqual(self.proc.returncode, 0)


class LogFolderAtStart(WindowCase):
    """An installed window whose folder and fall-back take no file: said at
    the start, naming the folder tried, before any adapter is looked for."""

    def test_said_at_start_naming_the_folder_tried(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv")
        home = self.dir / "home"
        home.mkdir()
        for folder, _, files in os.walk(self.dir):  # root's, 0755: nobody writes anywhere
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o755)
        root = self.dir / "fixture"
        xtest.add_ftdi_device(root, "1-1", "USB CAN", "QZ0123456789", "ttyUSB0")
        env = dict(self.fixture_env(root), HOME=str(home))
        env.pop("XDG_STATE_HOME", None)
        self.start(env, as_nobody=True)
        box = X.wait_window("^QUELBRIX$")
        self.assertIsNotNone(box, "no message box")
        self.assertEqual(X.windows("^QUELBRIX v"), [], "the main window must not open")
        x, y, w, h = X.geometry(box)
        self.assertGreater(w, 400)  # the fall-back's long path and the program's folder
        self.assertGreater(h, 2 * 16)
        self.shot(box, "log-folder-at-start.png")
        X.key(box, "Return")
        self.assertTrue(self.ended(5), "the program did not end after the message")
        self.assertEqual(self.proc.returncode, 3)
        self.assertFalse((home / ".local").exists())


class ScanOfEachKind(WindowCase):
    """With no options the window finds the slcan and the ELM327 simulator by
    their fixture trees, and a press of Start scans through them."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()

    def scan_through(self, extra, tty, dev):
        self.sim = simtools.Sim(ARGS.sim, self.dir / "fixture", None, extra)
        self.start(self.sim.env())
        wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(wid, "the main window did not open")
        self.assertTrue(wait_for(lambda: self.button_enabled(wid, BUTTON1_TEXT), 2))
        X.click(wid, 100, 68)
        self.assertTrue(wait_for(lambda: len(self.logs()) == 1, 60), "no log file beside the program")
        self.shot(wid, f"scanned-{tty}.png")
        text = self.logs()[0].read_bytes().decode("cp1251")
        self.assertIn(f"Open {tty} ", text)
        self.assertIn(dev, text)
        self.assertIn("RxD[KWP]: 00 00 07 63 61 83", text)
        self.assertIn(f"Close {tty}", text)
        X.ask_close(wid)
        self.assertTrue(self.ended(10))
        self.assertEqual(self.proc.returncode, 0)

    def test_slcan(self):
        self.scan_through(("--adapter", "slcan"), "ttyACM0", "DEV=SLCAN")

    def test_elm327(self):
        self.scan_through(("--adapter", "elm327"), "ttyUSB0", "DEV=ELM327 v1.5")


class Changes(WindowCase):
    """After a scan: what changed since the meter's previous read-out in the
    log folder, and «Отчёт», which writes the scan's HTML report beside its
    log and opens it with the program QUELBRIX_BROWSER names: here a
    stand-in that records its argument and then stays, as a browser does."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()
        self.record = self.dir / "browser.txt"
        self.browser = self.dir / "browser.sh"
        self.browser.write_text('#!/bin/sh\nprintf "%s %s\\n" "$$" "$1" >> "$BROWSER_RECORD"\nexec sleep 30\n')
        self.browser.chmod(0o755)
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "quick.json", 3)
        self.sim = simtools.Sim(ARGS.sim, self.dir / "fixture", profile)

    def tearDown(self):
        for line in self.recorded():  # the stand-ins still "browsing"
            try:
                os.kill(int(line.split()[0]), 9)
            except (ProcessLookupError, ValueError):
                pass
        super().tearDown()

    def recorded(self):
        return self.record.read_text().splitlines() if self.record.exists() else []

    def open_window(self, browser, args=()):
        self.start(dict(self.sim.env(), QUELBRIX_BROWSER=str(browser), BROWSER_RECORD=str(self.record)),
                   args=args)
        self.wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(self.wid, "the main window did not open")
        self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON1_TEXT), 2))

    def row_ink(self):
        return xtest.dark_pixels(X.pixels(self.wid, *CHANGES_ROW))

    def scan(self):
        before = len(self.logs())
        self.assertEqual(self.row_ink(), 0, "the row shows something before the scan")
        self.assertFalse(self.button_enabled(self.wid, BUTTON3_TEXT), "«Отчёт» before a scan")
        X.click(self.wid, 100, 68)
        self.assertTrue(wait_for(lambda: len(self.logs()) == before + 1, 30), "no log of the scan")
        self.assertTrue(wait_for(lambda: self.row_ink() > 20, 10), "no count after the scan")
        self.assertTrue(self.button_enabled(self.wid, BUTTON3_TEXT), "«Отчёт» stays disabled")

    def close(self):
        X.ask_close(self.wid)
        self.assertTrue(self.ended(5), "the program did not end")
        self.assertEqual(self.proc.returncode, 0)
        lines = (self.dir / "output.txt").read_text().splitlines()
        # Under LeakSanitizer the suppressions it used follow the program's
        # own lines: its standard error goes to the same file.
        if "Suppressions used:" in lines:
            lines = lines[:lines.index("Suppressions used:") - 1]
        return lines

    def test_first_read_out_then_the_count_since_it_and_the_report(self):
        self.open_window(self.browser)
        self.scan()
        first = self.logs()[0]
        self.shot(self.wid, "changes-first.png")
        out = self.close()
        self.assertEqual(out[-3:], ["METER: XXXXX-12ABC", "CHANGED: first read-out", f"LOG: {first}"])

        # The meter read again after two of its identifiers changed: the
        # first read-out, edited, is its previous one.
        text = first.read_bytes().decode("cp1251")
        for reply, new in (("61 05 00 01 E2 40", "61 05 00 01 E2 41"), ("61 90 3A 98 01 6D", "61 90 3A 98 01 6E")):
            self.assertIn(reply, text)
            text = text.replace(reply, new)
        first.write_bytes(text.encode("cp1251"))
        self.open_window(self.browser)
        self.scan()
        second = [log for log in self.logs() if log != first][0]
        self.shot(self.wid, "changes-since.png")

        X.click(self.wid, *BUTTON3_CENTRE)
        self.assertTrue(wait_for(lambda: self.recorded(), 10), "the browser was not started")
        html = second.with_suffix(".html")
        self.assertEqual(self.recorded()[0].split(" ", 1)[1], str(html))
        page = html.read_text(encoding="utf-8")
        self.assertIn("<html", page)
        self.assertIn("12ABC-34567", page)
        # The browser stays open; the window does not wait for it.
        self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON3_TEXT), 5))
        started = time.time()
        out = self.close()
        self.assertLess(time.time() - started, 3)
        self.assertEqual(out[-3:], ["METER: XXXXX-12ABC", "CHANGED: 2", f"LOG: {second}"])

    def test_a_browser_that_cannot_be_started_is_said(self):
        self.open_window(self.dir / "no-such-browser")
        self.scan()
        X.click(self.wid, *BUTTON3_CENTRE)
        box = X.wait_window("^QUELBRIX$", timeout=10)
        self.assertIsNotNone(box, "no message about the report")
        self.shot(box, "report-not-opened.png")
        X.key(box, "Return")
        self.assertTrue(wait_for(lambda: X.windows("^QUELBRIX$") == [], 5), "the message stays")
        # Written all the same: it is there to open by hand.
        self.assertTrue(self.logs()[0].with_suffix(".html").exists())
        self.close()


class Languages(Changes):
    """The same window in Russian and in English (--lang): a full scan in
    each, every text inside its place on the fixed-size form."""

    # Changes' own cases run there, not again here.
    test_first_read_out_then_the_count_since_it_and_the_report = None
    test_a_browser_that_cannot_be_started_is_said = None

    def scan_in(self, lang):
        self.open_window(self.browser, args=("--lang", lang))
        # After the first tick, as the technician sees the idle window.
        self.assertTrue(wait_for(lambda: not self.button_enabled(self.wid, BUTTON2_TEXT), 2))
        self.shot(self.wid, f"form-{lang}-before.png")
        button = X.pixels(self.wid, *BUTTON1_TEXT)
        self.scan()
        row = xtest.dark_extent(X.pixels(self.wid, *CHANGES_ROW), CHANGES_ROW[2])
        self.shot(self.wid, f"form-{lang}.png")
        out = self.close()
        return button, row, out

    def test_a_scan_in_each_language(self):
        ru_button, ru_row, ru_out = self.scan_in("ru")
        en_button, en_row, en_out = self.scan_in("en")
        # «Пуск» and "Start" are other ink in the same bevel.
        self.assertNotEqual(ru_button, en_button)
        self.assertGreater(xtest.dark_pixels(en_button), 10)
        # The changes row ("Changes: 0 vs 15.12.26 07:12") ends left of the
        # report's button, with room to spare; so does the log row.
        for row in (ru_row, en_row):
            self.assertGreater(row, 60)
            self.assertLess(row, CHANGES_ROW[2] - 4)
        # What scripts read is the same in both.
        for out, changed in ((ru_out, "CHANGED: first read-out"), (en_out, "CHANGED: 0")):
            self.assertEqual(out[-3], "METER: XXXXX-12ABC", out)
            self.assertEqual(out[-2], changed, out)
            self.assertTrue(out[-1].startswith("LOG: "), out)
        logs = self.logs()
        self.assertEqual(len(logs), 2)
        for log in logs:  # the log's lines as ever, whatever the window's language
            self.assertIn("Close ttyUSB0", log.read_bytes().decode("cp1251"))


class MeterChoice(WindowCase):
    """The drop-down of meter definitions below the log row: the shipped
    ones, then the user's folder ($XDG_CONFIG_HOME/quelbrix/meters); a
    broken file is offered with its fault, refused with its file and line
    when chosen, and keeps Start off; the one chosen is read and named at
    the top of the log."""

    SHIPPED = 7  # the shipped definitions come first, the user's after them in name order

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()
        self.config = self.dir / "config"
        self.meters = self.config / "quelbrix" / "meters"
        self.meters.mkdir(parents=True)
        simtools.user_meters(self.meters)

    def open_window(self, args, profile=None):
        if profile is None:
            profile = simtools.slow_profile(ARGS.profiles, self.dir / "quick.json", 3)
        self.sim = simtools.Sim(ARGS.sim, self.dir / f"fixture-{len(self.logs())}", profile)
        self.start(dict(self.sim.env(), XDG_CONFIG_HOME=str(self.config)), args=args)
        self.wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(self.wid, "the main window did not open")
        self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON1_TEXT), 2))

    def pick(self, downs, shot=None):
        """Opens the list, moves `downs` entries on from the one chosen and takes it."""
        X.click(self.wid, *CHOICE_CENTRE)
        time.sleep(0.4)
        if shot and ARGS.artifacts:  # the open list spills over the form: the screen's part
            x, y, w, h = X.geometry(self.wid)
            subprocess.run(["import", "-window", "root", "-crop", f"520x380+{x - 10}+{y - 10}", "+repage",
                            str(Path(ARGS.artifacts) / shot)], env=X.env, check=True)
        for _ in range(downs):
            subprocess.run(["xdotool", "key", "Down"], env=X.env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=X.env, check=True)

    def scan(self):
        before = len(self.logs())
        X.click(self.wid, 100, 68)
        self.assertTrue(wait_for(lambda: len(self.logs()) == before + 1, 30), "no log of the scan")
        self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON1_TEXT), 10))
        log = [p for p in self.logs()][-1]
        return [line.split(": ", 1)[1] for line in log.read_bytes().decode("cp1251").splitlines()]

    def close(self):
        X.ask_close(self.wid)
        self.assertTrue(self.ended(10), "the program did not end")
        self.assertEqual(self.proc.returncode, 0)
        self.sim.stop()
        self.sim = None

    def test_a_broken_file_is_refused_and_the_users_own_is_read(self):
        for lang in ("ru", "en"):
            with self.subTest(lang=lang):
                for log in self.logs():
                    log.unlink()
                self.open_window(("--lang", lang))
                self.shot(self.wid, f"meter-choice-{lang}.png")
                default_name = X.pixels(self.wid, *CHOICE_TEXT)
                self.assertGreater(xtest.dark_pixels(default_name), 40, "the drop-down shows no name")
                # The default, as ever: no definition named in the log.
                lines = self.scan()
                self.assertTrue(lines[0].startswith("Open ttyUSB0 "), lines[0])
                self.assertFalse(any(line.startswith("Meter definition") for line in lines))

                self.pick(self.SHIPPED, shot=f"meter-list-{lang}.png")  # bad.toml
                box = X.wait_window("^QUELBRIX$", timeout=5)
                self.assertIsNotNone(box, "no message about the broken definition")
                x, y, w, h = X.geometry(box)
                self.assertGreater(w, 300)  # the sentence, then the file's path, its line and fault
                self.assertGreater(h, 2 * 16)
                self.shot(box, f"meter-refused-{lang}.png")
                X.key(box, "Return")
                self.assertTrue(wait_for(lambda: X.windows("^QUELBRIX$") == [], 5), "the message stays")
                self.assertTrue(wait_for(lambda: not self.button_enabled(self.wid, BUTTON1_TEXT), 2),
                                "Start stays on with a refused definition")
                self.assertNotEqual(X.pixels(self.wid, *CHOICE_TEXT), default_name)
                self.shot(self.wid, f"meter-refused-form-{lang}.png")
                X.click(self.wid, 100, 68)
                time.sleep(1.0)
                self.assertEqual(len(self.logs()), 1, "a refused definition was read")

                self.pick(1)  # bench.toml
                self.assertTrue(wait_for(lambda: self.button_enabled(self.wid, BUTTON1_TEXT), 2),
                                "Start stays off after a usable definition")
                self.shot(self.wid, f"meter-chosen-{lang}.png")
                lines = self.scan()
                self.assertEqual(lines[0], f"Meter definition: bench (Bench cluster) FILE={self.meters / 'bench.toml'}")
                self.assertTrue(lines[1].startswith("Open ttyUSB0 "), lines[1])
                self.assertIn("RxD[KWP]: 00 00 07 63 61 83", "\n".join(lines))
                self.close()

    def test_the_command_lines_choice_is_chosen(self):
        # The simulator plays a UDS cluster at the shipped definition's
        # identifiers: the window reads it as --meter names it.
        self.open_window(("--meter", "uds-cluster"), str(Path(ARGS.profiles) / "uds-cluster.json"))
        self.shot(self.wid, "meter-command-line.png")
        lines = self.scan()
        self.assertEqual(lines[0], "Meter definition: uds-cluster (UDS cluster)")
        self.assertTrue(any(line.startswith("TxD[UDS]: ") for line in lines), lines[:8])
        self.close()

    def test_the_fields_a_definition_marks_are_shown_after_the_read_out(self):
        # The simulator's default meter as its definition decodes it: three
        # fields marked to show (odometer, supply voltage, service), one
        # line each below the changes row; the rows under them move down.
        moved = 3 * 16 + 4
        lines = [(8, 150 + 16 * i, 303, 16) for i in range(3)]
        for lang in ("ru", "en"):
            with self.subTest(lang=lang):
                self.open_window(("--lang", lang, "--meter", str(REPO / "sim" / "meters" / "sim-default.toml")))
                self.assertEqual(X.geometry(self.wid)[2:], (CLIENT[0], CLIENT[1] + moved))
                self.assertEqual([xtest.dark_pixels(X.pixels(self.wid, *line)) for line in lines], [0, 0, 0],
                                 "values before a read-out")
                self.assertGreater(xtest.dark_pixels(X.pixels(self.wid, 8, 156 + moved, 40, 16)), 20,
                                   "the log row is not below the lines")
                self.assertGreater(xtest.dark_pixels(X.pixels(self.wid, *CHOICE_TEXT[:1], CHOICE_TEXT[1] + moved,
                                                              *CHOICE_TEXT[2:])), 40, "the drop-down did not move")
                self.scan()
                self.assertTrue(wait_for(lambda: all(xtest.dark_pixels(X.pixels(self.wid, *line)) > 40
                                                     for line in lines), 10), "the values are not shown")
                self.shot(self.wid, f"form-values-{lang}.png")
                self.close()


class StoppedScan(WindowCase):
    """Stop in the middle of a scan: the changes row says the read-out was
    stopped, in either language, and the CHANGED: line at the close says
    the same; no count is shown for it."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "slow.json", 60)
        self.sim = simtools.Sim(ARGS.sim, self.dir / "fixture", profile)

    def stop_in(self, lang):
        self.start(self.sim.env(), args=("--lang", lang))
        wid = X.wait_window("^QUELBRIX v")
        self.assertIsNotNone(wid, "the main window did not open")
        self.assertTrue(wait_for(lambda: self.button_enabled(wid, BUTTON1_TEXT), 2))
        before = len(self.logs())
        X.click(wid, 100, 68)
        self.assertTrue(wait_for(lambda: self.button_enabled(wid, BUTTON2_TEXT), 2), "Stop stays disabled")
        time.sleep(0.8)  # into the probes' replies, 60 ms each
        X.click(wid, 213, 68)
        self.assertTrue(wait_for(lambda: len(self.logs()) == before + 1, 10), "no log of the stopped scan")
        self.assertTrue(wait_for(lambda: xtest.dark_pixels(X.pixels(wid, *CHANGES_ROW)) > 20, 10),
                        "the row says nothing after the stop")
        time.sleep(0.3)
        row = xtest.dark_extent(X.pixels(wid, *CHANGES_ROW), CHANGES_ROW[2])
        self.shot(wid, f"stopped-{lang}.png")
        self.assertLess(row, CHANGES_ROW[2] - 4)  # left of the report's button
        X.ask_close(wid)
        self.assertTrue(self.ended(5), "the program did not end")
        self.assertEqual(self.proc.returncode, 0)
        lines = (self.dir / "output.txt").read_text().splitlines()
        if "Suppressions used:" in lines:
            lines = lines[:lines.index("Suppressions used:") - 1]
        text = self.logs()[-1].read_bytes().decode("cp1251")
        self.assertNotIn("TxD[KWP]: 00 00 07 43 10 81", text)
        return lines, text.count("TxD[KWP]: ")

    def test_the_row_says_stopped_in_each_language(self):
        for lang in ("ru", "en"):
            with self.subTest(lang=lang):
                out, sent = self.stop_in(lang)
                self.assertRegex(out[-2], rf"^CHANGED: stopped after {sent} of (36|48)$", out)
                self.assertTrue(out[-1].startswith("LOG: "), out)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--quelbrix", required=True)
    parser.add_argument("--sim")
    parser.add_argument("--profiles")
    parser.add_argument("--artifacts")
    ARGS, rest = parser.parse_known_args()
    global SIM_READY
    SIM_READY = bool(ARGS.sim and ARGS.profiles and os.path.exists(ARGS.sim))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
