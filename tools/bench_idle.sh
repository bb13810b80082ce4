#!/usr/bin/env bash
# Idle cost of the window: quelbrix with its worker, left alone for 10 s
# under a private Xvfb on an adapter that is found but never started, must
# use under 1 % of one core (user + system time from /proc).
# Usage: tools/bench_idle.sh [path/to/quelbrix (default build/run/bin/quelbrix)] [seconds]
# Exit status: 0 within the budget, 1 over it (or the window ended),
# 2 bad arguments, no window binary or no free X display.
# Needs Xvfb, xdotool and python3-xlib: the X server and the sysfs fixture
# are the window tests' own (tests/gui/xtest.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/run/bin/quelbrix}  # what tools/run.sh builds
seconds=${2:-10}
[ -x "$exe" ] || { echo "no window binary at $exe (tools/run.sh builds it, or give its path)"; exit 2; }
[[ $seconds =~ ^[0-9]*[1-9][0-9]*([.][0-9]+)?$ ]] || { echo "seconds: a number from 1 on"; exit 2; }

# Debian's Python, which has python3-xlib, as the window tests use.
exec /usr/bin/python3 - "$root/tests/gui" "$exe" "$seconds" <<'EOF'
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[1])
import xtest  # noqa: E402

exe, seconds = sys.argv[2], sys.argv[3]


def cpu_ticks(pid):
    """User + system time of the process in clock ticks (utime, stime)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def measure(display, work):
    # One FTDI adapter whose tty is a plain file: found, never opened by a scan.
    xtest.add_ftdi_device(work, "1-1", "USB CAN adapter", "QZ0123456789", "ttyUSB0")
    env = dict(os.environ, DISPLAY=display, QUELBRIX_SYSFS=f"{work}/sys",
               QUELBRIX_DEV=f"{work}/dev")
    with open(f"{work}/out.txt", "w") as out:
        app = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.STDOUT)
    try:
        x = xtest.X11(display)
        x.wait_window("^QUELBRIX v", timeout=10)
        x.close()
        time.sleep(1)  # past start-up
        t0, s0 = cpu_ticks(app.pid), time.monotonic()
        time.sleep(float(seconds))
        t1, s1 = cpu_ticks(app.pid), time.monotonic()
        if app.poll() is not None:
            print("the window ended during the measurement")
            return 1
    finally:
        if app.poll() is None:
            app.terminate()
        app.wait()
    percent = 100 * (t1 - t0) / os.sysconf("SC_CLK_TCK") / (s1 - s0)
    print(f"idle window + worker: {percent:.3f} % of one core over {seconds} s")
    if not percent < 1.0:
        print("over the 1 % budget")
        return 1
    return 0


try:
    xvfb, display = xtest.start_xvfb(97)
except RuntimeError:
    print("no free X display")
    sys.exit(2)
try:
    with tempfile.TemporaryDirectory() as work:
        status = measure(display, work)
finally:
    xvfb.terminate()
    xvfb.wait()
sys.exit(status)
EOF
