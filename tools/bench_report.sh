#!/usr/bin/env bash
# The report's benchmark: quelbrix-report on read-outs made by quelbrix-scan
# against quelbrix-sim (the default meter, and the large one: every local
# identifier, 40-byte replies). Prints these ratios, with the targets they
# are held to:
#   history  --history over 1,000 logs of the default meter against cat
#            reading the same files (warm cache), and over 10,000 logs
#            against the 1,000 figure (linear: at most 12 times);
#   field    --history --field odometer over the 1,000 logs, decoded by
#            sim/meters/sim-default.toml, against the plain --history
#            (at most 1.5 times);
#   diff     --diff of two read-outs of the large meter against the report
#            of the same two logs;
#   decode   the text report of a read-out of the large meter decoded by a
#            definition of 100 fields against its plain report, in process
#            (at most 1.2 times); then the definition's load from its file,
#            and the whole program with it against without it (the load is
#            a run's fixed cost, once for all its logs);
#   read     the report's reading of a log of 50,000 requests (in process:
#            lines, requests, grid) against reading its bytes and splitting
#            its lines.
# Times are the median of the runs (wall time, the programs' start included).
# A benchmark, not a test: it fails only when a step cannot run.
# Usage: tools/bench_report.sh [--quick] [--runs N] [--report PATH --bench PATH --scan PATH --sim PATH]
#   --quick         100 and 1,000 logs, a log of 5,000 requests, one run
#   --runs N        runs of each measurement (default 5)
#   --report PATH, --bench PATH, --scan PATH, --sim PATH  the programs
#                   (quelbrix-report, quelbrix-report-bench, quelbrix-scan,
#                   quelbrix-sim; default: a Release build in build/run,
#                   made first, as tools/run.sh does)
# Exit status: 0 figures printed, 1 a step failed, 2 bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=no
runs=5
report=""
bench=""
scan=""
sim=""
value() { [ $# -ge 2 ] && [ -n "$2" ] || { echo "$1 takes a value" >&2; exit 2; }; }
while (($#)); do
  case $1 in
    --quick) quick=yes ;;
    --runs) value "$@"; runs=$2; shift ;;
    --report) value "$@"; report=$2; shift ;;
    --bench) value "$@"; bench=$2; shift ;;
    --scan) value "$@"; scan=$2; shift ;;
    --sim) value "$@"; sim=$2; shift ;;
    -h|--help) sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]?$ ]] || { echo "--runs takes 1-99" >&2; exit 2; }
if [ -z "$report$bench$scan$sim" ]; then
  source tools/deps.sh
  ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}" python3
  build=$root/build/run
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELBRIX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target quelbrix-report quelbrix-report-bench quelbrix-scan quelbrix-sim >/dev/null
  report=$build/bin/quelbrix-report
  bench=$build/report/quelbrix-report-bench
  scan=$build/bin/quelbrix-scan
  sim=$build/bin/quelbrix-sim
fi
for program in "$report" "$bench" "$scan" "$sim"; do
  [ -x "$program" ] || { echo "--report, --bench, --scan and --sim name the four programs" >&2; exit 2; }
done
[ "$quick" = yes ] && runs=1

exec python3 - "$report" "$bench" "$scan" "$sim" "$runs" "$quick" "$root/sim/profiles" "$root/sim/meters" <<'PY'
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

report, bench, scan, sim, runs, quick, profiles, meters = sys.argv[1:9]
runs, quick, profiles, meters = int(runs), quick == "yes", Path(profiles), Path(meters)
LOGS = (100, 1000) if quick else (1000, 10000)
REQUESTS = 5000 if quick else 50000


class Failed(Exception):
    pass


def one_scan(profile, work):
    """A read-out of the simulated meter; returns the log's path."""
    fixture, logs = work / "fixture", work / "logs"
    logs.mkdir(parents=True)
    server = subprocess.Popen([sim, "--fixture", str(fixture), "--profile", str(profile)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if not server.stdout.readline().strip():
            raise Failed("quelbrix-sim did not start: " + server.stderr.read().strip())
        env = dict(os.environ, QUELBRIX_SYSFS=str(fixture / "sys"), QUELBRIX_DEV=str(fixture / "dev"))
        r = subprocess.run([scan, "--log-dir", str(logs)], env=env, capture_output=True, timeout=300)
        if r.returncode != 0:
            raise Failed(f"quelbrix-scan exited with status {r.returncode}")
    finally:
        server.terminate()
        server.communicate(timeout=10)
    found = list(logs.glob("*.log"))
    if len(found) != 1:
        raise Failed("the scan left no log")
    return found[0]


def timed(args, ok=(0,)):
    """Median wall time in ms of `runs` runs, after one to warm the cache."""
    def once():
        start = time.perf_counter()
        r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
        elapsed = (time.perf_counter() - start) * 1000
        if r.returncode not in ok:
            raise Failed(f"{Path(args[0]).name} exited with status {r.returncode}: {r.stderr.decode().strip()}")
        return elapsed
    once()
    return statistics.median(once() for _ in range(runs))


def folder_of_logs(log, count, folder):
    """`count` copies of `log`, seven minutes apart, as a technician's folder."""
    folder.mkdir()
    data = log.read_bytes()
    start = datetime.datetime(2026, 1, 1, 8, 0, 0)
    names = []
    for i in range(count):
        name = folder / ((start + datetime.timedelta(minutes=7 * i)).strftime("%d%m%y_%H%M%S") + ".log")
        name.write_bytes(data)
        names.append(str(name))
    return names


def long_log(path, requests):
    """A log of `requests` reads: most answered, every fifth refused, every
    seventh answered by a reply nobody asked for (as a bus with another
    tester's traffic gives), every eleventh silent."""
    lines = ["Open ttyUSB0 Baud=833333(833333) STMAX=1000 DEV=TRELDOX", "CAN11 SPEED=500000 b/s",
             "--- Start Init Adapter ---", "--- End Init Adapter ---"]
    for i in range(requests):
        lid = (i * 7 + 1) % 256
        lines.append(f"TxD[KWP]: 00 00 07 43 21 {lid:02X} ")
        if i % 11 == 0:
            lines.append("RxD[KWP]: No Data")
        elif i % 7 == 0:
            lines.append("RxD[KWP]: 00 00 07 63 7F 3B 11 ")
            lines.append(f"RxD[KWP]: 00 00 07 63 61 {lid:02X} 01 02 03 04 ")
        elif i % 5 == 0:
            lines.append("RxD[KWP]: 00 00 07 63 7F 21 31 ")
        else:
            lines.append(f"RxD[KWP]: 00 00 07 63 61 {lid:02X} 00 01 02 03 04 05 06 07 08 09 0A 0B ")
    lines.append("Close ttyUSB0")
    with open(path, "wb") as f:
        f.write(b"".join(b"%010d: %s\r\n" % (i // 3, line.encode("cp1251")) for i, line in enumerate(lines)))


def hundred_fields(path):
    """A definition of the large meter's read-out with 100 fields: 25
    identifiers of its 38 data bytes, each a scaled number, an enumeration
    of 4 values, 8 flags and a text, named in both languages."""
    lines = ['format = 1', 'protocol = "KWP2000"', 'name = { en = "Benchmark meter, 100 fields" }',
             '[bus]', 'request_id = 0x743', 'reply_id = 0x763',
             '[[step]]', 'session = 0xC0', '[[step]]', 'read_local = [0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0]',
             '[[step]]', 'supported_reads = true', '[[step]]', 'session = 0x81']
    for lid in range(1, 26):
        lines += ['[[identifier]]', f'local = 0x{lid:02X}', f'name = {{ en = "identifier {lid}", ru = "идентификатор {lid}" }}',
                  '[[identifier.field]]', f'key = "number_{lid}"', f'name = {{ en = "number {lid}", ru = "число {lid}" }}',
                  'byte = 0', 'bits = 32', 'scale = 0.1', 'unit = "km"', 'max = 1000000',
                  '[[identifier.field]]', f'key = "state_{lid}"', f'name = {{ en = "state {lid}", ru = "состояние {lid}" }}',
                  'byte = 4', 'bit = 2', 'bits = 2',
                  'values = [' + ', '.join(f'{{ value = {v}, en = "state {v}", ru = "состояние {v}" }}' for v in range(4)) + ']',
                  '[[identifier.field]]', f'key = "lamps_{lid}"', f'name = {{ en = "lamps {lid}", ru = "лампы {lid}" }}',
                  'byte = 5', 'bits = 16', 'order = "little"',
                  'flags = [' + ', '.join(f'{{ bit = {b}, en = "lamp {b}", ru = "лампа {b}" }}' for b in range(0, 16, 2)) + ']',
                  '[[identifier.field]]', f'key = "text_{lid}"', f'name = {{ en = "text {lid}", ru = "текст {lid}" }}',
                  'byte = 8', 'text = "cp1251"', 'length = 24']
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


status = 0
with tempfile.TemporaryDirectory(prefix="quelbrix_bench_report_") as work:
    work = Path(work)
    try:
        default_log = one_scan(profiles / "default.json", work / "s1")
        small, large = LOGS
        files = folder_of_logs(default_log, small, work / "h1")
        cat_ms = timed(["cat", *files])
        history_ms = timed([report, "--history", str(work / "h1")])
        print(f"history {small} logs: {history_ms:.0f} ms, cat {cat_ms:.0f} ms, "
              f"ratio {history_ms / cat_ms:.2f} (target 3)", flush=True)
        folder_of_logs(default_log, large, work / "h2")
        history_large_ms = timed([report, "--history", str(work / "h2")])
        print(f"history {large} logs: {history_large_ms:.0f} ms, "
              f"{history_large_ms / history_ms:.2f} x the {small}-log figure (target 12)", flush=True)
        field_ms = timed([report, "--history", str(work / "h1"), "--field", "odometer", "--meter",
                          str(meters / "sim-default.toml")])
        print(f"field {small} logs: {field_ms:.0f} ms, --history {history_ms:.0f} ms, "
              f"ratio {field_ms / history_ms:.2f} (target 1.5)", flush=True)
    except (Failed, OSError, subprocess.SubprocessError) as error:
        print(f"history: {error}", flush=True)
        status = 1
    old = None
    try:
        old = one_scan(profiles / "bench-large.json", work / "s2")
        new = one_scan(profiles / "bench-large.json", work / "s3")
        read_ms = timed([report, str(old), str(new)])
        diff_ms = timed([report, "--diff", str(old), str(new)], ok=(0, 1))
        print(f"diff bench-large.json: {diff_ms:.0f} ms, report of both {read_ms:.0f} ms, "
              f"ratio {diff_ms / read_ms:.2f} (target 1.5)", flush=True)
    except (Failed, OSError, subprocess.SubprocessError) as error:
        print(f"diff: {error}", flush=True)
        status = 1
    try:
        if old is None:
            raise Failed("no read-out of the large meter")
        definition = work / "hundred.toml"
        hundred_fields(definition)
        check = subprocess.run([report, "--check-meter", str(definition), str(old)], capture_output=True, text=True)
        if check.returncode != 0:
            raise Failed("the 100 fields do not fit the large meter: " + check.stdout + check.stderr)
        r = subprocess.run([bench, "--decode", str(definition), str(old), str(max(runs, 3) * 10)], capture_output=True,
                           text=True, timeout=600)
        if r.returncode != 0:
            raise Failed(r.stderr.strip())
        report_ms, decoded_ms, load_ms, fields = r.stdout.split()
        report_ms, decoded_ms, load_ms = float(report_ms), float(decoded_ms), float(load_ms)
        print(f"decode bench-large.json, {fields} fields: {decoded_ms:.3f} ms, report {report_ms:.3f} ms, "
              f"ratio {decoded_ms / report_ms:.2f} (target 1.2)", flush=True)
        plain_ms = timed([report, str(old)])
        program_ms = timed([report, "--meter", str(definition), str(old)])
        size = definition.stat().st_size / 1000
        print(f"decode's definition ({size:.0f} KB) loaded in {load_ms:.3f} ms; quelbrix-report with it "
              f"{program_ms:.1f} ms, without {plain_ms:.1f} ms", flush=True)
    except (Failed, OSError, subprocess.SubprocessError) as error:
        print(f"decode: {error}", flush=True)
        status = 1
    try:
        path = work / "010126_080000.log"
        long_log(path, REQUESTS)
        r = subprocess.run([bench, str(path), str(max(runs, 3))], capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            raise Failed(r.stderr.strip())
        split_ms, read_ms, counted = r.stdout.split()
        split_ms, read_ms = float(split_ms), float(read_ms)
        size = path.stat().st_size / 1e6
        print(f"read {counted} requests ({size:.1f} MB): {read_ms:.3f} ms, bytes read and split "
              f"{split_ms:.3f} ms, ratio {read_ms / split_ms:.2f} (target 2)", flush=True)
    except (Failed, OSError, ValueError, subprocess.SubprocessError) as error:
        print(f"read: {error}", flush=True)
        status = 1
sys.exit(status)
PY
