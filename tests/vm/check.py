"""What each VM case (tests/vm/cases.sh) must show, checked on the host
against the results the VM passed out: the exit status quelbrix-scan
--help documents, the exchange log's lines, and the frame log against the
kernel's candump of the same bus. The meter's exchange is held against our
FTDI adapter's with the simulator's default meter, scanned here on the host.

Usage: check.py --results DIR --scan PATH --sim PATH --report PATH [--asan] [CASE...]
Needs Debian's python3-can (run with /usr/bin/python3)."""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import can

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "gui"))
from simtools import Sim  # noqa: E402

ARGS = None
PROFILES = Path(__file__).resolve().parents[2] / "sim" / "profiles"
REFERENCE = None  # the FTDI adapter's KWP lines for the default meter

NO_DATA = "RxD[KWP]: No Data"
SESSION_END = "TxD[KWP]: 00 00 07 43 10 81 "


def log_lines(path):
    """The lines of an exchange log without their tick stamps."""
    text = Path(path).read_bytes().decode("cp1251")
    return [re.sub(r"^\d{10}: ", "", line) for line in text.split("\r\n") if line]


def kwp(lines):
    return [line for line in lines if line.startswith(("TxD[KWP]: ", "RxD[KWP]: "))]


def frames(path):
    """(channel, id, data, is_rx) of every frame, as python-can reads them."""
    with can.CanutilsLogReader(str(path)) as reader:
        return [(m.channel, m.arbitration_id, bytes(m.data), m.is_rx) for m in reader]


def is_subsequence(part, whole):
    it = iter(whole)
    return all(any(x == y for y in it) for x in part)


def reference_lines(profile=None, args=(), exchange=None):
    """A scan of the simulator's meter (the default, or `profile` read as
    `args` choose) through our FTDI adapter: its exchange's lines."""
    exchange = exchange or kwp
    work = Path(tempfile.mkdtemp(prefix="quelbrix_vm_ref_"))
    try:
        (work / "logs").mkdir()
        sim = Sim(ARGS.sim, work / "fixture", profile)
        try:
            r = subprocess.run([ARGS.scan, "--log-dir", str(work / "logs"), *args],
                               env=sim.env({"PATH": "/usr/bin:/bin"}), capture_output=True, timeout=120)
        finally:
            sim.stop()
        if r.returncode != 0:
            raise RuntimeError("the reference scan failed: " + r.stderr.decode())
        return exchange(log_lines(next((work / "logs").glob("*.log"))))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def uds(lines):
    return [line for line in lines if line.startswith(("TxD[UDS]: ", "RxD[UDS]: "))]


class Case:
    """One case's results as the VM left them."""

    def __init__(self, name):
        self.dir = Path(ARGS.results) / name
        if not self.dir.is_dir():
            raise unittest.SkipTest(f"case {name} did not run")

    def text(self, name):
        p = self.dir / name
        return p.read_text(errors="replace") if p.exists() else ""

    def status(self, name="status"):
        return int(self.text(name).strip())

    @property
    def log(self):
        logs = sorted((self.dir / "logs").glob("*.log"))
        assert len(logs) == 1, f"{self.dir}: {len(logs)} logs"
        return log_lines(logs[0])


class VmCases(unittest.TestCase):
    def case(self, name, status):
        c = Case(name)
        self.assertEqual(c.status("case_status"), 0, c.text("case.out"))
        self.assertNotIn("timed out", c.text("notes"))
        self.assertEqual(c.status(), status, c.text("stdout") + c.text("stderr"))
        return c

    def assert_full_readout(self, c, port="vcan0"):
        self.assertIn("METER: XXXXX-12ABC\n", c.text("stdout"))
        lines = c.log
        self.assertEqual(lines[0], f"Open {port} Baud=0(0) STMAX=1000 DEV=SOCKETCAN")
        self.assertEqual(lines[1:4], ["CAN11 SPEED=500000 b/s", "--- Start Init Adapter ---",
                                      "--- End Init Adapter ---"])
        self.assertEqual(kwp(lines), REFERENCE)
        self.assertEqual(lines[-1], f"Close {port}")
        self.assertEqual(len(lines), 4 + len(REFERENCE) + 1)

    def assert_frame_log_is_the_bus(self, c, channel="vcan0"):
        """Our frame log holds exactly the frames the kernel's candump saw."""
        tool = frames(c.dir / "tool.candump")
        bus = frames(c.dir / "bus.candump")
        self.assertGreater(len(tool), 84)
        self.assertEqual([f[1:3] for f in tool], [f[1:3] for f in bus])
        self.assertEqual({f[0] for f in tool}, {channel})
        self.assertEqual({f[1] for f in tool if not f[3]}, {0x743})
        self.assertEqual({f[1] for f in tool if f[3]}, {0x763})
        return tool

    def test_full_readout(self):
        c = self.case("full_readout", 0)
        self.assert_full_readout(c)
        tool = self.assert_frame_log_is_the_bus(c)
        self.assertTrue(all(len(f[2]) == 8 for f in tool))  # this meter pads

    def test_full_readout_asan(self):
        if not ARGS.asan:
            self.skipTest("no ASan build given")
        c = self.case("full_readout_asan", 0)
        self.assertNotIn("no ASan build", c.text("notes"))
        self.assertNotIn("Sanitizer", c.text("stderr"))
        self.assertNotIn("runtime error", c.text("stderr"))
        self.assert_full_readout(c)
        self.assert_frame_log_is_the_bus(c)

    def test_no_padding(self):
        c = self.case("no_padding", 0)
        self.assert_full_readout(c)
        tool = self.assert_frame_log_is_the_bus(c)
        # Each frame as long as it was on the bus: the meter's single frames
        # are short, the host's are padded.
        self.assertEqual(tool[1][1:], (0x763, bytes([0x02, 0x50, 0xC0]), True))
        self.assertTrue(all(len(f[2]) == 8 for f in tool if not f[3]))
        self.assertIn("vcan0 763#0250C0 R\n", c.text("tool.candump"))
        # The report times the requests by this frame log.
        log = next((c.dir / "logs").glob("*.log"))
        r = subprocess.run([ARGS.report, "--lang", "en", "--frames", str(c.dir / "tool.candump"), str(log)],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("request times from the frame log", r.stdout.decode())

    def test_slow_meter(self):
        c = self.case("slow_meter", 0)
        self.assert_full_readout(c)

    def test_silent_meter(self):
        c = self.case("silent_meter", 0)
        lines = c.log
        # The 36 probes and the session's end, each waited out.
        self.assertEqual(sum(line.startswith("TxD[KWP]: ") for line in lines), 37)
        self.assertEqual(lines.count(NO_DATA), 37)
        self.assertEqual(lines[-4:-2], [SESSION_END, NO_DATA])
        self.assertEqual(lines[-2:], ["ECU не отвечает", "Close vcan0"])
        self.assertIn("Errors: ECU not answering/-\n", c.text("stdout"))

    def test_missing(self):
        c = self.case("missing", 4)
        self.assertEqual(c.log, ["No such device", "Нет такого интерфейса CAN", "Close vcan9"])
        self.assertIn("Errors: No such CAN interface/No such device\n", c.text("stdout"))

    def test_down_before(self):
        c = self.case("down_before", 4)
        self.assertEqual(c.log, ["Network is down", "Интерфейс CAN выключен (ip link set ... up)", "Close vcan0"])

    def test_down_mid(self):
        # The receive wakes with ENETDOWN, the next frame is not taken, and a
        # new socket finds the interface down: the adapter did not initialise.
        c = self.case("down_mid", 5)
        lines = c.log
        self.assertIn("SocketCAN: receive failed: Network is down", lines)
        self.assertIn("SocketCAN: frame not sent: Network is down", lines)
        self.assertEqual(lines[-2:], ["Интерфейс CAN выключен (ip link set ... up)", "Close vcan0"])
        self.assertLess(len(kwp(lines)), len(REFERENCE))

    def test_deleted_mid(self):
        # An adapter unplugged: ENODEV on the receive, ENXIO on the send,
        # ENODEV again for the new socket; named as a serial adapter gone is.
        c = self.case("deleted_mid", 5)
        lines = c.log
        self.assertIn("SocketCAN: frame not sent: No such device or address", lines)
        self.assertEqual(lines[-3:], ["SocketCAN: vcan0 is gone: the adapter was unplugged", "Device отсутствует",
                                      "Close vcan0"])
        self.assertNotIn("Нет такого интерфейса CAN", lines)
        self.assertIn("Errors: Device missing/-\n", c.text("stdout"))
        tool = frames(c.dir / "tool.candump")
        self.assertTrue(is_subsequence([f[1:3] for f in tool], [f[1:3] for f in frames(c.dir / "bus.candump")]))

    def test_error_no_ack(self):
        # Logged once, reported, and the scan reads on: the meter still answers.
        c = self.case("error_no_ack", 0)
        lines = c.log
        self.assertEqual(lines.count("SocketCAN: error frame: no acknowledgement (no other node on the bus?)"), 1)
        self.assertEqual(lines[-2:], ["Ошибки на шине CAN", "Close vcan0"])
        self.assertEqual(kwp(lines), REFERENCE)
        self.assertIn("Errors: Errors on the CAN bus/-\n", c.text("stdout"))

    def test_error_bus_off(self):
        # The wait in progress ends at once; the meter's answer to it comes
        # late and is logged as one, the rest is read.
        c = self.case("error_bus_off", 0)
        lines = c.log
        self.assertEqual(lines.count("SocketCAN: error frame: bus-off"), 1)
        at = lines.index("SocketCAN: error frame: bus-off")
        self.assertIn(NO_DATA, lines[at + 1:at + 3])
        self.assertEqual(lines[-2:], ["Шина CAN: bus-off", "Close vcan0"])
        self.assertIn(SESSION_END, lines)
        self.assertIn("Errors: CAN bus: bus-off/-\n", c.text("stdout"))

    def test_enobufs(self):
        # Every send refused: the frame waits its second, the socket is made
        # anew, and the scan ends there; nothing reached the bus or the frame log.
        c = self.case("enobufs", 9)
        lines = c.log
        self.assertEqual(lines.count("SocketCAN: frame not sent: No buffer space available"), 1)
        self.assertEqual(lines[-2:], ["Кадр не передан, адаптер перезапущен", "Close vcan0"])
        self.assertEqual(kwp(lines), [])
        self.assertEqual(c.text("tool.candump"), "")
        self.assertEqual(c.text("bus.candump"), "")
        self.assertLess(int(c.text("scan_ms")), 10000)

    def test_netem_loss(self):
        # Frames lost either way: whatever the scan logs as received was on
        # the bus, and every reply it logs is the meter's own.
        c = self.case("netem_loss", 0)
        lines = c.log
        tool = frames(c.dir / "tool.candump")
        bus = [f[1:3] for f in frames(c.dir / "bus.candump")]
        received = [f[1:3] for f in tool if f[3]]
        self.assertTrue(is_subsequence(received, bus))
        sent = [f[1:3] for f in tool if not f[3]]
        self.assertLess(len([f for f in bus if f[0] == 0x743]), len(sent))  # some were lost
        replies = set(line for line in REFERENCE if line.startswith("RxD"))
        for line in kwp(lines):
            if line.startswith("RxD") and line != NO_DATA:
                self.assertIn(line, replies)
        self.assertGreater(lines.count(NO_DATA), 0)
        self.assertEqual(lines[-1], "Close vcan0")

    def test_find_interfaces(self):
        c = self.case("find_interfaces", 0)
        # Virtual buses only: nothing found, whatever is looked for.
        self.assertEqual(c.status("virtual_only.status"), 3)
        # Every model was looked for: the message says which.
        self.assertEqual(c.text("virtual_only.stdout"),
                         "QUELBRIX: No adapter found! Looked for: FTDI, slcan, ELM327 and SocketCAN\n")
        self.assertEqual(c.status("virtual_only_socketcan.status"), 3)
        self.assertEqual(c.text("virtual_only_socketcan.stdout"), "QUELBRIX: CAN interface (SocketCAN) not found!\n")
        # The slcan driver's interface among three virtual ones (one named can9).
        slcan = re.search(r"slcan interface (\S+)", c.text("notes")).group(1)
        self.assertEqual(c.status("with_driver.status"), 0)
        self.assertEqual(c.text("with_driver.stdout"),
                         f"DEVICE: SocketCAN [{slcan}]\n* socketcan  SocketCAN [{slcan}]\n")
        # A scan without options takes it and reads the meter behind it.
        self.assertIn(f"DEVICE: SocketCAN [{slcan}]\n", c.text("stdout"))
        self.assert_full_readout(c, slcan)
        self.assert_frame_log_is_the_bus(c, slcan)

    def test_slcan_bit_rate(self):
        c = self.case("slcan_bit_rate", 0)
        slcan = re.search(r"slcan interface (\S+)", c.text("notes")).group(1)
        lines = c.log
        self.assertEqual(lines[1:3], ["CAN11 SPEED=250000 b/s",
                                      f"SocketCAN: {slcan} runs at 250000 bit/s, the meter at 500000 bit/s "
                                      f"(ip link set {slcan} type can bitrate 500000)"])

    def test_uds_cluster(self):
        # A UDS cluster at other identifiers, the kernel's ISO-TP as its
        # transport: the exchange as our adapter's with the same cluster,
        # the frame log the bus at those identifiers, timed by the report.
        c = self.case("uds_cluster", 0)
        self.assertIn("METER: 5G0920860A VDZ12345678901\nDTC: 20\n", c.text("stdout"))
        lines = c.log
        self.assertEqual(lines[:2], ["Meter definition: uds-cluster (UDS cluster)",
                                     "Open vcan0 Baud=0(0) STMAX=1000 DEV=SOCKETCAN"])
        reference = reference_lines(str(PROFILES / "uds-cluster.json"), ("--meter", "uds-cluster"), uds)
        self.assertGreater(len(reference), 60)
        self.assertEqual(uds(lines), reference)
        self.assertEqual(kwp(lines), [])
        self.assertEqual(lines[-1], "Close vcan0")
        tool = frames(c.dir / "tool.candump")
        self.assertEqual([f[1:3] for f in tool], [f[1:3] for f in frames(c.dir / "bus.candump")])
        self.assertEqual({f[1] for f in tool if not f[3]}, {0x714})
        self.assertEqual({f[1] for f in tool if f[3]}, {0x77E})
        log = next((c.dir / "logs").glob("*.log"))
        r = subprocess.run([ARGS.report, "--lang", "en", "--frames", str(c.dir / "tool.candump"), str(log)],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("request times from the frame log", r.stdout.decode())
        self.assertIn("Fault memory (20 codes)", r.stdout.decode())

    def test_ctrl_c(self):
        # Stopped after the running step: the session is not ended, the log
        # saved, and the runner says it stopped (status 11, CHANGED: stopped).
        c = self.case("ctrl_c", 11)
        lines = c.log
        self.assertNotIn(SESSION_END, lines)
        self.assertLess(len(kwp(lines)), len(REFERENCE))
        self.assertEqual(lines[-1], "Close vcan0")
        self.assertRegex(c.text("stdout"), r"\nCHANGED: stopped after \d+ of \d+\n")
        self.assertRegex(c.text("stdout"), r"\nLOG: /out/ctrl_c/logs/\d{6}_\d{6}\.log\n$")


def main():
    global ARGS, REFERENCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", required=True)
    parser.add_argument("--scan", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--asan", action="store_true")
    parser.add_argument("cases", nargs="*")
    ARGS = parser.parse_args()
    REFERENCE = reference_lines()
    loader = unittest.TestLoader()
    if ARGS.cases:
        suite = unittest.TestSuite(VmCases("test_" + name) for name in ARGS.cases)
    else:
        suite = loader.loadTestsFromTestCase(VmCases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
