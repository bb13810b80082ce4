"""quelbrix-report.exe under Wine with what a Windows user types: a folder
named outside any one ANSI code page, a wildcard the program expands itself,
JSON and text that stay UTF-8.

Usage: report_win_test.py --exe quelbrix-report.exe --fixtures DIR [unittest arguments]"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None
WINE = shutil.which("wine") or "wine64"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Report(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quelbrix_winreport_"))
        self.folder = self.dir / "Журнал André"  # Cyrillic and a Western accent
        self.folder.mkdir()
        self.logs = ["141226_095511.log", "141226_102241.log", "meter-silent.log"]
        for name in self.logs:
            shutil.copy2(Path(ARGS.fixtures) / name, self.folder)
        shutil.copy2(Path(ARGS.fixtures) / "141226_102241.candump", self.folder)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def report(self, *args):
        return subprocess.run([WINE, ARGS.exe, "--lang", "en", *args], cwd=self.dir, capture_output=True, timeout=60,
                              env=dict(os.environ, WINEDEBUG="-all"))

    def test_wildcard_in_a_folder_outside_the_ansi_code_page(self):
        r = self.report("--json", windows_path(self.folder) + "\\*.log")
        self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", errors="replace"))
        reports = json.loads(r.stdout.decode("utf-8"))  # valid JSON, valid UTF-8
        self.assertEqual([Path(x["file"].replace("\\", "/")).name for x in reports], sorted(self.logs))
        self.assertTrue(all("Журнал André" in x["file"] for x in reports), [x["file"] for x in reports])
        self.assertTrue(all(x["error"] is None for x in reports))

    def test_files_by_wide_path_and_an_html_page(self):
        page = self.folder / "отчёт.html"
        r = self.report("--frames", windows_path(self.folder / "141226_102241.candump"),
                        "--html", windows_path(page), windows_path(self.folder / "141226_102241.log"))
        self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", errors="replace"))
        text = r.stdout.decode("utf-8")
        self.assertIn("== " + windows_path(self.folder / "141226_102241.log"), text)
        self.assertIn("Meter:    12ABC-34567 KOMBI HW04 SW0312", text)
        self.assertIn("12ABC-34567", page.read_text(encoding="utf-8"))

    def test_a_wildcard_that_matches_nothing_is_named(self):
        r = self.report(windows_path(self.folder) + "\\*.none")
        self.assertEqual(r.returncode, 1)
        self.assertIn("*.none", r.stderr.decode("utf-8"))

    def test_history_and_previous_read_out_in_a_folder_outside_the_ansi_code_page(self):
        r = self.report("--history", "--json", windows_path(self.folder))
        self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", errors="replace"))
        history = json.loads(r.stdout.decode("utf-8"))
        self.assertEqual(len(history["meters"]), 1)
        readouts = [x["file"] for x in history["meters"][0]["readouts"]]
        self.assertEqual([Path(f.replace("\\", "/")).name for f in readouts],
                         ["141226_102241.log", "141226_095511.log"])
        self.assertTrue(all("Журнал André" in f for f in readouts), readouts)
        self.assertEqual([Path(x["file"].replace("\\", "/")).name for x in history["others"]], ["meter-silent.log"])
        # Two scans of the same simulated meter: the same read-out, exit 0 as diff has it.
        r = self.report("--previous", windows_path(self.folder / "141226_102241.log"))
        self.assertEqual(r.returncode, 0, r.stdout.decode("utf-8") + r.stderr.decode("utf-8", errors="replace"))
        self.assertIn("Summary: the same: 11 unchanged", r.stdout.decode("utf-8"))
        r = self.report(windows_path(self.folder / "141226_102241.log"))
        self.assertIn("Since the previous read-out of this meter (2026-12-14 09:55:11, ", r.stdout.decode("utf-8"))

    def test_history_without_a_folder_lists_the_logs_beside_the_program(self):
        shutil.copy2(ARGS.exe, self.folder / "quelbrix-report.exe")
        r = subprocess.run([WINE, str(self.folder / "quelbrix-report.exe"), "--lang", "en", "--history"], cwd=self.dir,
                           capture_output=True, timeout=60, env=dict(os.environ, WINEDEBUG="-all"))
        self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", errors="replace"))
        out = r.stdout.decode("utf-8")
        self.assertIn("2 read-outs of 1 meter, 1 other log", out)
        self.assertIn("Журнал André", out)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--fixtures", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.exe = str(Path(ARGS.exe).resolve())
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
