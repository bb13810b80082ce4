"""tools/bench_meter.sh in its quick mode: every shipped definition loads and
its time per load is printed, with the slowest against the 1 ms target. The
values are the benchmark's business; only their presence and form are
checked.

Usage: bench_meter_test.py --bench-script PATH --bench PATH --meters DIR [unittest arguments]"""

import argparse
import re
import subprocess
import sys
import unittest
from pathlib import Path

ARGS = None
LINE = re.compile(r"^([a-z0-9-]+): ([0-9.]+) us per load \(median of 1 runs of 20 loads\)$")
SLOWEST = re.compile(r"^slowest: ([a-z0-9-]+), ([0-9.]+) us per load, target 1000 us: (met|NOT MET)$")


class BenchMeter(unittest.TestCase):
    def test_quick_run_times_every_shipped_definition(self):
        r = subprocess.run([ARGS.bench_script, "--quick", "--bench", ARGS.bench], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        names = sorted(p.stem for p in Path(ARGS.meters).glob("*.toml"))
        self.assertEqual(len(lines), len(names) + 1, r.stdout)
        times = {}
        for line in lines[:-1]:
            m = LINE.match(line)
            self.assertIsNotNone(m, line)
            times[m[1]] = float(m[2])
            self.assertGreater(times[m[1]], 0)
        self.assertEqual(sorted(times), names)
        m = SLOWEST.match(lines[-1])
        self.assertIsNotNone(m, lines[-1])
        self.assertEqual(float(m[2]), max(times.values()))

    def test_bad_arguments(self):
        for args in (["--runs", "0"], ["--frobnicate"], ["--bench"]):
            r = subprocess.run([ARGS.bench_script, *args], capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2, args)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-script", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--meters", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
