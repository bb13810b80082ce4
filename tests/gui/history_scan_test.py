"""The read-out history built from real scans: quelbrix-scan reads
quelbrix-sim's default meter, the same meter after a repair
(sim/profiles/after-repair.json) and another meter into one log folder;
quelbrix-report lists them by meter, compares them and says in the report
what changed since the meter's previous read-out. Bad files in the folder
are listed, never fatal.

Usage: history_scan_test.py --scan PATH --sim PATH --report PATH --profiles DIR [unittest arguments]"""

import argparse
import json
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ARGS = None


def scan_into(profile, folder, work, stop_after=None, args=()):
    """One scan of the simulated meter of `profile`; the log is moved into
    `folder` under its own name, or the first free _N form of it (as the
    programs save a second log of the same second). With `stop_after` (a
    number of seconds into the exchange) the scan is stopped by Ctrl-C then;
    the runner's output lines are kept in `work`'s .lines. `args`: more of
    quelbrix-scan's options (--meter uds-cluster)."""
    fixture = work / "fixture"
    logs = work / "logs"
    logs.mkdir(parents=True)
    sim = subprocess.Popen([ARGS.sim, "--fixture", str(fixture), "--profile", str(profile)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if not sim.stdout.readline().strip():
            raise RuntimeError("quelbrix-sim did not start: " + sim.stderr.read())
        env = {"QUELBRIX_SYSFS": str(fixture / "sys"), "QUELBRIX_DEV": str(fixture / "dev"), "PATH": "/usr/bin:/bin"}
        if stop_after is None:
            r = subprocess.run([ARGS.scan, "--log-dir", str(logs), *args], env=env, capture_output=True, timeout=120)
            if r.returncode != 0:
                raise RuntimeError("quelbrix-scan failed: " + r.stdout.decode() + r.stderr.decode())
        else:
            proc = subprocess.Popen([ARGS.scan, "--log-dir", str(logs), *args], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            for raw in proc.stdout:
                if raw.decode().startswith("Status: Exchange"):
                    break
            time.sleep(stop_after)
            proc.send_signal(signal.SIGINT)
            rest, err = proc.communicate(timeout=60)
            scan_into.lines = rest.decode().splitlines()
            scan_into.status = proc.returncode
    finally:
        sim.terminate()
        sim.wait(timeout=10)
        sim.stdout.close()
        sim.stderr.close()
    log = next(logs.glob("*.log"))
    target = folder / log.name
    n = 2
    while target.exists():
        target = folder / f"{log.stem}_{n}.log"
        n += 1
    shutil.move(str(log), str(target))
    shutil.rmtree(work)
    return target


class History(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="quelbrix_history_"))
        cls.folder = cls.dir / "logs"
        cls.folder.mkdir()
        profiles = Path(ARGS.profiles)
        other = json.loads((profiles / "default.json").read_text())
        other["identification"]["text"] = "12ABC-34567 KOMBI HW05 SW0400"
        (cls.dir / "other.json").write_text(json.dumps(other))
        cls.before = scan_into(profiles / "default.json", cls.folder, cls.dir / "w1")
        cls.after = scan_into(profiles / "after-repair.json", cls.folder, cls.dir / "w2")
        cls.other = scan_into(cls.dir / "other.json", cls.folder, cls.dir / "w3")
        # What a shared folder may hold besides: a log being written, foreign
        # files, an empty one, a large one that is not a log.
        cut = cls.before.read_bytes()
        (cls.folder / "311299_235959.log").write_bytes(cut[: cut.rindex(b"RxD[KWP]: 00 00 07 63 61 90") + 20])
        (cls.folder / "readme.log").write_text("not a log\n")
        (cls.folder / "020120_000000.log").write_bytes(b"")
        with open(cls.folder / "030120_000000.log", "wb") as big:
            big.truncate(100 * 1024 * 1024)
        with open(cls.folder / "040120_000000.log", "wb") as big:  # begins as a log
            big.write(cut[:cut.index(b"\n") + 1])
            big.truncate(100 * 1024 * 1024)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def report(self, *args):
        # These tests run under a Russian locale; they read the English report.
        return subprocess.run([ARGS.report, "--lang", "en", *args], capture_output=True, timeout=60)

    def test_history_groups_the_scans_by_meter(self):
        r = self.report("--history", "--json", str(self.folder))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        h = json.loads(r.stdout)
        meters = {m["identification"]["0x83"]: m["readouts"] for m in h["meters"]}
        self.assertEqual(set(meters), {"12ABC-34567 KOMBI HW04 SW0312", "12ABC-34567 KOMBI HW05 SW0400"})
        default = meters["12ABC-34567 KOMBI HW04 SW0312"]
        # The log being written (cut in half) is the newest, then the read-out
        # after the repair, then the one before.
        files = [Path(e["file"]).name for e in default]
        self.assertEqual(files, ["311299_235959.log", self.after.name, self.before.name])
        self.assertTrue(default[0]["outcome"].startswith("cut short"), default[0]["outcome"])
        self.assertEqual(default[1]["outcome"], "complete")
        self.assertTrue(default[1]["adapter"].endswith(" on ttyUSB0"), default[1]["adapter"])
        self.assertEqual([Path(e["file"]).name for e in meters["12ABC-34567 KOMBI HW05 SW0400"]], [self.other.name])
        others = {Path(e["file"]).name: e["outcome"] for e in h["others"]}
        self.assertEqual(others, {"readme.log": "not an exchange log (line 1)",
                                  "020120_000000.log": "empty, no line yet (still being written?)",
                                  "030120_000000.log": "not an exchange log (line 1)",
                                  "040120_000000.log": "larger than any log (100 MB): not read"})
        text = self.report("--history", str(self.folder)).stdout.decode()
        self.assertIn("4 read-outs of 2 meters, 4 other logs", text)

    def test_previous_shows_the_repair(self):
        r = self.report("--previous", str(self.after))
        self.assertEqual(r.returncode, 1, r.stderr.decode())
        out = r.stdout.decode()
        self.assertIn("0x05  changed                   00 01 E2 [40] -> 00 01 E2 [4C]", out)
        self.assertIn("0x10  changed                   00 00 [10] 00 00 00 00 80 -> 00 00 [00] 00 00 00 00 80", out)
        self.assertIn("0x06  only in the new read-out  not supported -> 4B", out)
        self.assertIn("0x90  now negative              3A 98 01 6D -> negative: conditionsNotCorrect-requestSequenceError "
                      "(0x22)", out)
        self.assertIn("Summary: 2 changed, 1 now negative, 1 only in the new read-out, 8 unchanged", out)
        self.assertEqual(self.report("--previous", str(self.after), "--ignore", "05,10,06,90").returncode, 0)
        # The first read-out of the meter has none.
        first = self.report("--previous", str(self.before))
        self.assertEqual(first.returncode, 2)
        self.assertIn("no earlier read-out of this meter", first.stderr.decode())

    def test_diff_of_two_meters_and_of_one_with_itself(self):
        same = self.report("--diff", str(self.before), str(self.before))
        self.assertEqual(same.returncode, 0, same.stdout.decode())
        r = self.report("--diff", str(self.before), str(self.other), "--json")
        self.assertEqual(r.returncode, 1)
        d = json.loads(r.stdout)
        self.assertFalse(d["same_meter"])
        self.assertEqual(d["identification"]["0x83"], {"old": "12ABC-34567 KOMBI HW04 SW0312",
                                                       "new": "12ABC-34567 KOMBI HW05 SW0400", "changed": True})

    def test_report_of_the_repaired_meter_says_what_changed(self):
        r = self.report(str(self.after))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        out = r.stdout.decode()
        self.assertIn(f"{self.before})\n  2 changed, 1 now negative, 1 only in the new read-out, 8 unchanged\n", out)

    def test_bad_files_get_a_line_each(self):
        for name, says in (("030120_000000.log", "030120_000000.log:1: not an exchange log line"),
                           ("020120_000000.log", "020120_000000.log:1: empty file, not an exchange log"),
                           ("040120_000000.log", "040120_000000.log:2: not an exchange log line"),
                           ("missing.log", "missing.log: cannot open the file")):
            with self.subTest(name=name):
                r = self.report("--diff", str(self.before), str(self.folder / name))
                self.assertEqual(r.returncode, 2, r.stderr.decode())
                self.assertEqual(r.stdout, b"")
                lines = r.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(says, lines[0])
        # A log cut short is usable: what it holds is compared, the rest named.
        r = self.report("--diff", str(self.before), str(self.folder / "311299_235959.log"))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertRegex(r.stdout.decode(), r"Summary: nothing differs in what both hold: \d+ not compared")

    def test_history_without_a_folder_reads_the_programs_log_folder(self):
        # Beside the program, where it may write: the folder the programs use.
        home = self.dir / "program"
        home.mkdir()
        shutil.copy(ARGS.report, home / "quelbrix-report")
        shutil.copy(self.before, home / self.before.name)
        r = subprocess.run([str(home / "quelbrix-report"), "--lang", "en", "--history"], capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("1 read-out of 1 meter, 0 other logs", r.stdout.decode())
        self.assertIn(str(home / self.before.name), r.stdout.decode())


class StoppedScan(unittest.TestCase):
    """A read-out stopped by Ctrl-C in the middle of its reads, beside a
    whole one of the same meter: the runner, the report, the history and the
    diff say it was stopped, and the next read-out is compared with the
    whole one."""

    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="quelbrix_stopped_"))
        cls.folder = cls.dir / "logs"
        cls.folder.mkdir()
        profiles = Path(ARGS.profiles)
        slow = json.loads((profiles / "default.json").read_text())
        slow["reply_delay_ms"] = 60  # some 3 s for the 48 requests
        (cls.dir / "slow.json").write_text(json.dumps(slow))
        cls.whole = scan_into(profiles / "default.json", cls.folder, cls.dir / "w1")
        cls.stopped = scan_into(cls.dir / "slow.json", cls.folder, cls.dir / "w2", stop_after=1.0)
        cls.stopped_lines, cls.stopped_status = scan_into.lines, scan_into.status
        cls.again = scan_into(profiles / "default.json", cls.folder, cls.dir / "w3")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def report(self, *args):
        return subprocess.run([ARGS.report, "--lang", "en", *args], capture_output=True, timeout=60)

    def test_the_runner_says_it_stopped(self):
        self.assertEqual(self.stopped_status, 11, self.stopped_lines)
        self.assertRegex(self.stopped_lines[-2], r"^CHANGED: stopped after \d+ of (36|48)$")
        self.assertEqual(self.stopped_lines[-1], f"LOG: {self.dir / 'w2' / 'logs' / self.stopped.name}")
        text = self.stopped.read_bytes().decode("cp1251")
        self.assertNotIn("TxD[KWP]: 00 00 07 43 10 81", text)

    def test_the_report_history_and_diff_say_so(self):
        sent = self.stopped_lines[-2].split()[3]
        out = self.report(str(self.stopped)).stdout.decode()
        self.assertRegex(out.splitlines()[1], rf"^Result:   stopped after {sent} of (36|48) requests · ")
        history = self.report("--history", str(self.folder)).stdout.decode()
        self.assertIn("3 read-outs of 1 meter", history)
        self.assertRegex(history, rf"  stopped after {sent} of (36|48) requests  .*{self.stopped.name}")
        diff = self.report("--previous", str(self.stopped))
        self.assertEqual(diff.returncode, 3, diff.stdout.decode())
        self.assertIn("Summary: the new read-out was stopped after", diff.stdout.decode())
        # The read-out after the stopped one is compared with the whole one.
        again = self.report("--previous", str(self.again))
        self.assertEqual(again.returncode, 0, again.stdout.decode())
        self.assertIn(f"--- {self.whole}", again.stdout.decode())
        self.assertIn("Summary: the same: 11 unchanged", again.stdout.decode())


def readme_blocks(starting):
    """The README's fenced blocks whose first line is `starting`, each as its lines."""
    text = (Path(ARGS.profiles).resolve().parents[1] / "README.md").read_text()
    blocks = []
    for block in text.split("```\n")[1::2]:
        lines = block.rstrip("\n").split("\n")
        if lines[0] == starting:
            blocks.append(lines)
    return blocks


def section(out, starting):
    """The lines of `out` from `starting` to the next blank line."""
    lines = out.split("\n")
    first = lines.index(starting)
    end = lines.index("", first)
    return lines[first:end]


class DecodedValues(unittest.TestCase):
    """README's "What the bytes mean" on real scans: the simulator's default
    meter and the same meter after a repair, decoded by its example
    definition; the README's decoded report and diff are what the programs
    print, and its commands run."""

    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="quelbrix_values_"))
        cls.folder = cls.dir / "logs"
        cls.folder.mkdir()
        profiles = Path(ARGS.profiles)
        cls.before = scan_into(profiles / "default.json", cls.folder, cls.dir / "w1")
        cls.after = scan_into(profiles / "after-repair.json", cls.folder, cls.dir / "w2")
        cls.repo = profiles.resolve().parents[1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def report(self, *args):
        # From the sources' folder, as the README's commands are written.
        return subprocess.run([ARGS.report, "--lang", "en", *args], capture_output=True, timeout=60, cwd=self.repo)

    HEADING = "Values by the definition sim-default (sim/meters/sim-default.toml)"

    def test_the_readmes_decoded_report_and_diff(self):
        blocks = readme_blocks(self.HEADING)
        self.assertEqual(len(blocks), 2, "the README shows a decoded report and a decoded diff")
        r = self.report("--meter", "sim/meters/sim-default.toml", str(self.after))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(section(r.stdout.decode(), self.HEADING), blocks[0])
        d = self.report("--previous", str(self.after), "--meter", "sim/meters/sim-default.toml")
        self.assertEqual(d.returncode, 1, d.stderr.decode())
        self.assertEqual(section(d.stdout.decode(), self.HEADING), blocks[1])
        # The since-previous section names the changed values too.
        self.assertIn("  0x05 odometer: 123 456 km -> 123 468 km, +12 km\n", r.stdout.decode())

    def test_the_readmes_other_commands(self):
        files = [str(self.before), str(self.after)]
        h = self.report("--history", str(self.folder), "--field", "odometer", "--meter", "sim/meters/sim-default.toml")
        self.assertEqual(h.returncode, 0, h.stderr.decode())
        self.assertRegex(h.stdout.decode(), rf"odometer 123 468 km  {self.after}\n")
        self.assertRegex(h.stdout.decode(), rf"odometer 123 456 km  {self.before}\n")
        c = self.report("--csv", "--meter", "sim/meters/sim-default.toml", *files)
        self.assertEqual(c.returncode, 0, c.stderr.decode())
        rows = c.stdout.decode("utf-8-sig").split("\r\n")
        self.assertEqual(rows[-1], "")
        self.assertEqual(len(rows), 1 + 2 * 17 + 1)  # the header, a row per field of each log
        self.assertIn(f"{self.after};2", c.stdout.decode())
        self.assertTrue(any(row.startswith(str(self.after)) and ";0x05;odometer;odometer;odometer;123468;km;" in row
                            for row in rows), rows)
        k = self.report("--check-meter", "sim/meters/sim-default.toml", *files)
        self.assertEqual(k.returncode, 0, k.stdout.decode())
        self.assertEqual(k.stdout.decode(), "no findings; fields: 17, identifiers with fields: 10; "
                                            "logs checked: 2, their replies: 23\n")



class UdsReport(unittest.TestCase):
    """README's "Other clusters": the report of a real read-out of the
    simulator's UDS cluster by the shipped definition is what it shows."""

    def test_the_readmes_uds_report(self):
        work = Path(tempfile.mkdtemp(prefix="quelbrix_uds_"))
        try:
            (work / "logs").mkdir()
            log = scan_into(Path(ARGS.profiles) / "uds-cluster.json", work / "logs", work / "w",
                            args=("--meter", "uds-cluster"))
            r = subprocess.run([ARGS.report, "--lang", "en", str(log)], capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            out = r.stdout.decode()
            blocks = readme_blocks("Meter:    5G0920860A")
            self.assertEqual(len(blocks), 1, "the README shows a UDS cluster's report")
            self.assertEqual(section(out, "Meter:    5G0920860A") + [""] +
                             section(out, "Fault memory (20 codes), status availability 7F"), blocks[0])
        finally:
            shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--scan", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--profiles", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
