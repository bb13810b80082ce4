#!/usr/bin/env bash
# Runs a scan of the meter: against the FTDI adapter when one is attached,
# otherwise against the built-in simulator (quelbrix-sim), in the window when
# a display is available, otherwise with the headless quelbrix-scan.
# Options: --sim (use the simulator even with an adapter attached),
#          --profile FILE (the simulator's meter profile), --console (no window).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

use_sim=auto
profile="$root/sim/profiles/default.json"
console=no
while (($#)); do
  case $1 in
    --sim) use_sim=yes ;;
    --profile) profile=$(realpath "$2"); shift ;;
    --console) console=yes ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

source tools/deps.sh
ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}"

build=$root/build/run
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quelbrix quelbrix-scan quelbrix-sim >/dev/null
bin=$build/bin

# An FTDI device with a ttyUSB port attached?
adapter=no
for tty in /sys/bus/usb-serial/devices/ttyUSB*; do
  [ -e "$tty" ] || continue
  vendor=$(cat "$(realpath "$tty")/../../idVendor" 2>/dev/null || true)
  [ "$vendor" = 0403 ] && adapter=yes
done
[ "$use_sim" = yes ] && adapter=no

sim_pid=""
work=$(mktemp -d /tmp/quelbrix-run.XXXXXX)
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$adapter" = no ]; then
  echo "No FTDI adapter attached: scanning the simulator ($(basename "$profile"))."
  mkfifo "$work/out"
  "$build/sim/quelbrix-sim" --profile "$profile" --fixture "$work/fixture" >"$work/out" &
  sim_pid=$!
  exec 3<"$work/out"
  read -r -t 10 pty <&3 || { echo "the simulator did not start" >&2; exit 1; }
  echo "Simulator on $pty"
  export QUELBRIX_SYSFS=$work/fixture/sys QUELBRIX_DEV=$work/fixture/dev
fi

if [ "$console" = no ] && [ -n "${DISPLAY:-}" ] && [ -x "$bin/quelbrix" ]; then
  # The window writes its logs beside its executable.
  before=$(ls -1 "$bin"/*.log 2>/dev/null | wc -l)
  echo "Press «Пуск» in the window; close it when the scan is done."
  "$bin/quelbrix" || true
  log=$(ls -1t "$bin"/*.log 2>/dev/null | head -n 1 || true)
  if [ -z "$log" ] || [ "$(ls -1 "$bin"/*.log 2>/dev/null | wc -l)" = "$before" ]; then
    echo "No scan was run."
    exit 0
  fi
  # The identification reply (61 83 …) gives the meter's text, as the window shows it.
  meter=$(grep -a 'RxD\[KWP\]: 00 00 07 63 61 83 ' "$log" | tail -n 1 | sed 's/.*61 83 //' |
    awk '{ s = "XXXXX-"; for (i = 1; i <= 5 && i <= NF; i++) s = s sprintf("%c", strtonum("0x" $i)); print s }')
  echo "METER: ${meter:-}"
  echo "LOG: $log"
else
  mkdir -p "$root/logs"
  status=0
  "$bin/quelbrix-scan" --log-dir "$root/logs" || status=$?
  exit $status
fi
