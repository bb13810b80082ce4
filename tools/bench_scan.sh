#!/usr/bin/env bash
# The scan benchmark: full scans with the headless quelbrix-scan against
# quelbrix-sim --timing, through each adapter the simulator plays (our FTDI
# adapter at 833333 baud, slcan at 115200, the ELM327 from 38400), for the
# default meter, for a large one (every local identifier supported,
# 40-byte replies) and for the UDS cluster read by its shipped definition
# (--meter uds-cluster: 30 identification identifiers, 20 fault codes). The
# ELM327 three times over (not with --quick): an
# interface that takes the faster line (ATBRD), one that keeps 38400, and
# one that keeps 38400 and ignores the reply-count digit. Prints per adapter and profile the scan time (from the
# port's open to its close, as the exchange log times them: the ELM327's
# reset is part of its open), the wire time the simulator modelled, their
# ratio, the host's CPU time per request (median) and its peak resident
# memory (highest). A benchmark, not a test: it fails only when a scan does
# not complete.
# Usage: tools/bench_scan.sh [--quick] [--runs N] [--adapter KIND] [--scan PATH --sim PATH]
#   --quick         one run of the default profile only, with our FTDI
#                   adapter unless --adapter names another
#   --runs N        scans per adapter and profile; the median and the best
#                   are shown (default 3)
#   --adapter KIND  ftdi, slcan, elm327 or all (default: all, in that order)
#   --scan PATH, --sim PATH  the programs to measure (default: a Release
#                   build in build/run, made first, as tools/run.sh does)
# Exit status: 0 figures printed, 1 a scan failed, 2 bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=no
runs=3
adapter=""
scan=""
sim=""
# An option's value: missing or empty is a bad command line.
value() { [ $# -ge 2 ] && [ -n "$2" ] || { echo "$1 takes a value" >&2; exit 2; }; }
while (($#)); do
  case $1 in
    --quick) quick=yes ;;
    --runs) value "$@"; runs=$2; shift ;;
    --adapter) value "$@"; adapter=$2; shift ;;
    --scan) value "$@"; scan=$2; shift ;;
    --sim) value "$@"; sim=$2; shift ;;
    # The comment block above, from its second line to the exit statuses.
    -h|--help) sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]?$ ]] || { echo "--runs takes 1-99" >&2; exit 2; }
case ${adapter:-default} in
  ftdi|slcan|elm327) adapters=("$adapter") ;;
  all) adapters=(ftdi slcan elm327) ;;
  default) [ "$quick" = yes ] && adapters=(ftdi) || adapters=(ftdi slcan elm327) ;;
  *) echo "--adapter takes ftdi, slcan, elm327 or all" >&2; exit 2 ;;
esac
if [ -z "$scan" ] && [ -z "$sim" ]; then
  source tools/deps.sh
  ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}" python3 time
  build=$root/build/run
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELBRIX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target quelbrix-scan quelbrix-sim >/dev/null
  scan=$build/bin/quelbrix-scan
  sim=$build/bin/quelbrix-sim
fi
[ -x "$scan" ] && [ -x "$sim" ] || { echo "--scan and --sim name the two programs" >&2; exit 2; }
# GNU time for the peak memory: a child forked from Python would count
# Python's own pages in its peak.
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

# Each profile with the meter definition it is read by ("::NAME"; none: the default meter).
profiles=("$root/sim/profiles/default.json")
[ "$quick" = yes ] && runs=1 ||
  profiles+=("$root/sim/profiles/bench-large.json" "$root/sim/profiles/uds-cluster.json::uds-cluster")

exec python3 - "$scan" "$sim" "$runs" "$quick" "${adapters[*]}" "${profiles[@]}" <<'PY'
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

scan, sim, runs, quick = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes"
adapters, profiles = sys.argv[5].split(), sys.argv[6:]
LINE = re.compile(r"^(\d{10}): (.*)$")
MODELLED = re.compile(r"modelled wire time: total ([0-9.]+) ms")
# The line rate of each serial adapter, given to both ends: the simulator
# models its line at this rate. Our FTDI adapter's is fixed (833333 baud).
BAUD = {"slcan": 115200, "elm327": 38400}
# The interfaces each adapter is measured as: a label and the simulator's
# faults that make it so (added to the profile's own).
VARIANTS = {
    "elm327": [("", {}), ("38400 baud, ATBRD refused", {"elm_brd_refused": True}),
               ("38400 baud, count digit ignored", {"elm_brd_refused": True, "elm_count_digit_ignored": True})],
}
# The longest one scan may take: the ELM327 reads the large meter at 38400
# baud in about 11 s. A scan still running then has hung.
SCAN_LIMIT_S = 300


def end_group(pid, ended):
    """Ends a hung scan: time and quelbrix-scan, its own process group."""
    ended.set()
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # it ended just now by itself


def one_scan(adapter, profile, work, meter=""):
    """Scans once; returns (scan ms, modelled ms, CPU s, peak RSS KB, requests)."""
    fixture = work / "fixture"
    logs = work / "logs"
    logs.mkdir()
    server_args = [sim, "--timing", "--adapter", adapter, "--profile", profile]
    server_args += ["--baud", str(BAUD[adapter])] if adapter in BAUD else ["--fixture", str(fixture)]
    server = subprocess.Popen(server_args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        port = server.stdout.readline().strip()
        if not port:
            raise RuntimeError("quelbrix-sim did not start: " + server.stderr.read())
        env = dict(os.environ)
        client_args = [scan, "--log-dir", str(logs)] + (["--meter", meter] if meter else [])
        if adapter in BAUD:
            client_args += ["--adapter", adapter, "--port", port, "--baud", str(BAUD[adapter])]
        else:
            env.update(QUELBRIX_SYSFS=str(fixture / "sys"), QUELBRIX_DEV=str(fixture / "dev"))
        peak = work / "peak"
        client = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(peak), *client_args],
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        ended = threading.Event()
        hung = threading.Timer(SCAN_LIMIT_S, end_group, (client.pid, ended))
        hung.start()
        try:
            # CPU time of time and its child, quelbrix-scan: time's own share
            # is a fraction of a millisecond.
            _, status, usage = os.wait4(client.pid, 0)
        finally:
            hung.cancel()
        client.returncode = os.waitstatus_to_exitcode(status)
        if ended.is_set():
            raise RuntimeError(f"quelbrix-scan did not end within {SCAN_LIMIT_S} s")
        if client.returncode != 0:
            raise RuntimeError(f"quelbrix-scan exited with status {client.returncode}")
    finally:
        server.terminate()
        _, err = server.communicate(timeout=10)
    modelled = MODELLED.search(err)
    if not modelled:
        raise RuntimeError("quelbrix-sim reported no modelled wire time: " + err)
    log = next(logs.iterdir()).read_bytes().decode("cp1251").splitlines()
    # The log counts its times from the pass's start, right before the port
    # opens; the simulator's wire is busy from the first byte on, which for
    # the ELM327 is its reset inside the open.
    end = None
    requests = 0
    opened = False
    for line in log:
        m = LINE.match(line)
        if not m:
            continue
        text = m.group(2)
        if text.startswith("Open "):
            opened = True
        elif text.startswith("Close "):
            end = int(m.group(1))
        elif text.startswith("TxD[KWP]: ") or text.startswith("TxD[UDS]: "):
            requests += 1
    if not opened or end is None or requests == 0:
        raise RuntimeError("the exchange log holds no complete scan")
    return (end, float(modelled.group(1)), usage.ru_utime + usage.ru_stime, int(peak.read_text().split()[-1]),
            requests)


def with_faults(profile, faults, work):
    """The profile with `faults` added, as a file in `work`."""
    if not faults:
        return profile
    data = json.loads(Path(profile).read_text())
    data.setdefault("faults", {}).update(faults)
    path = work / "profile.json"
    path.write_text(json.dumps(data))
    return str(path)


failed = False
for adapter in adapters:
    variants = VARIANTS.get(adapter, [("", {})])[: 1 if quick else None]
    for entry, (label, faults) in [(p, v) for p in profiles for v in variants]:
        profile, _, meter = entry.partition("::")
        name = f"{adapter} {Path(profile).name}" + (f" --meter {meter}" if meter else "") + (f" ({label})" if label else "")
        results = []
        try:
            for _ in range(runs):
                with tempfile.TemporaryDirectory(prefix="quelbrix_bench_") as work:
                    work = Path(work)
                    results.append(one_scan(adapter, with_faults(profile, faults, work), work, meter))
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            print(f"{name}: {error}", flush=True)
            failed = True
            continue
        # The median, and the best run: on a busy machine other work only
        # ever adds to a scan.
        scan_ms = statistics.median(r[0] for r in results)
        best_ms = min(r[0] for r in results)
        modelled_ms = statistics.median(r[1] for r in results)
        cpu_ms = statistics.median(r[2] * 1000 / r[4] for r in results)
        rss_kb = max(r[3] for r in results)
        requests = results[0][4]
        print(f"{name}: scan {scan_ms:.0f} ms (best {best_ms} ms), modelled {modelled_ms:.1f} ms, "
              f"ratio {scan_ms / modelled_ms:.2f} (best {best_ms / modelled_ms:.2f}); {requests} requests, "
              f"host CPU {cpu_ms:.3f} ms per request, peak RSS {rss_kb} KB ({runs} runs)", flush=True)
sys.exit(1 if failed else 0)
PY
