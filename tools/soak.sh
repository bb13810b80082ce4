#!/usr/bin/env bash
# Soak run: scans back to back through one worker against the simulator,
# rotating through its profiles (quelbrix-soak --help tells the rest).
# Not part of tools/test.sh: 1000 passes take about an hour.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'USAGE'
Usage: tools/soak.sh [--count N] [--binary PATH] [quelbrix-soak options...]

Builds quelbrix-soak in $QUELBRIX_BUILD/release (default build/release)
unless --binary names one, then runs N passes (default 1000).

Exit status:
  0  the soak passed
  1  a pass hung or lost its log, or memory or descriptors grew
  2  bad arguments, or the build failed
USAGE
}

binary=""
args=()
while (($#)); do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --binary) (($# >= 2)) || { usage >&2; exit 2; }; binary=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

if [ -z "$binary" ]; then
  source "$root/tools/deps.sh"
  ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev
  build=${QUELBRIX_BUILD:-$root/build}/release
  if ! { cmake -S "$root" -B "$build" -DQUELBRIX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
         cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target quelbrix-soak; }; then
    echo "soak.sh: the build failed" >&2
    exit 2
  fi
  binary=$build/tests/quelbrix-soak
fi
[ -x "$binary" ] || { echo "soak.sh: no soak driver at $binary" >&2; exit 2; }

status=0
"$binary" "${args[@]}" || status=$?
exit "$status"
