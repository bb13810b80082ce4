"""quelbrix-scan end to end: its output and exit statuses, with fixture trees,
pseudo-terminals and, where given, quelbrix-sim.

Usage: scan_cli_test.py --scan PATH [--sim PATH --profiles DIR] [unittest arguments]"""

import argparse
import errno
import grp
import json
import os
import socket
import pty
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
SIM_READY = False
LOG_NAME = re.compile(r"^\d{6}_\d{6}(_\d+)?\.log$")


class ScanCase(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quelbrix_scan_"))
        self.logs = self.dir / "logs"
        self.logs.mkdir()
        self.root = self.dir / "fixture"
        (self.root / "sys").mkdir(parents=True)
        (self.root / "dev").mkdir()
        self.sim = None
        self.fds = []

    def tearDown(self):
        if self.sim is not None:
            self.sim.stop()
        for fd in self.fds:
            os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self):
        if self.sim is not None:
            return self.sim.env()
        return dict(os.environ, QUELBRIX_SYSFS=str(self.root / "sys"),
                    QUELBRIX_DEV=str(self.root / "dev"))

    def run_scan(self, *args, timeout=60):
        return subprocess.run([ARGS.scan, "--log-dir", str(self.logs), *args], env=self.env(),
                              capture_output=True, timeout=timeout)

    def lines(self, result):
        return result.stdout.decode("utf-8").splitlines()

    def log_files(self):
        return sorted(p for p in self.logs.iterdir() if LOG_NAME.match(p.name))

    def silent_pty(self, name):
        """A terminal nobody answers on, as the tty `name` in the fixture's dev/."""
        master, slave = pty.openpty()
        self.fds += [master, slave]
        (self.root / "dev" / name).symlink_to(os.ttyname(slave))

    def start_sim(self, profile=None, extra=()):
        self.sim = simtools.Sim(ARGS.sim, self.dir / "simfixture", profile, extra)

    def usb_tty(self, bus, vendor, product, tty):
        """A USB-serial port as the kernel lists it in the tty class, with a
        silent terminal as its node; returns the terminal's master side."""
        usb = self.root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / bus
        tty_dir = usb / f"{bus}:1.0" / tty / "tty" / tty
        tty_dir.mkdir(parents=True)
        xtest.write(usb / "idVendor", vendor)
        xtest.write(usb / "idProduct", product)
        (self.root / "sys/class/tty").mkdir(parents=True, exist_ok=True)
        (self.root / "sys/class/tty" / tty).symlink_to(tty_dir)
        master, slave = pty.openpty()
        self.fds += [master, slave]
        os.set_blocking(master, False)
        (self.root / "dev" / tty).symlink_to(os.ttyname(slave))
        return master


class WithoutSimulator(ScanCase):
    def test_help_documents_every_exit_status(self):
        # In each language, the Russian in Russian: the user's system's
        # (the suite's is Russian) or --lang's.
        for args, words in (((), ("--port ИМЯ", "--log-dir ПАПКА", "Код завершения:", "как нажатие «Пуск»")),
                            (("--lang", "en"), ("--port NAME", "--log-dir DIR", "Exit status:",
                                                'as a press of "Start"'))):
            r = subprocess.run([ARGS.scan, *args, "--help"], capture_output=True)
            self.assertEqual(r.returncode, 0)
            text = r.stdout.decode()
            for status in range(11):
                self.assertRegex(text, rf"\n  {status} +\S")
            for word in words:
                self.assertIn(word, text)
            if args:
                self.assertNotRegex(text, "[А-Яа-яЁё]")

    def test_bad_arguments(self):
        # The one error, in the user's language, and where the help is.
        cases = ((["--kind", "1"], "--kind только вместе с --port"),
                 (["--port", "ttyUSB0", "--kind", "7"], "--kind принимает 0 или 1, а не 7"),
                 (["--bogus"], "неизвестный аргумент: --bogus"),
                 (["--log-dir", str(self.dir / "absent")], f"нет такой папки: {self.dir / 'absent'}"),
                 (["--find", "--port", "ttyUSB0"], "--find с --port только вместе с --adapter slcan или elm327"),
                 (["--find", "--adapter", "socketcan", "--port", "can0"], "--find с --port только вместе"),
                 (["--bogus", "--lang", "en"], "unknown argument: --bogus"))
        for args, error in cases:
            r = self.run_scan(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, b"", args)
            lines = r.stderr.decode().splitlines()
            self.assertTrue(lines[0].startswith("quelbrix-scan: " + error), (args, lines))
            if not args[0].startswith("--log-dir"):  # the usage errors: the pointer to --help, no more
                pointer = ("see quelbrix-scan --help" if "en" in args else "справка: quelbrix-scan --help")
                self.assertEqual(lines[1:], ["quelbrix-scan: " + pointer], args)

    def test_system_error_texts_in_the_users_language(self):
        # The Russian user's C library speaks Russian where its locale is
        # installed; the English one's, and the log's, English.
        russian = xtest.russian_locale(self.dir / "locales")
        if russian is None:
            self.skipTest("no localedef or no Russian catalog of the C library")
        for env, expected in ((russian, "quelbrix-scan: в папку /proc нельзя записать логи: "
                               "Нет такого файла или каталога\n"),
                              (dict(russian, LANG="en_US.UTF-8"),
                               "quelbrix-scan: cannot write logs into /proc: No such file or directory\n")):
            r = subprocess.run([ARGS.scan, "--log-dir", "/proc"], env=dict(self.env(), **env),
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr.decode(), expected)

    def test_meter_definitions_are_listed_and_a_broken_one_refused(self):
        mine = self.dir / "config" / "quelbrix" / "meters"
        mine.mkdir(parents=True)
        (mine / "mine.toml").write_text(
            'format = 1\nprotocol = "UDS"\nname = { en = "My cluster", ru = "Мой щиток" }\n'
            '[bus]\nrequest_id = 0x7C0\nreply_id = 0x7C8\n[[step]]\nsession = 0x03\n', encoding="utf-8")
        (mine / "broken.toml").write_text(
            'format = 1\nprotocol = "UDS"\nname.en = "x"\n[bus]\nrequest_id = 0x7C0\nreply_id = 0x7C8\n'
            '[[step]]\nrequest = "2E F1 90 41"\n', encoding="utf-8")
        (mine / "uds-cluster.toml").write_text((mine / "mine.toml").read_text(encoding="utf-8"), encoding="utf-8")
        env = dict(self.env(), XDG_CONFIG_HOME=str(self.dir / "config"))

        def scan(*args):
            return subprocess.run([ARGS.scan, "--log-dir", str(self.logs), *args], env=env,
                                  capture_output=True, timeout=60)
        r = scan("--meters", "--lang", "en")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.decode("utf-8").splitlines()
        self.assertEqual(out[0], f"Meter definitions (put your own into the folder {mine}/):")
        keys = [line.split()[0] for line in out[1:]]
        self.assertEqual(keys[:7], ["default", "default-fault-memory", "example-714-77e", "example-720-728",
                                    "example-75f-65f", "example-7c0-7c8", "uds-cluster"])
        self.assertEqual(keys[7:], ["broken", "mine", "uds-cluster"])
        self.assertRegex(out[1], r"^  default +KWP2000 0x743/0x763 +Instrument cluster, KWP2000 at 0x743/0x763  \(shipped\)$")
        self.assertIn(f"{mine}/broken.toml:8: the service 0x2E WriteDataByIdentifier does more than read", out[8])
        self.assertRegex(out[9], rf"^  mine +UDS 0x7C0/0x7C8 +My cluster  {re.escape(str(mine))}/mine.toml$")
        self.assertTrue(out[10].endswith("(not seen: a shipped one has this name)"), out[10])
        russian = scan("--meters", "--lang", "ru").stdout.decode("utf-8")
        self.assertIn("Мой щиток", russian)
        self.assertIn("(встроенное)", russian)
        # A broken or unknown definition is refused before anything is looked for.
        for args, said in ((["--meter", "broken"], f"quelbrix-scan: {mine}/broken.toml:8: the service 0x2E"),
                           (["--meter", str(mine / "broken.toml")], f"quelbrix-scan: {mine}/broken.toml:8: "),
                           (["--meter", "nosuch"], "quelbrix-scan: --meter: no meter definition named nosuch"),
                           (["--meter", "uds-cluster", "--reply-id", "0x800"],
                            "quelbrix-scan: --reply-id takes an 11-bit identifier in hex")):
            r = scan(*args, "--lang", "en")
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, b"", args)
            self.assertTrue(r.stderr.decode("utf-8").startswith(said), r.stderr)
        self.assertEqual(self.log_files(), [])

    def test_no_adapter(self):
        # The message names the model looked for, our adapter's text when it
        # alone was; every model when all were (an ELM327 owner is not told
        # of FTDI chips alone).
        for args, text in (((), "Адаптер не найден! Искали: FTDI, slcan, ELM327 и SocketCAN"),
                           (("--lang", "en"), "No adapter found! Looked for: FTDI, slcan, ELM327 and SocketCAN"),
                           (("--find",), "Адаптер не найден! Искали: FTDI, slcan, ELM327 и SocketCAN"),
                           (("--adapter", "ftdi"), "FTDI чип не найден или занят!"),
                           (("--adapter", "slcan"), "Адаптер slcan не найден или занят!"),
                           (("--adapter", "elm327"), "Адаптер ELM327 не найден или занят!"),
                           (("--adapter", "elm327", "--find"), "Адаптер ELM327 не найден или занят!")):
            with self.subTest(args=args):
                r = self.run_scan(*args)
                self.assertEqual(r.returncode, 3)
                self.assertEqual(r.stderr.decode(), "QUELBRIX: " + text + "\n")
        self.assertEqual(self.log_files(), [])

    def test_language_from_the_system_or_lang(self):
        # The system's language unless --lang names one; a Russian user's
        # texts are the ones of old, everyone else's English.
        cases = (({"LC_ALL": "", "LC_MESSAGES": "", "LANG": "en_US.UTF-8"}, (), "en"),
                 ({"LC_ALL": "", "LC_MESSAGES": "ru_RU.UTF-8", "LANG": "C"}, (), "ru"),
                 ({"LC_ALL": "ru_RU.UTF-8"}, ("--lang", "en"), "en"),
                 ({"LC_ALL": "", "LC_MESSAGES": "", "LANG": "de_DE.UTF-8"}, ("--lang", "ru"), "ru"))
        texts = {"ru": ("Адаптер не найден! Искали: FTDI, slcan, ELM327 и SocketCAN", "как нажатие «Пуск»"),
                 "en": ("No adapter found! Looked for: FTDI, slcan, ELM327 and SocketCAN",
                        'as a press of "Start"')}
        for env, args, lang in cases:
            with self.subTest(env=env, args=args):
                r = subprocess.run([ARGS.scan, "--log-dir", str(self.logs), *args],
                                   env=dict(self.env(), **env), capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 3)
                self.assertEqual(r.stderr.decode(), "QUELBRIX: " + texts[lang][0] + "\n")
                r = subprocess.run([ARGS.scan, *args, "--help"], env=dict(self.env(), **env),
                                   capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0)
                self.assertIn(texts[lang][1], r.stdout.decode())
        for value in ("xx", "RU"):
            r = self.run_scan("--lang", value)
            self.assertEqual(r.returncode, 2, value)
            self.assertEqual(r.stdout, b"")
            self.assertEqual(r.stderr.decode(), f"quelbrix-scan: --lang принимает ru или en, а не {value}\n"
                                                "quelbrix-scan: справка: quelbrix-scan --help\n")

    def test_adapter_held_by_another_program(self):
        xtest.add_ftdi_device(self.root, "1-1", "USB CAN", "QZ0123456789", "ttyUSB0")
        import fcntl
        fd = os.open(self.root / "dev" / "ttyUSB0", os.O_RDWR)
        self.fds.append(fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        for args in ((), ("--find",)):
            r = self.run_scan(*args)
            self.assertEqual(r.returncode, 3)
            # Said: what was looked for, and that the adapter is there but busy.
            self.assertEqual(r.stderr.decode(), "QUELBRIX: Адаптер не найден! Искали: FTDI, slcan, ELM327 и SocketCAN\n"
                             f"ttyUSB0 не открылся: {xtest.system_error_text(errno.EBUSY, True)}\n")

    def test_port_that_is_no_serial_port(self):
        # Found and opened by discovery, but a plain file takes no line settings.
        xtest.add_ftdi_device(self.root, "1-1", "USB CAN", "QZ0123456789", "ttyUSB0")
        r = self.run_scan()
        self.assertEqual(r.returncode, 4)
        out = self.lines(r)
        self.assertEqual(out[0], "DEVICE: USB CAN [ttyUSB0]")
        self.assertTrue(any(l.startswith("Ошибки: -/") and l != "Ошибки: -/-" for l in out), out)
        self.assertEqual(out[-2], "METER: ")
        # Without --retry: one open attempt, one pass, one log.
        logs = self.log_files()
        self.assertEqual(len(logs), 1)
        self.assertEqual(out[-1], "LOG: " + str(logs[0]))
        self.assertEqual(logs[0].read_bytes().decode("cp1251").count("Close ttyUSB0"), 1)

    def test_missing_port(self):
        r = self.run_scan("--port", "ttyUSB7")
        self.assertEqual(r.returncode, 4)
        self.assertEqual(self.lines(r)[0], "DEVICE: FTDI [ttyUSB7]")

    def test_socketcan_says_what_the_kernel_lacks(self):
        # This machine's kernel has no AF_CAN; on one that has it, the
        # interface is missing instead. Either is said in plain words.
        try:
            socket.socket(socket.PF_CAN, socket.SOCK_RAW, socket.CAN_RAW).close()
            expected = "Ошибки: Нет такого интерфейса CAN/"
        except OSError as e:
            self.assertEqual(e.errno, errno.EAFNOSUPPORT)
            expected = "Ошибки: Ядро Linux без поддержки CAN (SocketCAN)/"
        r = self.run_scan("--adapter", "socketcan", "--port", "qbxnone0")
        self.assertEqual(r.returncode, 4, r.stderr.decode())
        out = self.lines(r)
        self.assertEqual(out[0], "DEVICE: SocketCAN [qbxnone0]")
        self.assertTrue(any(line.startswith(expected) for line in out), out)
        logs = self.log_files()
        self.assertTrue(logs)
        self.assertIn(expected[len("Ошибки: "):-1], logs[-1].read_bytes().decode("cp1251"))

    def test_silent_adapter(self):
        self.silent_pty("ttyUSB3")
        r = self.run_scan("--port", "ttyUSB3")
        self.assertEqual(r.returncode, 5)
        out = self.lines(r)
        self.assertIn("Статус: Инициализация K+CAN", out)
        self.assertIn("Ошибки: Device отсутствует/-", out)


NOBODY = 65534


def can_drop_privileges():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


def as_nobody(args):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *args]


def open_up(path):
    """Lets an unprivileged user walk and read a tree the test made as root."""
    for folder, dirs, files in os.walk(path):
        os.chmod(folder, 0o755)
        for name in files:
            file = os.path.join(folder, name)
            os.chmod(file, 0o755 if os.access(file, os.X_OK) else 0o644)
    p = Path(path)
    while p != p.parent:  # and the folders above it
        p = p.parent
        if p.stat().st_mode & 0o005 != 0o005:
            os.chmod(p, p.stat().st_mode | 0o005)


class AsUnprivilegedUser(ScanCase):
    """CI runs as root, whom no file mode stops: these run quelbrix-scan as nobody."""

    def setUp(self):
        if not can_drop_privileges():
            self.skipTest("needs root and setpriv")
        super().setUp()

    def run_as_nobody(self, *args, env=None, timeout=60):
        return subprocess.run(as_nobody([ARGS.scan, *args]), env=env or self.env(),
                              capture_output=True, timeout=timeout)

    def test_adapter_this_user_may_not_open(self):
        try:
            dialout = grp.getgrnam("dialout").gr_gid  # the serial ports' group
        except KeyError:
            self.skipTest("no dialout group on this machine")
        xtest.add_ftdi_device(self.root, "1-1", "USB CAN", "QZ0123456789", "ttyUSB0")
        open_up(self.dir)
        tty = self.root / "dev" / "ttyUSB0"
        os.chown(tty, 0, dialout)
        os.chmod(tty, 0o660)
        self.logs.chmod(0o777)
        for args in (["--log-dir", str(self.logs)], ["--find"]):
            r = self.run_as_nobody(*args)
            self.assertEqual(r.returncode, 7, (args, r.stdout, r.stderr))
            # Said once, in the user's language: the device, its group, the fix.
            denied = xtest.system_error_text(errno.EACCES, True)
            self.assertEqual(r.stderr.decode(),
                             f"quelbrix-scan: найдено устройство USB CAN ({tty}), но этому пользователю "
                             f"открывать его нельзя ({denied})\n"
                             f"quelbrix-scan: {tty} принадлежит группе dialout; вступите в группу dialout, "
                             "затем выйдите из системы и войдите снова:\n"
                             "    sudo usermod -aG dialout $USER\n")
        err = self.run_as_nobody("--find", "--lang", "en").stderr.decode()
        self.assertIn(f"found USB CAN at {tty}, but this user may not open it (Permission denied)", err)
        self.assertIn(f"{tty} belongs to the group dialout", err)
        self.assertEqual(self.log_files(), [])

    def test_log_folder_this_user_may_not_write(self):
        xtest.add_ftdi_device(self.root, "1-1", "USB CAN", "QZ0123456789", "ttyUSB0")
        open_up(self.dir)  # logs/ stays root's: 0755
        r = self.run_as_nobody("--log-dir", str(self.logs))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.decode(),
                         f"quelbrix-scan: в папку {self.logs} нельзя записать логи: "
                         f"{xtest.system_error_text(errno.EACCES, True)}\n")


class AgainstSimulator(ScanCase):
    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()

    def test_progress_on_a_terminal_and_nothing_more_on_a_pipe(self):
        # A meter slow enough for the count to move: on a terminal standard
        # error shows requests done of those planned, written over in place
        # and cleared at the end; standard output is the same either way.
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "slow.json", 25)
        self.start_sim(profile)
        master, slave = pty.openpty()
        self.fds.append(master)
        proc = subprocess.Popen([ARGS.scan, "--log-dir", str(self.logs)], env=self.env(),
                                stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's last holder has gone
                break
            if not chunk:
                break
            shown += chunk
        out = proc.stdout.read().decode()
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=60), 0, shown)
        text = shown.decode("utf-8")
        self.assertNotIn("\n", text)
        counts = [re.fullmatch(r"Запросы: (\d+) из (\d+) *", part) for part in text.split("\r") if part.strip()]
        self.assertTrue(all(counts), text)
        pairs = [(int(m.group(1)), int(m.group(2))) for m in counts]
        self.assertGreater(len(pairs), 5, pairs)
        self.assertEqual(pairs, sorted(pairs))  # never backwards
        self.assertTrue(all(planned in (36, 48) and done <= planned for done, planned in pairs), pairs)
        self.assertIn(48, [planned for _, planned in pairs])  # the reads joined the plan
        self.assertTrue(text.endswith("\r"), repr(text[-40:]))  # cleared: blanks, back to the start
        self.assertEqual(text.split("\r")[-2].strip(), "")
        piped = self.run_scan()
        self.assertEqual(piped.returncode, 0)
        self.assertEqual(piped.stderr, b"")
        strip = lambda lines: [line for line in lines if not line.startswith(("LOG: ", "CHANGED: "))]
        self.assertEqual(strip(out.splitlines()), strip(self.lines(piped)))

    def test_scan_ran(self):
        self.start_sim()
        r = self.run_scan()
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.lines(r)
        self.assertEqual(out[0], "DEVICE: USB CAN adapter [ttyUSB0]")
        self.assertEqual(out[1:3], ["Статус: Простой", "Ошибки: -/-"])
        self.assertTrue(out[-3].startswith("METER: ") and len(out[-3]) > len("METER: "), out)
        self.assertEqual(out[-2], "CHANGED: first read-out")
        logs = self.log_files()
        self.assertEqual(len(logs), 1)
        self.assertEqual(out[-1], "LOG: " + str(logs[0]))
        text = logs[0].read_bytes().decode("cp1251")
        self.assertIn("RxD[KWP]: 00 00 07 63 61 83", text)
        self.assertEqual(self.log_files(), logs)
        # The same meter again: its previous read-out is the first scan's,
        # nothing changed, and the log is a file of its own.
        r = self.run_scan()
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.lines(r)
        self.assertEqual(out[-3], "METER: XXXXX-12ABC")
        self.assertEqual(out[-2], "CHANGED: 0")
        second = [p for p in self.log_files() if p not in logs]
        self.assertEqual(len(second), 1)
        self.assertEqual(out[-1], "LOG: " + str(second[0]))
        self.assertEqual(logs[0].read_bytes().decode("cp1251"), text)

    def test_uds_cluster_by_its_definition(self):
        self.start_sim(str(Path(ARGS.profiles) / "uds-cluster.json"))
        r = self.run_scan("--meter", "uds-cluster", "--lang", "en")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.lines(r)
        self.assertIn("METER: 5G0920860A VDZ12345678901", out)
        lines = self.log_files()[0].read_bytes().decode("cp1251").splitlines()
        self.assertEqual(lines[0][12:], "Meter definition: uds-cluster (UDS cluster)")
        sent = [line[12:] for line in lines if line[12:].startswith("TxD[UDS]: ")]
        self.assertEqual(len(sent), 1 + 32 + 1 + 1)
        self.assertEqual(sent[0], "TxD[UDS]: 00 00 07 14 10 03 ")
        self.assertEqual(sent[-1], "TxD[UDS]: 00 00 07 14 10 01 ")
        # The same definition at other identifiers: the cluster is not
        # there, its required session goes unanswered and nothing more is sent.
        r = self.run_scan("--meter", "uds-cluster", "--request-id", "7C0", "--reply-id", "0x7C8", "--lang", "en")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = self.log_files()[-1].read_bytes().decode("cp1251").splitlines()
        sent = [line[12:] for line in lines if line[12:].startswith("TxD[")]
        self.assertEqual(sent, ["TxD[UDS]: 00 00 07 C0 10 03 "])
        self.assertIn("ECU не отвечает", lines[-2])

    def test_find_ecus_lists_who_answers_tester_present(self):
        self.start_sim(str(Path(ARGS.profiles) / "uds-cluster.json"))
        started = time.monotonic()
        r = self.run_scan("--find-ecus", "--ecu-range", "0x708-0x717", "--lang", "en")
        took = time.monotonic() - started
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.lines(r)
        ecus = [line for line in out if line.startswith("ECU: ")]
        self.assertEqual(ecus, ["ECU: 0x714 answered from 0x77E: 7E 00"])
        self.assertTrue(out[-1].startswith("LOG: "))
        self.assertNotIn("METER: ", "\n".join(out))
        lines = self.log_files()[-1].read_bytes().decode("cp1251").splitlines()
        self.assertEqual(lines[0][12:], "ECU sweep: tester present to 0x708-0x717")
        sent = [line[12:] for line in lines if line[12:].startswith("TxD[")]
        self.assertEqual(sent, [f"TxD[UDS]: 00 00 07 {i:02X} 3E 00 " for i in range(0x08, 0x18)])
        self.assertLess(took, 15)  # 16 identifiers of 100 ms, the adapter's set-up and the program's start
        # In the user's language (the suite's is Russian), or --lang's.
        for args, said in ((["--find-ecus", "--adapter", "elm327", "--port", "ttyUSB0"], "нужен адаптер, который шлёт"),
                           (["--find-ecus", "--meter", "uds-cluster"], "--find-ecus не читает щиток"),
                           (["--find-ecus", "--ecu-range", "0x7FF-0x700"], "--ecu-range принимает ПЕРВЫЙ-ПОСЛЕДНИЙ"),
                           (["--lang", "en", "--find-ecus", "--adapter", "elm327", "--port", "ttyUSB0"],
                            "needs an adapter that sends"),
                           (["--lang", "en", "--find-ecus", "--ecu-range", "0x7FF-0x700"], "--ecu-range takes FIRST-LAST")):
            r = self.run_scan(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(said, r.stderr.decode("utf-8"), args)

    def test_scan_in_english(self):
        # The human lines in English, the lines scripts read and the log
        # itself as in Russian.
        self.start_sim()
        r = self.run_scan("--lang", "ru")
        self.assertEqual(r.returncode, 0, r.stderr)
        russian_log = Path(self.lines(r)[-1][len("LOG: "):])
        r = self.run_scan("--lang", "en")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.lines(r)
        self.assertEqual(out[0], "DEVICE: USB CAN adapter [ttyUSB0]")
        self.assertEqual(out[1:3], ["Status: Idle", "Errors: -/-"])
        self.assertIn("Status: Exchange (- ms)", out)
        self.assertNotRegex(r.stdout.decode() + r.stderr.decode(), "[\u0400-\u04ff]")
        self.assertEqual(out[-3], "METER: XXXXX-12ABC")
        self.assertEqual(out[-2], "CHANGED: 0")
        english_log = Path(out[-1][len("LOG: "):])
        self.assertNotEqual(english_log, russian_log)

        def body(path):  # the lines without their times
            return [line.split(": ", 1)[-1] for line in path.read_bytes().decode("cp1251").splitlines()]
        self.assertEqual(body(english_log), body(russian_log))

    def test_log_named_is_the_one_this_run_wrote(self):
        # Another run's log in the same folder, written later than this one's.
        other = self.logs / "311299_235959.log"
        other.write_bytes(b"0000000000: Open ttyUSB1\r\n")
        future = time.time() + 3600
        os.utime(other, (future, future))
        self.start_sim()
        r = self.run_scan()
        self.assertEqual(r.returncode, 0, r.stderr)
        logs = [p for p in self.log_files() if p != other]
        self.assertEqual(len(logs), 1)
        self.assertEqual(self.lines(r)[-1], "LOG: " + str(logs[0]))

    def test_scan_cut_short_by_an_adapter_reset(self):
        # The adapter takes no frame: the first request is not echoed, the
        # adapter is initialised again and the scan ends, no request sent.
        profile = json.loads((Path(ARGS.profiles) / "default.json").read_text())
        profile["faults"] = {"no_echo": ["0x60"]}
        path = self.dir / "no-frame-echo.json"
        path.write_text(json.dumps(profile))
        self.start_sim(str(path))
        r = self.run_scan()
        self.assertEqual(r.returncode, 9, self.lines(r))
        self.assertIn("Ошибки: Кадр не передан, адаптер перезапущен/-", self.lines(r))
        text = self.log_files()[0].read_bytes().decode("cp1251")
        self.assertEqual(text.count("--- Start Init Adapter ---"), 2)
        self.assertNotIn("TxD[KWP]", text)

    def test_port_option_skips_discovery(self):
        self.start_sim()
        env_free = dict(os.environ, QUELBRIX_DEV=str(self.sim.fixture / "dev"),
                        QUELBRIX_SYSFS=str(self.root / "sys"))  # an empty tree
        r = subprocess.run([ARGS.scan, "--log-dir", str(self.logs), "--port", "ttyUSB0"],
                           env=env_free, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.lines(r)[0], "DEVICE: FTDI [ttyUSB0]")

    def test_adapter_that_does_not_answer(self):
        self.start_sim(str(Path(ARGS.profiles) / "fault-adapter-silent.json"))
        r = self.run_scan()
        self.assertEqual(r.returncode, 5, self.lines(r))

    def test_silent_meter_is_still_a_scan(self):
        self.start_sim(str(Path(ARGS.profiles) / "fault-meter-silent.json"))
        r = self.run_scan(timeout=120)
        self.assertEqual(r.returncode, 0, self.lines(r))
        self.assertIn("Ошибки: ECU не отвечает/-", self.lines(r))

    def interrupt_in_the_exchange(self, profile, delay=0.0):
        """Ctrl-C once the exchange shows (and `delay` seconds on): the
        runner's status, its last lines and the log it saved."""
        self.start_sim(profile)
        proc = subprocess.Popen([ARGS.scan, "--log-dir", str(self.logs)], env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = []
        for raw in proc.stdout:
            seen.append(raw.decode())
            if raw.decode().startswith("Статус: Обмен"):
                break
        time.sleep(delay)
        started = time.time()
        proc.send_signal(signal.SIGINT)
        rest, _ = proc.communicate(timeout=60)
        self.assertLess(time.time() - started, 10)
        logs = self.log_files()
        self.assertEqual(len(logs), 1)
        return proc.returncode, seen + rest.decode().splitlines(), logs[0].read_bytes().decode("cp1251")

    def test_ctrl_c_stops_and_the_log_is_saved(self):
        # Stop ends the running scan after the request in progress (well
        # before its closing 10 81); the log is written, and the status and
        # the CHANGED: line say it was stopped.
        status, out, text = self.interrupt_in_the_exchange(
            simtools.slow_profile(ARGS.profiles, self.dir / "slow.json", 60), 0.5)
        self.assertEqual(status, 11, out)
        self.assertRegex(out[-2], r"^CHANGED: stopped after \d+ of (36|48)$")
        self.assertTrue(out[-1].startswith("LOG: "), out)
        self.assertIn("TxD[KWP]: ", text)
        self.assertNotIn("TxD[KWP]: 00 00 07 43 10 81", text)
        sent = int(out[-2].split()[3])
        self.assertEqual(text.count("TxD[KWP]: "), sent)

    def test_a_silent_meter_stopped_is_not_complete(self):
        status, out, text = self.interrupt_in_the_exchange(str(Path(ARGS.profiles) / "fault-meter-silent.json"), 1.2)
        self.assertEqual(status, 11, out)
        self.assertRegex(out[-2], r"^CHANGED: stopped after [1-9]\d* of 36$")
        self.assertEqual(out[-3], "METER: ")  # no identification
        self.assertNotIn("ECU", text)  # stopped before the meter could be called silent


class DiscoveryOfEachKind(ScanCase):
    """With no options the scan finds the slcan and ELM327 simulators by
    their fixture trees and scans through them."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()

    def test_each_serial_kind_is_found_and_scanned(self):
        for extra, device, dev in (
                (("--adapter", "slcan"), "DEVICE: CANable 2.0 slcan [ttyACM0]", "DEV=SLCAN"),
                (("--adapter", "elm327"), "DEVICE: ELM327 v1.5 [ttyUSB0]", "DEV=ELM327 v1.5"),
                (("--adapter", "elm327", "--tty", "rfcomm0", "--baud", "115200"),
                 "DEVICE: ELM327 v1.5 [rfcomm0]", "DEV=ELM327 v1.5")):
            with self.subTest(extra=extra):
                self.start_sim(extra=extra)
                for old in self.log_files():
                    old.unlink()
                r = self.run_scan()
                self.assertEqual(r.returncode, 0, (r.stdout, r.stderr))
                out = self.lines(r)
                self.assertEqual(out[0], device)
                self.assertTrue(out[-3].startswith("METER: ") and len(out[-3]) > len("METER: "), out)
                self.assertEqual(out[-2], "CHANGED: first read-out")
                text = self.log_files()[0].read_bytes().decode("cp1251")
                self.assertIn(dev, text)
                self.assertIn("RxD[KWP]: 00 00 07 63 61 83", text)
                self.sim.stop()
                self.sim = None

    def test_find_lists_in_order_and_a_model_narrows_it(self):
        self.start_sim(extra=("--adapter", "slcan", "--can-interface", "can0"))
        r = self.run_scan("--find")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.lines(r), ["DEVICE: CANable 2.0 slcan [ttyACM0]",
                                         "* slcan      CANable 2.0 slcan [ttyACM0]",
                                         "  socketcan  SocketCAN [can0]"])
        r = self.run_scan("--find", "--adapter", "socketcan")
        self.assertEqual((r.returncode, self.lines(r)[0]), (0, "DEVICE: SocketCAN [can0]"))
        r = self.run_scan("--find", "--adapter", "elm327")
        self.assertEqual(r.returncode, 3, r.stdout)
        self.assertEqual(self.log_files(), [])

    def test_find_with_a_port_asks_that_port_at_its_rate(self):
        # The pseudo-terminal by its own path, which no list of ports names.
        self.start_sim(extra=("--adapter", "elm327", "--tty", "rfcomm0", "--baud", "115200"))
        pts = os.path.realpath(self.sim.fixture / "dev" / "rfcomm0")
        self.assertTrue(pts.startswith("/dev/pts/"), pts)
        r = self.run_scan("--find", "--adapter", "elm327", "--port", pts, "--baud", "115200")
        self.assertEqual(r.returncode, 0, (r.stdout, r.stderr))
        self.assertEqual(self.lines(r), [f"DEVICE: ELM327 v1.5 [{pts}]",
                                         f"* elm327     ELM327 v1.5 [{pts}]"])
        r = self.run_scan("--find", "--adapter", "slcan", "--port", pts)
        self.assertEqual(r.returncode, 3, (r.stdout, r.stderr))
        self.assertEqual(r.stderr.decode(), "QUELBRIX: Адаптер slcan не найден или занят!\n")
        # A port that does not exist is named, with the system's reason.
        r = self.run_scan("--find", "--adapter", "elm327", "--port", "ttyUSB9", "--lang", "en")
        self.assertEqual(r.returncode, 3, (r.stdout, r.stderr))
        self.assertEqual(r.stderr.decode().splitlines(),
                         ["QUELBRIX: ELM327 adapter not found or busy!",
                          f"Port {self.sim.fixture}/dev/ttyUSB9: {os.strerror(errno.ENOENT)}"])
        self.assertEqual(self.log_files(), [])


class ProbingBounds(ScanCase):
    def test_held_port_is_never_touched(self):
        held = self.usb_tty("1-1", "1a86", "7523", "ttyUSB0")
        free = self.usb_tty("1-2", "1a86", "7523", "ttyUSB1")
        holder = os.open(self.root / "dev/ttyUSB0", os.O_RDWR | os.O_NOCTTY)
        self.fds.append(holder)
        import fcntl
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        r = self.run_scan("--find")
        self.assertEqual(r.returncode, 3, (r.stdout, r.stderr))
        self.assertEqual(self.lines(r), [])

        def sent(master):
            try:
                return os.read(master, 4096)
            except BlockingIOError:
                return b""
        self.assertEqual(sent(held), b"")
        # The free one was asked, and only for its identity, at each rate.
        self.assertEqual(sent(free), b"ATI\rATI\rATI\r")

    def test_port_another_program_made_exclusive_is_left_as_it_was(self):
        # The other program set TIOCEXCL and took no flock; this runs as
        # root, whose open() passes exclusive mode by.
        import fcntl
        import termios
        master = self.usb_tty("1-1", "1a86", "7523", "ttyUSB0")
        holder = os.open(self.root / "dev/ttyUSB0", os.O_RDWR | os.O_NOCTTY)
        self.fds.append(holder)
        fcntl.ioctl(holder, termios.TIOCEXCL)

        def exclusive():
            # Python's termios lacks TIOCGEXCL: _IOR('T', 0x40, int) in <asm-generic/ioctls.h>.
            request = getattr(termios, "TIOCGEXCL", 0x80045440)
            return int.from_bytes(fcntl.ioctl(holder, request, bytes(4)), sys.byteorder)

        for args, status in ((("--find",), 3),
                             (("--find", "--adapter", "elm327", "--port", "ttyUSB0"), 3),
                             (("--adapter", "elm327", "--port", "ttyUSB0"), 4)):
            with self.subTest(args=args):
                r = self.run_scan(*args)
                self.assertEqual(r.returncode, status, (r.stdout, r.stderr))
                with self.assertRaises(BlockingIOError):
                    os.read(master, 4096)  # nothing was written
                self.assertEqual(exclusive(), 1)
        self.assertTrue(any(line.startswith("Ошибки: ") and os.strerror(errno.EBUSY) in line
                            for line in self.lines(r)), self.lines(r))

    def test_nothing_answering_ends_within_the_bound(self):
        for i in range(6):
            self.usb_tty(f"1-{i + 1}", "1a86", "7523", f"ttyUSB{i}")
        self.usb_tty("1-9", "16d0", "117e", "ttyACM0")
        start = time.monotonic()
        r = self.run_scan("--find")
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 3, (r.stdout, r.stderr))
        self.assertLess(elapsed, 3.0)
        print(f"discovery over 7 silent ports: {elapsed:.2f} s", file=sys.stderr)


class LogFolders(ScanCase):
    """Where logs go without --log-dir, and a save that fails late."""

    def setUp(self):
        if not SIM_READY:
            self.skipTest("no simulator given")
        super().setUp()

    def installed_copy(self):
        """quelbrix-scan in a folder only root may write, as /usr/bin is."""
        bin_dir = self.dir / "usr" / "bin"
        bin_dir.mkdir(parents=True)
        shutil.copy2(ARGS.scan, bin_dir / "quelbrix-scan")
        return bin_dir / "quelbrix-scan"

    def test_beside_the_program_when_its_folder_is_writable(self):
        self.start_sim()
        exe = self.installed_copy()
        r = subprocess.run([str(exe)], env=self.env(), capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        logs = [p for p in exe.parent.iterdir() if LOG_NAME.match(p.name)]
        self.assertEqual(len(logs), 1)
        self.assertEqual(self.lines(r)[-1], f"LOG: {logs[0]}")

    def test_state_folder_when_the_program_folder_is_not_writable(self):
        if not can_drop_privileges():
            self.skipTest("needs root and setpriv")
        self.start_sim()
        exe = self.installed_copy()
        home = self.dir / "home"
        home.mkdir()
        open_up(self.dir)
        os.chown(home, NOBODY, NOBODY)
        os.chmod(self.sim.pty, 0o666)  # the simulator's terminal is root's
        base = dict(self.env(), HOME=str(home))
        base.pop("XDG_STATE_HOME", None)
        cases = ((base, home / ".local/state/quelbrix/logs"),
                 (dict(base, XDG_STATE_HOME=str(home / "state")), home / "state/quelbrix/logs"))
        for env, folder in cases:
            r = subprocess.run(as_nobody([str(exe)]), env=env, capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            logs = [p for p in folder.iterdir() if LOG_NAME.match(p.name)]
            self.assertEqual(len(logs), 1, folder)
            self.assertEqual(self.lines(r)[-1], f"LOG: {logs[0]}")
            self.assertEqual(folder.stat().st_uid, NOBODY)
            self.assertEqual([p for p in exe.parent.iterdir() if LOG_NAME.match(p.name)], [])

    def test_neither_folder_writable_names_the_fall_back_it_tried(self):
        # An installed program, and a home the user may not write in: the
        # message names the folder tried last (the fall-back), then the
        # program's, before anything is scanned.
        if not can_drop_privileges():
            self.skipTest("needs root and setpriv")
        exe = self.installed_copy()
        home = self.dir / "home"
        home.mkdir()
        open_up(self.dir)  # all of it root's, 0755
        env = dict(self.env(), HOME=str(home))
        env.pop("XDG_STATE_HOME", None)
        denied = xtest.system_error_text(errno.EACCES, True)
        r = subprocess.run(as_nobody([str(exe)]), env=env, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.decode(),
                         f"quelbrix-scan: в папку {home}/.local/state/quelbrix/logs/ нельзя записать логи: {denied}\n"
                         f"quelbrix-scan: (в папку программы {exe.parent}/ тоже нельзя: {denied})\n")
        self.assertFalse((home / ".local").exists())

    def test_folder_gone_before_the_save(self):
        profile = simtools.slow_profile(ARGS.profiles, self.dir / "slow.json", 40)
        self.start_sim(profile)
        proc = subprocess.Popen([ARGS.scan, "--log-dir", str(self.logs)], env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for raw in proc.stdout:
            if raw.decode().startswith("Статус: Обмен"):
                break
        shutil.rmtree(self.logs)
        out, err = proc.communicate(timeout=60)  # ends: no hang after the failed save
        self.assertEqual(proc.returncode, 8, err)
        err = err.decode()
        self.assertIn(f"quelbrix-scan: лог не сохранён: {self.logs}/", err)
        self.assertIn(xtest.system_error_text(errno.ENOENT, True) + "\nquelbrix-scan: строки этого лога:\n",
                      err)
        # The pass's lines, whole: from the open to the close.
        self.assertIn("Open ttyUSB0 Baud=", err)
        self.assertIn("RxD[KWP]: 00 00 07 63 61 83", err)
        self.assertIn("Close ttyUSB0", err)
        self.assertIn("LOG: \n", out.decode())


def main():
    global ARGS, SIM_READY
    parser = argparse.ArgumentParser()
    parser.add_argument("--scan", required=True)
    parser.add_argument("--sim")
    parser.add_argument("--profiles")
    ARGS, rest = parser.parse_known_args()
    SIM_READY = bool(ARGS.sim and ARGS.profiles and os.path.exists(ARGS.sim))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
