"""The HTML report of a full scan, opened in headless Chromium: the page
renders (a screenshot that is not blank) and its grid is in colour.

Usage: html_screenshot_test.py --report PATH --chromium PATH --fixtures DIR
                               --artifacts DIR [unittest arguments]"""

import argparse
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

ARGS = None
ANSWERED = (0x4C, 0xAF, 0x50)  # the grid's colour of an answered identifier
MARKED = (0xFF, 0xE0, 0x82)  # a changed byte in the diff's page
OK_BAR = (0x43, 0xA0, 0x47)  # the verdict's bar: the scan ran to its end
STOPPED_BAR = (0xFF, 0xB3, 0x00)  # ... it did not
WIDTH, HEIGHT = 1000, 1400


def read_png(path):
    """(width, height, rows of (r, g, b) pixels) of an 8-bit RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"unexpected PNG form {header}")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - step] if i >= step else 0
            b, c = prev[i], prev[i - step] if i >= step else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 0xFF
            elif kind == 2:
                cur[i] = (cur[i] + b) & 0xFF
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(cur[x * step:x * step + 3]) for x in range(width)])
        prev = cur
    return width, height, rows


class HtmlInChromium(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quelbrix_html_"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def screenshot(self, page, name, height=HEIGHT):
        """The colours of the page as Chromium renders it, pixel counts of every fourth pixel."""
        shot = self.dir / "shot.png"
        shot.unlink(missing_ok=True)
        subprocess.run([ARGS.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                        "--no-first-run", "--disable-background-networking", "--disable-component-update",
                        "--disable-sync", f"--user-data-dir={self.dir / 'profile'}", f"--screenshot={shot}",
                        f"--window-size={WIDTH},{height}", page.as_uri()],
                       capture_output=True, timeout=120)
        self.assertTrue(shot.exists(), "Chromium wrote no screenshot")
        artifacts = Path(ARGS.artifacts)
        artifacts.mkdir(parents=True, exist_ok=True)
        shutil.copy(shot, artifacts / name)
        width, height, rows = read_png(shot)
        self.assertEqual(width, WIDTH)
        colours = {}
        for row in rows[::2]:
            for pixel in row[::2]:
                colours[pixel] = colours.get(pixel, 0) + 1
        return colours

    def test_diff_page_renders_with_the_changed_bytes_marked(self):
        fixtures = Path(ARGS.fixtures)
        old = fixtures / "141226_095511.log"
        new = self.dir / "141226_102241.log"
        new.write_bytes((fixtures / "141226_102241.log").read_bytes()
                        .replace(b"61 05 00 01 E2 40", b"61 05 00 01 E3 41").replace(b"61 02 5A 2E ", b"7F 21 31 "))
        page = self.dir / "diff.html"
        r = subprocess.run([ARGS.report, "--diff", str(old), str(new), "--html", str(page)], capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 1, r.stderr.decode())
        self.assertNotIn("<script", page.read_text(encoding="utf-8"))
        colours = self.screenshot(page, "report-diff.png")
        self.assertGreater(len(colours), 20, "the page looks blank")
        # Two changed bytes on each side, each a marked box of a glyph's size.
        marked = sum(n for pixel, n in colours.items() if all(abs(p - q) <= 2 for p, q in zip(pixel, MARKED)))
        self.assertGreater(marked, 4 * 10)

    def test_the_reports_top_in_both_languages(self):
        # The verdict first, in the colour of how the scan ended; the section
        # on the previous read-out with the changed bytes marked; the probes'
        # refusals every read-out has in grey, not in the red of failures.
        fixtures = Path(ARGS.fixtures)
        logs = self.dir / "logs"
        logs.mkdir()
        shutil.copy(fixtures / "141226_095511.log", logs)
        scan = (fixtures / "141226_102241.log").read_bytes()
        (logs / "141226_102241.log").write_bytes(scan.replace(b"61 05 00 01 E2 40", b"61 05 00 01 E3 41"))
        cut = scan.index(b"\n", scan.index(b"RxD[KWP]: 00 00 07 63 61 10 ")) + 1
        (logs / "141226_102300.log").write_bytes(scan[:cut] + scan[cut:cut + 12] + b"Close ttyUSB0\r\n")
        for log, lang, bar in (("141226_102241.log", "en", OK_BAR), ("141226_102241.log", "ru", OK_BAR),
                               ("141226_102300.log", "en", STOPPED_BAR), ("141226_102300.log", "ru", STOPPED_BAR)):
            with self.subTest(log=log, lang=lang):
                page = self.dir / f"top-{lang}.html"
                r = subprocess.run([ARGS.report, "--lang", lang, "--html", str(page), str(logs / log)],
                                   capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                stopped = log == "141226_102300.log"
                colours = self.screenshot(page, f"report-top-{'stopped-' if stopped else ''}{lang}.png", 760)
                def count(colour):
                    return sum(n for pixel, n in colours.items()
                               if all(abs(p - q) <= 2 for p, q in zip(pixel, colour)))
                self.assertGreater(count(bar), 20, "no verdict bar of its colour")
                if not stopped:
                    self.assertGreater(count(MARKED), 10, "the changed bytes are not marked")
                html = page.read_text(encoding="utf-8")
                self.assertEqual(html.count('<td class="o x">'), 24)  # 3B, 31 and 30 at the eight block ids
                self.assertNotIn('<td class="o r">', html)

    def test_full_scan_page_renders_with_the_grid_in_colour(self):
        fixtures = Path(ARGS.fixtures)
        page = self.dir / "report.html"
        r = subprocess.run([ARGS.report, "--html", str(page), "--frames", str(fixtures / "141226_102241.candump"),
                            str(fixtures / "141226_102241.log")], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        html = page.read_text(encoding="utf-8")
        self.assertNotIn("<script", html)

        shot = self.dir / "report.png"
        subprocess.run([ARGS.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                        "--no-first-run", "--disable-background-networking", "--disable-component-update",
                        "--disable-sync", f"--user-data-dir={self.dir / 'profile'}", f"--screenshot={shot}",
                        f"--window-size={WIDTH},{HEIGHT}", page.as_uri()],
                       capture_output=True, timeout=120)
        self.assertTrue(shot.exists(), "Chromium wrote no screenshot")
        artifacts = Path(ARGS.artifacts)
        artifacts.mkdir(parents=True, exist_ok=True)
        shutil.copy(shot, artifacts / "report-full-scan.png")

        width, height, rows = read_png(shot)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        colours = {}
        for row in rows[::4]:
            for pixel in row[::4]:
                colours[pixel] = colours.get(pixel, 0) + 1
        self.assertGreater(len(colours), 20, "the page looks blank")
        self.assertLess(colours.get((255, 255, 255), 0), sum(colours.values()) * 0.95, "mostly white")
        # 11 answered identifiers, each a 26 x 22 cell of that green.
        green = sum(n for pixel, n in colours.items() if all(abs(p - q) <= 2 for p, q in zip(pixel, ANSWERED)))
        self.assertGreater(green, 11 * 20)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
