"""tools/bench_report.sh in its quick mode: the history over 100 and 1,000
scanned logs and with one field decoded, the diff of two scans of the large
meter, its report decoded by 100 fields, and the reading of a long log, each
figure printed. The values are the benchmark's business; only
their presence and consistency are checked.

Usage: bench_report_test.py --bench-script PATH --report PATH --bench PATH --scan PATH --sim PATH
       [unittest arguments]"""

import argparse
import re
import subprocess
import sys
import unittest

ARGS = None
NUM = r"([0-9.]+)"
HISTORY = re.compile(rf"^history 100 logs: (\d+) ms, cat (\d+) ms, ratio {NUM} \(target 3\)$")
LINEAR = re.compile(rf"^history 1000 logs: (\d+) ms, {NUM} x the 100-log figure \(target 12\)$")
FIELD = re.compile(rf"^field 100 logs: (\d+) ms, --history (\d+) ms, ratio {NUM} \(target 1\.5\)$")
DECODE = re.compile(rf"^decode bench-large\.json, 100 fields: {NUM} ms, report {NUM} ms, ratio {NUM} \(target 1\.2\)$")
LOAD = re.compile(rf"^decode's definition \((\d+) KB\) loaded in {NUM} ms; quelbrix-report with it {NUM} ms, "
                  rf"without {NUM} ms$")
DIFF = re.compile(rf"^diff bench-large\.json: (\d+) ms, report of both (\d+) ms, ratio {NUM} \(target 1\.5\)$")
READ = re.compile(rf"^read (\d+) requests \({NUM} MB\): {NUM} ms, bytes read and split {NUM} ms, "
                  rf"ratio {NUM} \(target 2\)$")


class BenchReport(unittest.TestCase):
    def run_bench(self, *args):
        return subprocess.run(["bash", ARGS.bench_script, *args], capture_output=True, text=True, timeout=170)

    def programs(self, sim=None):
        return ["--report", ARGS.report, "--bench", ARGS.bench, "--scan", ARGS.scan, "--sim", sim or ARGS.sim]

    def assert_ratio_of(self, ratio, a, b):
        """`ratio` (printed to one decimal) is a / b of the two times, each
        printed rounded to a whole millisecond."""
        a, b = int(a), int(b)
        self.assertGreater(b, 0)
        low, high = max(a - 0.5, 0) / (b + 0.5), (a + 0.5) / max(b - 0.5, 0.5)
        self.assertTrue(low - 0.05 <= float(ratio) <= high + 0.05, f"{ratio} is not {a} / {b}")

    def test_quick_run_prints_every_ratio(self):
        r = self.run_bench("--quick", *self.programs())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 7, r.stdout)
        matches = [p.match(line) for p, line in zip((HISTORY, LINEAR, FIELD, DIFF, DECODE, LOAD, READ), lines)]
        for m, line in zip(matches, lines):
            self.assertIsNotNone(m, line)
        history, linear, field, diff, decode, load, read = matches
        # Each ratio is its two times divided, as printed (rounded; a time
        # of 0 ms would make the ratio meaningless).
        self.assertGreater(int(history[2]), 0)
        self.assert_ratio_of(history[3], history[1], history[2])
        self.assert_ratio_of(linear[2], linear[1], history[1])
        self.assert_ratio_of(diff[3], diff[1], diff[2])
        self.assert_ratio_of(field[3], field[1], field[2])
        self.assertEqual(field[2], history[1])  # against the plain history's own figure
        self.assertAlmostEqual(float(decode[3]), float(decode[1]) / float(decode[2]),
                               delta=0.05 * float(decode[3]) + 0.01)
        self.assertGreater(int(load[1]), 10)  # the definition of 100 fields was written and read
        self.assertGreater(float(load[2]), 0)
        self.assertAlmostEqual(float(read[5]), float(read[3]) / float(read[4]), delta=0.05 * float(read[5]) + 0.01)
        # The generated log holds what it was made with.
        self.assertEqual(int(read[1]), 5000)
        self.assertGreater(float(read[2]), 0.3)

    def test_a_step_that_cannot_run_fails_the_benchmark(self):
        r = self.run_bench("--quick", *self.programs(sim="/bin/true"))
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("history: quelbrix-sim did not start", r.stdout)
        self.assertIn("diff: quelbrix-sim did not start", r.stdout)
        self.assertIn("decode: no read-out of the large meter", r.stdout)
        self.assertRegex(r.stdout, r"(?m)^read 5000 requests")  # the step that needs no scan still runs

    def test_bad_arguments(self):
        for args in (["--runs", "0", *self.programs()], ["--frobnicate"], ["--quick", *self.programs(), "--runs"],
                     ["--report", "/nonexistent", "--bench", ARGS.bench, "--scan", ARGS.scan, "--sim", ARGS.sim]):
            r = self.run_bench(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, "", args)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-script", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--scan", required=True)
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
