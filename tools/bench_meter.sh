#!/usr/bin/env bash
# The meter definitions' benchmark: loading each shipped definition from
# its file (read, parsed by toml++, every key checked), as --meter and the
# window load a technician's copy, held to 1 ms a load. Prints one line per
# definition and the slowest against the target. A benchmark, not a test:
# it fails only when a definition does not load.
# Usage: tools/bench_meter.sh [--quick] [--runs N] [--bench PATH]
#   --quick        one run of 20 loads each
#   --runs N       runs of 200 loads each; the median run counts (default 5)
#   --bench PATH   quelbrix-meter-bench (default: a Release build in
#                  build/run, made first, as tools/run.sh does)
# Exit status: 0 figures printed, 1 a definition did not load, 2 bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=5
loads=200
bench=""
value() { [ $# -ge 2 ] && [ -n "$2" ] || { echo "$1 takes a value" >&2; exit 2; }; }
while (($#)); do
  case $1 in
    --quick) runs=1; loads=20 ;;
    --runs) value "$@"; runs=$2; shift ;;
    --bench) value "$@"; bench=$2; shift ;;
    -h|--help) sed -n '2,/^# Exit status/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]?$ ]] || { echo "--runs takes 1-99" >&2; exit 2; }
if [ -z "$bench" ]; then
  source tools/deps.sh
  ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}"
  build=$root/build/run
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELBRIX_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target quelbrix-meter-bench >/dev/null
  bench=$build/bin/quelbrix-meter-bench
fi
[ -x "$bench" ] || { echo "--bench names quelbrix-meter-bench" >&2; exit 2; }

out=$("$bench" "$root/meters" "$runs" "$loads") || { echo "$out"; exit 1; }
echo "$out"
# The slowest against the 1 ms target.
awk -F': ' '{ split($2, f, " "); if (f[1] > worst) { worst = f[1]; name = $1 } }
  END { printf "slowest: %s, %.1f us per load, target 1000 us: %s\n", name, worst, worst <= 1000 ? "met" : "NOT MET" }' <<<"$out"
