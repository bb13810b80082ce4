"""The CAN frame log of a full scan, read with python-can: quelbrix-scan
--candump holds exactly the frames quelbrix-sim --candump saw on the bus,
in order and with the same direction; quelbrix-report times the scan by them.

Usage: candump_test.py --scan PATH --sim PATH --report PATH [unittest arguments]
Needs Debian's python3-can (run with /usr/bin/python3)."""

import argparse
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import can

ARGS = None


def frames(path):
    """(id, data, is_rx) of every frame, in file order, read by python-can."""
    with can.CanutilsLogReader(str(path)) as reader:
        return [(m.arbitration_id, bytes(m.data), m.is_rx, m.channel, m.timestamp) for m in reader]


class FullScan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="quelbrix_candump_"))
        cls.logs = cls.dir / "logs"
        cls.logs.mkdir()
        fixture = cls.dir / "fixture"
        cls.sim_frames = cls.dir / "sim.candump"
        cls.host_frames = cls.dir / "host.candump"
        sim = subprocess.Popen([ARGS.sim, "--fixture", str(fixture), "--candump", str(cls.sim_frames)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            if not sim.stdout.readline().strip():
                raise RuntimeError("quelbrix-sim did not start: " + sim.stderr.read())
            env = {"QUELBRIX_SYSFS": str(fixture / "sys"), "QUELBRIX_DEV": str(fixture / "dev"),
                   "PATH": "/usr/bin:/bin"}
            cls.scan = subprocess.run([ARGS.scan, "--log-dir", str(cls.logs), "--candump", str(cls.host_frames)],
                                      env=env, capture_output=True, timeout=120)
        finally:
            sim.terminate()
            sim.wait(timeout=10)
            sim.stdout.close()
            sim.stderr.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_scan_ran(self):
        self.assertEqual(self.scan.returncode, 0, self.scan.stderr.decode())
        self.assertIn("METER: XXXXX-12ABC", self.scan.stdout.decode())

    def test_host_frames_are_the_frames_on_the_bus(self):
        host = frames(self.host_frames)
        bus = frames(self.sim_frames)
        # 36 probes and the reads of the default meter, segmented replies with
        # the host's flow control among them.
        self.assertGreater(len(host), 84)
        self.assertEqual([f[:3] for f in host], [f[:3] for f in bus])
        self.assertIn((0x743, bytes([0x30, 0, 0, 0, 0, 0, 0, 0]), False), [f[:3] for f in host])
        self.assertEqual({f[0] for f in host if not f[2]}, {0x743})  # the host sends on 0x743 only
        self.assertEqual({f[0] for f in host if f[2]}, {0x763})
        self.assertEqual({f[3] for f in host}, {"can0"})
        self.assertTrue(all(len(f[1]) == 8 for f in host))
        stamps = [f[4] for f in host]
        self.assertEqual(stamps, sorted(stamps))
        self.assertLess(stamps[-1] - stamps[0], 60)

    def test_report_times_requests_by_the_frames(self):
        log = next(self.logs.glob("*.log"))
        r = subprocess.run([ARGS.report, "--lang", "en", "--frames", str(self.host_frames), str(log)],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        text = r.stdout.decode("utf-8")
        self.assertIn("request times from the frame log", text)
        self.assertRegex(text, r"\n    4  21 83 +\d+\.\d{3} ms  positive 61 83 ")


class DiskFull(unittest.TestCase):
    def test_frame_log_that_cannot_be_written_is_said_and_the_log_saved(self):
        work = Path(tempfile.mkdtemp(prefix="quelbrix_candump_full_"))
        try:
            logs = work / "logs"
            logs.mkdir()
            fixture = work / "fixture"
            sim = subprocess.Popen([ARGS.sim, "--fixture", str(fixture)], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
            try:
                self.assertTrue(sim.stdout.readline().strip(), "quelbrix-sim did not start")
                env = {"QUELBRIX_SYSFS": str(fixture / "sys"), "QUELBRIX_DEV": str(fixture / "dev"),
                       "PATH": "/usr/bin:/bin"}
                r = subprocess.run([ARGS.scan, "--log-dir", str(logs), "--candump", "/dev/full"], env=env,
                                   capture_output=True, timeout=120)
            finally:
                sim.terminate()
                sim.wait(timeout=10)
                sim.stdout.close()
                sim.stderr.close()
            self.assertEqual(r.returncode, 10, r.stderr.decode())
            self.assertIn("quelbrix-scan: the frame log could not be written to its end: /dev/full: "
                          "No space left on device\n", r.stderr.decode())
            saved = list(logs.glob("*.log"))
            self.assertEqual(len(saved), 1)
            self.assertIn("RxD[KWP]: 00 00 07 63 61 83", saved[0].read_bytes().decode("cp1251"))
            self.assertIn("LOG: " + str(saved[0]), r.stdout.decode())
        finally:
            shutil.rmtree(work, ignore_errors=True)


class Refused(unittest.TestCase):
    def test_unwritable_frame_log_is_a_usage_error(self):
        r = subprocess.run([ARGS.scan, "--candump", "/nonexistent-folder/frames.candump"], capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn("нельзя записать журнал кадров /nonexistent-folder/frames.candump", r.stderr.decode())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--scan", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--report", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
