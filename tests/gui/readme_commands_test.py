"""Every command README.md's part "For the technician" shows, run as a
technician runs it: in a fresh copy of the repository (the files a clone of
this working tree holds, nothing built or left over), with the programs on
the PATH as that part says (build/run/bin), against the simulator playing
each adapter the commands name. The copy's build/run is the suite's own
build folder, so tools/run.sh only checks that it is up to date: a build
from nothing takes minutes, which the first run of run.sh spends and CI's
time does not allow.

Each command has a case below; a command the README gains without one, or
a case whose command it lost, fails the test. The few that change the
machine itself (sudo) are run where they can be without that, or named
with the test that runs them.

Usage: readme_commands_test.py --repo DIR --build DIR [--window] [unittest arguments]"""

import argparse
import json
import os
import re
import shutil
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
LOG_LINE = re.compile(r"^LOG: (.+)$", re.M)


def technician_commands(readme):
    """The commands of the indented blocks between "## For the technician"
    and "## For developers" (fenced blocks are output), without their
    trailing comments."""
    part = readme[readme.index("\n## For the technician\n"):readme.index("\n## For developers\n")]
    commands, fenced, previous_blank = [], False, True
    in_block = False
    for line in part.splitlines():
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        if line.startswith("    ") and (previous_blank or in_block):
            in_block = True
            command = re.sub(r"\s+# .*$", "", line.strip())
            if command:
                commands.append(command)
        else:
            in_block = False
        previous_blank = line.strip() == ""
    return commands


def fresh_copy(repo, into):
    """The files a clone of the working tree holds: those git tracks, as they
    are now, and new ones it does not ignore."""
    listed = subprocess.run(["git", "-C", str(repo), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        source = Path(repo) / name
        if not source.exists() and not source.is_symlink():
            continue  # deleted in the working tree
        target = Path(into) / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if source.is_symlink():
            target.symlink_to(os.readlink(source))
        else:
            shutil.copy2(source, target)


# The README's commands for the technician, each run by a case below.
COMMANDS = (
    "tools/run.sh",
    "quelbrix-scan --adapter slcan --port ttyACM0",
    "quelbrix-scan --adapter elm327 --port ttyUSB0 --baud 115200",
    "quelbrix --adapter elm327 --port COM4",
    "tools/run.sh --sim --adapter slcan",
    "quelbrix-report 141226_102241.log",
    "quelbrix-report --json 141226_102241.log > scan.json",
    "quelbrix-report --html scan.html 141226_102241.log",
    "quelbrix-scan --candump 141226_102241.candump",
    "quelbrix-report --frames 141226_102241.candump 141226_102241.log",
    "quelbrix-report --history",
    "quelbrix-report --history logs D:\\shared",
    "quelbrix-report --diff 141226_095511.log 151226_061740.log",
    "quelbrix-report --previous 151226_061740.log",
    "quelbrix-report --previous 151226_061740.log --ignore 05,90",
    "quelbrix-report --meter sim/meters/sim-default.toml logs/151226_061740.log",
    "quelbrix-report --previous logs/151226_061740.log --meter sim/meters/sim-default.toml",
    "quelbrix-report --history logs --field odometer --meter sim/meters/sim-default.toml",
    "quelbrix-report --csv --meter sim/meters/sim-default.toml logs/*.log > values.csv",
    "quelbrix-report --check-meter sim/meters/sim-default.toml logs/*.log",
    "quelbrix --lang en",
    "quelbrix-scan --lang en",
    "tools/run.sh --sim --lang en",
    "quelbrix-scan --meters",
    "quelbrix-scan --meter uds-cluster",
    "quelbrix-scan --meter uds-cluster --request-id 0x7C0 --reply-id 0x7C8",
    "quelbrix-scan --meter ~/my-kombi.toml",
    "quelbrix --meter default-fault-memory",
    "tools/run.sh --meter uds-cluster",
    "sudo cmake --install build/run",
    "cpack -G DEB --config build/run/CPackConfig.cmake -B build/run/package",
    "sudo dpkg -i build/run/package/quelbrix_1.0.0.1_amd64.deb",
    "sudo usermod -aG dialout $USER",
)


class TechnicianCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix=f"quelbrix_readme_{os.getpid()}_"))
        cls.clone = cls.dir / "clone"
        fresh_copy(ARGS.repo, cls.clone)
        (cls.clone / "build").mkdir()
        (cls.clone / "build" / "run").symlink_to(Path(ARGS.build).resolve())
        cls.bin = cls.clone / "build" / "run" / "bin"
        cls.work = cls.dir / "work"  # the technician's own folder, where the reports go
        cls.work.mkdir()
        (cls.dir / "empty-sys").mkdir()
        cls.written = []  # logs the scans wrote beside the suite's programs
        cls.sims = []
        cls.xvfb = cls.x = None
        cls.logs = {}

    @classmethod
    def tearDownClass(cls):
        for sim in cls.sims:
            sim.stop()
        if cls.x is not None:
            cls.x.close()
            cls.xvfb.terminate()
            cls.xvfb.wait()
        for log in cls.written:
            Path(log).unlink(missing_ok=True)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def env(self, sim=None, **extra):
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}",
                   QUELBRIX_SYSFS=str(self.dir / "empty-sys"))  # no adapter of this machine
        env.pop("DISPLAY", None)
        if sim is not None:
            env = sim.env(env)
        env.update(extra)
        return env

    def sim(self, *extra, profile=None):
        """The simulator on a fixture tree of its own: found by discovery
        with the fixture's environment (sim.env), or named by its terminal
        (sim.pty) with --port."""
        folder = self.dir / f"sim{len(self.sims)}"
        sim = simtools.Sim(str(self.bin / "quelbrix-sim"), folder, profile, extra)
        self.sims.append(sim)
        return sim

    def run_line(self, command, cwd=None, env=None, timeout=300):
        r = subprocess.run(["bash", "-c", command], cwd=cwd or self.clone, env=env or self.env(),
                           capture_output=True, timeout=timeout)
        out = r.stdout.decode()
        self.written += LOG_LINE.findall(out)
        return r, out

    def scanned(self, command, meter=r"XXXXX-12ABC", **kwargs):
        """A command that scans: status 0, the meter identified, its log written."""
        r, out = self.run_line(command, **kwargs)
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertRegex(out, rf"(?m)^METER: {meter}$")
        logs = LOG_LINE.findall(out)
        self.assertEqual(len(logs), 1, out)
        self.assertTrue(Path(logs[0]).is_file(), out)
        return Path(logs[0]), out

    def window(self, command, env):
        """A window command: the window opens, and ends with 0 when closed."""
        if not ARGS.window:
            self.skipTest("no window build or Xvfb")
        if self.x is None:
            type(self).xvfb, name = xtest.start_xvfb(160)
            type(self).x = xtest.X11(name)
        proc = subprocess.Popen(["bash", "-c", command], cwd=self.clone, env=dict(env, DISPLAY=self.x.name),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            wid = self.x.wait_window("^QUELBRIX v", timeout=30)
            self.assertIsNotNone(wid, f"{command}: no window")
            time.sleep(0.3)
            self.x.ask_close(wid)
            out = proc.communicate(timeout=30)[0].decode()
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait()
        self.assertEqual(proc.returncode, 0, out)

    def report(self, command, cwd, statuses=(0,)):
        r, out = self.run_line(command, cwd=cwd)
        self.assertIn(r.returncode, statuses, out + r.stderr.decode())
        return out

    def the_meter_read(self, key, profile=None):
        """A read-out of the simulated meter, copied into the technician's
        logs folder under its own name (the README's commands name such
        files)."""
        if key not in self.logs:
            sim = self.sim(profile=profile)
            log, _ = self.scanned("quelbrix-scan", env=self.env(sim))
            sim.stop()
            (self.work / "logs").mkdir(exist_ok=True)
            shutil.copy2(log, self.work / "logs" / log.name)
            # The same second twice would take _2: both files of one meter.
            time.sleep(1.1)
            self.logs[key] = log.name
        return self.logs[key]

    def case(self, command):
        """Runs one of the README's commands as its text says."""
        logs = self.work / "logs"
        if command == "tools/run.sh":
            # What run.sh asks the build for, through a cmake that records it:
            # every program the README goes on to name, though this build
            # holds them all already.
            wrapper = self.dir / "wrap"
            wrapper.mkdir(exist_ok=True)
            record = self.dir / "cmake-calls.txt"
            (wrapper / "cmake").write_text(f'#!/bin/sh\necho "$*" >> "{record}"\nexec {shutil.which("cmake")} "$@"\n')
            (wrapper / "cmake").chmod(0o755)
            env = self.env()
            env["PATH"] = f"{wrapper}:{env['PATH']}"
            log, out = self.scanned(command, env=env)
            builds = [line for line in record.read_text().splitlines() if line.startswith("--build ")]
            self.assertEqual(len(builds), 1, builds)
            targets = set(builds[0].split("--target", 1)[1].split())
            programs = {"quelbrix", "quelbrix-scan", "quelbrix-report", "quelbrix-sim"}
            self.assertTrue(programs <= targets, builds[0])
            for program in programs:
                self.assertTrue(os.access(self.bin / program, os.X_OK), program)
            self.assertIn(f"Программы: {self.bin} (quelbrix, quelbrix-scan, quelbrix-report, quelbrix-sim)",
                          out)
        elif command == "quelbrix-scan --adapter slcan --port ttyACM0":
            sim = self.sim("--adapter", "slcan")
            log, _ = self.scanned(command.replace("ttyACM0", sim.pty))
            self.assertIn("DEV=SLCAN", log.read_bytes().decode("cp1251"))
        elif command == "quelbrix-scan --adapter elm327 --port ttyUSB0 --baud 115200":
            sim = self.sim("--adapter", "elm327", "--baud", "115200")  # an interface set to 115200
            log, _ = self.scanned(command.replace("ttyUSB0", sim.pty))
            self.assertIn("DEV=ELM327", log.read_bytes().decode("cp1251"))
        elif command == "quelbrix --adapter elm327 --port COM4":
            sim = self.sim("--adapter", "elm327")
            self.window(command.replace("COM4", sim.pty), self.env())
        elif command in ("tools/run.sh --sim --adapter slcan", "tools/run.sh --sim --lang en"):
            log, out = self.scanned(command)
            if "slcan" in command:
                self.assertIn("DEV=SLCAN", log.read_bytes().decode("cp1251"))
            else:
                self.assertIn("The programs:", out)
                self.assertIn("Status: Idle", out)
        elif command.startswith("quelbrix-report ") and "141226_102241.log" in command and "--frames" not in command:
            name = self.the_meter_read("default")
            out = self.report(command.replace("141226_102241.log", name), cwd=logs)
            if "--json" in command:
                reports = json.loads((logs / "scan.json").read_text())
                self.assertEqual(len(reports), 1)
                self.assertIn("12ABC-34567", json.dumps(reports[0], ensure_ascii=False))
            elif "--html" in command:
                self.assertIn("<html", (logs / "scan.html").read_text(encoding="utf-8"))
            else:
                self.assertIn("12ABC-34567 KOMBI HW04 SW0312", out)
        elif command == "quelbrix-scan --candump 141226_102241.candump":
            sim = self.sim()
            log, _ = self.scanned(command, cwd=self.work, env=self.env(sim))
            self.assertIn("743#0210C0", (self.work / "141226_102241.candump").read_text())
            shutil.copy2(log, self.work / "141226_102241.log")
        elif command == "quelbrix-report --frames 141226_102241.candump 141226_102241.log":
            out = self.report(command, cwd=self.work)
            self.assertIn("141226_102241.candump", out)  # its request times come from the frame log
        elif command == "quelbrix-report --history":
            name = self.the_meter_read("default")
            out = self.report(command, cwd=self.work)
            self.assertIn(name, out)  # the programs' log folder: beside them
        elif command == "quelbrix-report --history logs D:\\shared":
            self.the_meter_read("default")
            (self.work / "shared").mkdir(exist_ok=True)
            out = self.report(command.replace("D:\\shared", "shared"), cwd=self.work)
            self.assertIn("12ABC-34567", out)
        elif "sim/meters/sim-default.toml" in command:
            # From the sources' folder, where the example lies; the logs the
            # technician's folder holds: before the repair and after it.
            before = self.the_meter_read("default")
            after = self.the_meter_read("after-repair", str(self.clone / "sim/profiles/after-repair.json"))
            words = [str(logs / after) if w == "logs/151226_061740.log" else
                     str(logs) + w[4:] if w == "logs" or w.startswith("logs/") else w for w in command.split(" ")]
            line = " ".join(words)
            out = self.report(line, cwd=self.clone, statuses=(1,) if "--previous" in command else (0,))
            # In the technician's language (these tests run in Russian).
            if "--csv" in command:
                rows = (self.clone / "values.csv").read_bytes().decode("utf-8-sig").split("\r\n")
                self.assertTrue(any(f"{after};" in row and ";0x05;пробег;odometer;пробег;123468;км;" in row
                                    for row in rows), rows)
                self.assertTrue(any(f"{before};" in row and ";123456;км;" in row for row in rows), rows)
                self.assertTrue(any(";напряжение питания;13,8;В;" in row for row in rows), rows)
            elif "--check-meter" in command:
                self.assertTrue(out.startswith("замечаний нет; "), out)
                self.assertIn("проверено логов: 2", out)
            elif "--history" in command:
                self.assertRegex(out, rf"пробег 123 468 км  .*{after}")
                self.assertRegex(out, rf"пробег 123 456 км  .*{before}")
            elif "--previous" in command:
                self.assertRegex(out, r"0x05  пробег +123 456 км -> 123 468 км, \+12 км\n")
                self.assertIn("пропущены (меняются при каждом чтении): скорость, обороты двигателя", out)
            else:
                self.assertRegex(out, r"\n +пробег +123 468 км +байты 0-3: +00 01 E2 4C\n")
        elif command.startswith("quelbrix-report --diff ") or command.startswith("quelbrix-report --previous "):
            before = self.the_meter_read("default")
            after = self.the_meter_read("after-repair", str(self.clone / "sim/profiles/after-repair.json"))
            line = command.replace("141226_095511.log", before).replace("151226_061740.log", after)
            out = self.report(line, cwd=logs, statuses=(1,))  # the repair changed it
            self.assertIn(after, out)
        elif command == "quelbrix --lang en":
            self.window(command, self.env(self.sim()))
        elif command == "quelbrix-scan --lang en":
            log, out = self.scanned(command, env=self.env(self.sim()))
            self.assertIn("Status: Idle", out)
        elif command == "quelbrix-scan --meters":
            r, out = self.run_line(command)
            self.assertEqual(r.returncode, 0, out + r.stderr.decode())
            for name in ("default", "uds-cluster", "example-7c0-7c8"):
                self.assertRegex(out, rf"(?m)^  {name} ")
        elif command in ("quelbrix-scan --meter uds-cluster", "tools/run.sh --meter uds-cluster"):
            # run.sh's own simulator plays the cluster of that name.
            env = self.env(self.sim(profile=str(self.clone / "sim/profiles/uds-cluster.json"))) \
                if command.startswith("quelbrix-scan") else self.env()
            log, out = self.scanned(command, meter=r"5G0920860A VDZ12345678901", env=env)
            self.assertIn("Meter definition: uds-cluster", log.read_bytes().decode("cp1251").splitlines()[0])
            self.assertIn("DTC: 20", out)
        elif command == "quelbrix-scan --meter uds-cluster --request-id 0x7C0 --reply-id 0x7C8":
            # The simulated cluster moved to those identifiers.
            profile = json.loads((self.clone / "sim/profiles/uds-cluster.json").read_text())
            profile.update(request_id="0x7C0", reply_id="0x7C8")
            moved = self.dir / "uds-7c0.json"
            moved.write_text(json.dumps(profile))
            sim = self.sim(profile=str(moved))
            log, _ = self.scanned(command, meter=r"5G0920860A VDZ12345678901", env=self.env(sim))
            self.assertIn("TxD[UDS]: 00 00 07 C0 ", log.read_bytes().decode("cp1251"))
        elif command == "quelbrix-scan --meter ~/my-kombi.toml":
            # The shipped definition nearest to the cluster, copied as the README says.
            home = self.dir / "home"
            home.mkdir(exist_ok=True)
            shutil.copy2(self.clone / "meters/uds-cluster.toml", home / "my-kombi.toml")
            sim = self.sim(profile=str(self.clone / "sim/profiles/uds-cluster.json"))
            log, _ = self.scanned(command, meter=r"5G0920860A VDZ12345678901", env=self.env(sim, HOME=str(home)))
            self.assertIn(f"FILE={home / 'my-kombi.toml'}", log.read_bytes().decode("cp1251").splitlines()[0])
        elif command == "quelbrix --meter default-fault-memory":
            self.window(command, self.env(self.sim(profile=str(self.clone / "sim/profiles/default-fault-memory.json"))))
        elif command == "sudo cmake --install build/run":
            # Into a staging folder: this machine's /usr is not the test's.
            stage = self.dir / "stage"
            r, out = self.run_line(command.replace("sudo ", ""), env=self.env(DESTDIR=str(stage)))
            self.assertEqual(r.returncode, 0, out + r.stderr.decode())
            installed = {p.name for p in stage.rglob("*") if p.parent.name == "bin"}
            self.assertTrue({"quelbrix", "quelbrix-scan", "quelbrix-report", "quelbrix-sim"} <= installed, installed)
        elif command.startswith("cpack -G DEB ") or command.startswith("sudo dpkg -i "):
            # The package is built, installed, used and removed by Package.Deb,
            # which this machine's root runs alone (it installs into /usr).
            script = (self.clone / "tests/package/deb_test.sh").read_text()
            self.assertIn("cpack -G DEB --config" if command.startswith("cpack") else "dpkg -i", script)
        elif command == "sudo usermod -aG dialout $USER":
            # Changes this machine's users: shown, never run. What tells a user
            # to run it is checked as nobody (ScanCli.Runner, Gui.NoAdapter).
            pass
        else:
            self.fail(f"no case runs {command}")

    def test_every_command_for_the_technician(self):
        commands = technician_commands((self.clone / "README.md").read_text())
        # Each shown command has its case, and each case its command.
        self.assertEqual(sorted(set(commands)), sorted(COMMANDS))
        for command in commands:
            with self.subTest(command=command):
                started = time.monotonic()
                self.case(command)
                print(f"ran: {command} ({time.monotonic() - started:.1f} s)", file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--window", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
