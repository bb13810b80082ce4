"""tools/run.sh as a technician runs it: headless and with the window under
Xvfb, against the simulator it starts or an adapter discovery accepts, and
its answers to bad options. The build folder is the suite's own
(QUELBRIX_BUILD_DIR), so run.sh only checks that it is up to date.

Usage: run_script_test.py --repo DIR --build DIR [--sim PATH] [--window]
       [unittest arguments]"""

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

sys.path.insert(0, str(Path(__file__).resolve().parent))
import simtools  # noqa: E402
import xtest  # noqa: E402

ARGS = None
BUTTON1_TEXT = (66, 58, 71, 21)  # inside the button's bevel


class RunScript(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quelbrix_run_"))
        self.cwd = self.dir / "elsewhere"  # the caller's folder, not the repository
        self.cwd.mkdir()
        (self.dir / "empty-sys").mkdir()
        self.written = []
        self.sim = None

    def tearDown(self):
        if self.sim is not None:
            self.sim.stop()
        for log in self.written:  # the logs went beside the suite's programs
            Path(log).unlink(missing_ok=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ, QUELBRIX_BUILD_DIR=ARGS.build,
                   QUELBRIX_SYSFS=str(self.dir / "empty-sys"))  # no adapter of this machine
        env.pop("DISPLAY", None)
        env.update(extra)
        return env

    def script(self):
        return [str(Path(ARGS.repo) / "tools" / "run.sh")]

    def run_script(self, *args, env=None, timeout=300):
        return subprocess.run(self.script() + list(args), cwd=self.cwd, env=env or self.env(),
                              capture_output=True, timeout=timeout)

    def assert_meter_and_log(self, out):
        lines = out.splitlines()
        meters = [line for line in lines if line.startswith("METER: ")]
        logs = [line[len("LOG: "):] for line in lines if line.startswith("LOG: ")]
        self.assertEqual(len(meters), 1, out)
        self.assertGreater(len(meters[0]), len("METER: "), out)
        self.assertEqual(len(logs), 1, out)
        self.written.append(logs[0])
        log = Path(logs[0])
        self.assertTrue(log.is_absolute() and log.is_file(), out)
        self.assertIn("RxD[KWP]: 00 00 07 63 61 83", log.read_bytes().decode("cp1251"))
        return lines

    def test_bad_options_are_named_before_anything_runs(self):
        # In the user's language (the suite's is Russian), or --lang's; the
        # one error and where the help is.
        cases = ((["--profile"], "run.sh: после --profile нужен файл"),
                 (["--profile="], "run.sh: после --profile нужен файл"),
                 (["--bogus"], "run.sh: неизвестный параметр: --bogus"),
                 (["--profile", "missing.json"],
                  f"run.sh: нет такого профиля: {self.cwd}/missing.json"),
                 (["--adapter", "can232"], "run.sh: --adapter принимает ftdi, slcan, elm327 или socketcan"),
                 (["--port"], "run.sh: после --port нужно значение"),
                 (["--lang", "de"], "run.sh: --lang принимает ru или en"),
                 (["--meter"], "run.sh: после --meter нужно значение"),
                 (["--sim", "--port", "ttyUSB0"],
                  "run.sh: --port называет адаптер: он не сочетается с --sim"),
                 (["--lang", "en", "--bogus"], "run.sh: unknown option: --bogus"),
                 (["--lang", "en", "--port"], "run.sh: --port needs a value"))
        for args, message in cases:
            r = self.run_script(*args, timeout=30)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, b"", args)
            pointer = "see tools/run.sh --help" if "en" in args else "справка: tools/run.sh --help"
            self.assertEqual(r.stderr.decode().splitlines(), [message, "run.sh: " + pointer], args)
        for args, words in (((), ("--profile ФАЙЛ", "Код завершения:")),
                            (("--lang", "en"), ("--profile FILE", "Exit status:"))):
            r = self.run_script(*args, "--help", timeout=30)
            self.assertEqual(r.returncode, 0)
            for word in words:
                self.assertIn(word, r.stdout.decode())

    def test_every_text_in_both_languages(self):
        """run.sh's table: each English text with words has a Russian one
        that differs from it, in Cyrillic, with the same values in it."""
        text = (Path(ARGS.repo) / "tools" / "run.sh").read_text()
        table = text[text.index("\nsay() {"):]
        table = table[:table.index("\n  esac\n")].replace("'\"'\"'", "'")
        ru = re.findall(r"\bru='([^']*)'", table)
        en = re.findall(r"\ben='([^']*)'", table)
        keys = re.findall(r"^    ([a-z_]+)\)", table, re.M)
        self.assertEqual(len(ru), len(keys))
        self.assertEqual(len(en), len(keys))
        self.assertGreater(len(keys), 15)
        for key, russian, english in zip(keys, ru, en):
            self.assertNotRegex(english, "[А-Яа-яЁё]", key)
            if re.search("[A-Za-z]", english):
                self.assertNotEqual(russian, english, key)
                self.assertRegex(russian, "[А-Яа-яЁё]", key)
            self.assertEqual(russian.count("%s"), english.count("%s"), key)

    def test_headless_with_a_profile_relative_to_the_caller(self):
        shutil.copy(Path(ARGS.repo) / "sim/profiles/default.json", self.cwd / "rel.json")
        r = self.run_script("--profile", "rel.json")
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("читается симулятор (rel.json)", out)
        # Every program the README then names, in one folder, and it says which.
        bin_dir = Path(ARGS.build) / "bin"
        self.assertIn(f"Программы: {bin_dir} (quelbrix, quelbrix-scan, quelbrix-report, quelbrix-sim)", out)
        for program in ("quelbrix-scan", "quelbrix-report", "quelbrix-sim"):
            self.assertTrue(os.access(bin_dir / program, os.X_OK), program)
        lines = self.assert_meter_and_log(out)
        # The program's last lines; a read-out is compared with the meter's previous one.
        self.assertEqual(lines[-3][:len("METER: ")], "METER: ")
        self.assertTrue(lines[-2].startswith("CHANGED: "), lines[-2])
        self.assertTrue(lines[-1].startswith("LOG: "))

    def test_a_meter_definition_and_the_simulator_playing_it(self):
        r = self.run_script("--meter", "uds-cluster", "--lang", "en")
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("scanning the simulator (uds-cluster.json)", out)
        self.assertIn("METER: 5G0920860A VDZ12345678901", out.splitlines())
        log = [line[len("LOG: "):] for line in out.splitlines() if line.startswith("LOG: ")][0]
        self.written.append(log)
        text = Path(log).read_bytes().decode("cp1251")
        self.assertIn("Meter definition: uds-cluster (UDS cluster)", text)
        self.assertIn("TxD[UDS]: 00 00 07 14 19 02 FF", text)
        # A file relative to the caller; a broken one is refused before anything runs.
        (self.cwd / "bad.toml").write_text('format = 1\nprotocol = "KWP2000"\n', encoding="utf-8")
        r = self.run_script("--meter", "bad.toml", "--lang", "en", timeout=60)
        self.assertEqual(r.returncode, 2, r.stdout.decode() + r.stderr.decode())
        self.assertIn(f"quelbrix-scan: {self.cwd}/bad.toml:1: the key name is missing", r.stderr.decode())

    def test_adapter_that_discovery_accepts_is_used(self):
        if not ARGS.sim:
            self.skipTest("no simulator given")
        # The suite's simulator plays an attached adapter on its own fixture.
        self.sim = simtools.Sim(ARGS.sim, self.dir / "attached")
        r = self.run_script(env=self.sim.env(self.env()))
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("Адаптер: DEVICE: USB CAN adapter [ttyUSB0]", out)
        self.assertNotIn("симулятор", out)
        self.assert_meter_and_log(out)
        # --sim scans run.sh's own simulator all the same; --console keeps the
        # window shut even with a display.
        r = self.run_script("--sim", "--console",
                            env=self.sim.env(self.env(DISPLAY=":nonexistent")))
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("читается симулятор (default.json)", out)
        self.assertNotIn("Адаптер:", out)
        self.assert_meter_and_log(out)

    def test_port_and_adapter_options_are_passed_on(self):
        if not ARGS.sim:
            self.skipTest("no simulator given")
        # The attached adapter named by its port: neither discovery nor run.sh's simulator.
        self.sim = simtools.Sim(ARGS.sim, self.dir / "attached")
        r = self.run_script("--console", "--port", "ttyUSB0", env=self.sim.env(self.env()))
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("DEVICE: FTDI [ttyUSB0]", out)
        self.assertNotIn("симулятор", out)
        self.assert_meter_and_log(out)
        # The program's own refusal, with its status, comes through.
        r = self.run_script("--console", "--port", "ttyUSB0", "--baud", "115200",
                            env=self.sim.env(self.env()), timeout=60)
        self.assertEqual(r.returncode, 2, r.stdout.decode())
        self.assertIn("--baud только вместе с --adapter slcan или elm327", r.stderr.decode())
        # --lang reaches the program: its human lines in English, the
        # prefixes scripts read as ever.
        r = self.run_script("--console", "--port", "ttyUSB0", "--lang", "en",
                            env=self.sim.env(self.env()), timeout=60)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertIn("Status: Idle", out)
        self.assertNotIn("Статус:", out)
        self.assertIn("DEVICE: FTDI [ttyUSB0]", out)
        self.assert_meter_and_log(out)

    def test_the_simulator_plays_the_chosen_adapter(self):
        for adapter, dev in (("slcan", "DEV=SLCAN"), ("elm327", "DEV=ELM327 v1.5")):
            r = self.run_script("--console", "--sim", "--adapter", adapter)
            out = r.stdout.decode()
            self.assertEqual(r.returncode, 0, out + r.stderr.decode())
            self.assertIn(f"Симулятор ({adapter}) на /dev/pts/", out)
            self.assert_meter_and_log(out)
            log = Path(self.written[-1]).read_bytes().decode("cp1251")
            self.assertIn(dev, log.splitlines()[0])
            self.assertIn("TxD[KWP]: 00 00 07 43 10 81", log)

    def test_sim_readme_commands_by_hand(self):
        """sim/README.md's commands for pointing the host at the simulator, on this build."""
        text = (Path(ARGS.repo) / "sim/README.md").read_text()
        section = text[text.index("## Pointing the host at the simulator by hand"):]
        block = section.split("```")[1].strip()
        fixture = self.dir / "qfx"
        script = block.replace("build-sim", ARGS.build).replace("/tmp/qfx", str(fixture))
        # No display here: the window's line fails at once and the headless one scans.
        r = subprocess.run(["bash", "-c", script], cwd=ARGS.repo, env=self.env(),
                           capture_output=True, timeout=120)
        out = r.stdout.decode()
        self.assert_meter_and_log(out)
        self.assertIn("DEVICE: USB CAN adapter [ttyUSB0]", out)
        end = time.time() + 5
        while fixture.exists() and time.time() < end:  # the simulator tidies up on its signal
            time.sleep(0.05)
        self.assertFalse(fixture.exists())

    def test_window_press_start_then_close(self):
        if not ARGS.window:
            self.skipTest("no window build, Xvfb or xdotool")
        xvfb, name = xtest.start_xvfb(140)
        x = xtest.X11(name)
        try:
            # Its own session: a failed case ends run.sh with its simulator and window.
            proc = subprocess.Popen(self.script(), cwd=self.cwd, env=self.env(DISPLAY=name),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    start_new_session=True)
            try:
                wid = x.wait_window("^QUELBRIX v", timeout=180)
                if wid is None:
                    os.killpg(proc.pid, signal.SIGTERM)
                    out, err = proc.communicate(timeout=30)
                    self.fail("the window did not open:\n" + out.decode() + err.decode())

                def start_on():
                    return xtest.dark_pixels(x.pixels(wid, *BUTTON1_TEXT)) > 10

                end = time.time() + 5  # the first tick enables «Пуск»
                while not start_on() and time.time() < end:
                    time.sleep(0.05)
                self.assertTrue(start_on(), "«Пуск» never became clickable")
                x.click(wid, 100, 68)
                end = time.time() + 60
                pressed = back_on = False
                while time.time() < end:  # «Пуск» goes off, and back on once the scan is done
                    on = start_on()
                    pressed = pressed or not on
                    back_on = pressed and on
                    if back_on:
                        break
                    time.sleep(0.02)  # the default meter's scan keeps «Пуск» off some 0.2 s
                self.assertTrue(pressed, "«Пуск» did not start a scan")
                self.assertTrue(back_on, "«Пуск» did not come back on: the scan did not end")
                x.ask_close(wid)
                out, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        finally:
            x.close()
            xvfb.terminate()
            xvfb.wait()
        out = out.decode()
        self.assertEqual(proc.returncode, 0, out + err.decode())
        self.assertIn("Нажмите «Пуск» в окне", out)
        self.assert_meter_and_log(out)
        self.assertNotIn("Чтение не запускалось.", out)

    def test_window_that_cannot_open_in_english(self):
        # The English technician is told to press «Start», as the button
        # reads; a window that cannot open runs no scan, and says so.
        if not ARGS.window:
            self.skipTest("no window build")
        r = self.run_script("--lang", "en", env=self.env(DISPLAY=":nonexistent"), timeout=120)
        out = r.stdout.decode()
        self.assertIn("Press «Start» in the window; close it when the scan is done.", out)
        self.assertNotIn("Пуск", out)
        self.assertIn("No scan was run.", out)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--sim")
    parser.add_argument("--window", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
