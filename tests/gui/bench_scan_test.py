"""tools/bench_scan.sh in its quick mode: one full scan of the default
profile against quelbrix-sim through each adapter it plays, and every figure
printed. The values are the benchmark's business; only their presence and
consistency are checked.

Usage: bench_scan_test.py --bench PATH --scan PATH --sim PATH [unittest arguments]"""

import argparse
import re
import subprocess
import sys
import unittest

ARGS = None
FIGURES = re.compile(r"^(\w+) default\.json: scan (\d+) ms \(best (\d+) ms\), modelled ([0-9.]+) ms, "
                     r"ratio ([0-9.]+) \(best ([0-9.]+)\); (\d+) requests, "
                     r"host CPU ([0-9.]+) ms per request, peak RSS (\d+) KB \(1 runs\)$")


class BenchScan(unittest.TestCase):
    def run_bench(self, *args):
        return subprocess.run([ARGS.bench, *args], capture_output=True, text=True, timeout=120)

    def test_quick_run_prints_the_figures_of_a_complete_scan(self):
        # Without --adapter the quick run is our FTDI adapter's alone.
        for args, adapter in (((), "ftdi"), (("--adapter", "slcan"), "slcan"),
                              (("--adapter", "elm327"), "elm327")):
            with self.subTest(adapter=adapter):
                r = self.run_bench("--quick", *args, "--scan", ARGS.scan, "--sim", ARGS.sim)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(len(lines), 1, r.stdout)
                m = FIGURES.match(lines[0])
                self.assertIsNotNone(m, lines[0])
                self.assertEqual(m[1], adapter)
                scan_ms, best_ms, modelled_ms = int(m[2]), int(m[3]), float(m[4])
                ratio, best_ratio = float(m[5]), float(m[6])
                # One run: its median is its best.
                self.assertEqual(scan_ms, best_ms)
                self.assertEqual(ratio, best_ratio)
                # 36 probe requests, the default meter's 11 identifiers, the
                # session's end: the same scan through every adapter.
                self.assertEqual(int(m[7]), 48)
                self.assertGreater(modelled_ms, 0)
                # The simulator paces its wire in real time, so no scan is
                # quicker than the wire it modelled: a ratio well under 1
                # would be a scan time that misses part of the exchange (the
                # ELM327's reset inside the port's open).
                self.assertGreater(ratio, 0.95)
                self.assertAlmostEqual(ratio, scan_ms / modelled_ms, delta=0.01)
                self.assertGreater(float(m[8]), 0)
                self.assertGreater(int(m[9]), 0)

    def test_a_scan_that_cannot_run_fails_the_benchmark(self):
        r = self.run_bench("--quick", "--scan", ARGS.scan, "--sim", "/bin/true")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("ftdi default.json: quelbrix-sim did not start", r.stdout)

    def test_bad_arguments(self):
        for args in (["--runs", "0", "--scan", ARGS.scan, "--sim", ARGS.sim], ["--frobnicate"],
                     ["--quick", "--adapter", "socketcan", "--scan", ARGS.scan, "--sim", ARGS.sim],
                     ["--quick", "--scan", ARGS.scan, "--sim", ARGS.sim, "--adapter"],
                     ["--scan", "/nonexistent", "--sim", ARGS.sim]):
            r = self.run_bench(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, "", args)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--scan", required=True)
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
