"""The simulator quelbrix-sim as the tests use it: on a fixture tree, with a
profile whose meter answers slowly enough to watch a scan run."""

import json
import os
import re
import subprocess
from pathlib import Path


def user_meters(folder):
    """A user's folder of meter definitions as the window's choice tests
    want it: bad.toml, which cannot be read (line 3), and bench.toml, the
    shipped default's read-out under a name of the user's ("Bench
    cluster", «Щиток стенда»)."""
    folder = Path(folder)
    (folder / "bad.toml").write_text('format = 1\nprotocol = "KWP2000"\nspeed = 5\n')
    text = (Path(__file__).resolve().parents[2] / "meters" / "default.toml").read_text(encoding="utf-8")
    text = re.sub(r'(?m)^en = ".*"$', 'en = "Bench cluster"', text, count=1)
    text = re.sub(r'(?m)^ru = ".*"$', 'ru = "Щиток стенда"', text, count=1)
    (folder / "bench.toml").write_text(text, encoding="utf-8")


def slow_profile(profiles_dir, out_path, reply_delay_ms):
    """The shipped default profile with every reply delayed."""
    profile = json.loads((Path(profiles_dir) / "default.json").read_text())
    profile["reply_delay_ms"] = reply_delay_ms
    Path(out_path).write_text(json.dumps(profile))
    return str(out_path)


class Sim:
    def __init__(self, sim_path, fixture_dir, profile=None, extra=()):
        """`extra`: more options, e.g. ("--adapter", "slcan") for that kind's
        front and fixture tree."""
        self.fixture = Path(fixture_dir).resolve()
        args = [sim_path, "--fixture", str(self.fixture), *extra]
        if profile:
            args += ["--profile", profile]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        # The first line, the terminal's path, says that the fixture is laid.
        self.pty = self.proc.stdout.readline().strip()
        if not self.pty:
            raise RuntimeError("quelbrix-sim did not start: " + self.proc.stderr.read())

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["QUELBRIX_SYSFS"] = str(self.fixture / "sys")
        env["QUELBRIX_DEV"] = str(self.fixture / "dev")
        return env

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
