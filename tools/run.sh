#!/usr/bin/env bash
# Runs one scan of the meter: against the adapter when discovery accepts one
# (the one the tool itself would use), otherwise against the simulator
# quelbrix-sim; in the window when there is a display (press «Пуск», or Start
# in English, close the window when the scan is done), otherwise with the
# headless quelbrix-scan.
# Either program ends by printing the meter's identification (METER:) and
# the log file (LOG:).
#
# Usage: tools/run.sh [--console] [--sim] [--profile FILE] [--meter FILE|NAME]
#                    [--adapter ftdi|slcan|elm327|socketcan] [--port NAME] [--baud N]
#                    [--lang ru|en]
#   --console       the headless quelbrix-scan even with a display
#   --sim           the simulator even when an adapter is attached
#   --profile FILE  the simulator's meter profile (implies --sim); a relative
#                   path is taken from the folder run.sh is called from
#   --meter FILE|NAME  the meter definition to read, passed on (a relative
#                   path is taken from the folder run.sh is called from;
#                   quelbrix-scan --meters lists the names); the simulator
#                   then plays the profile of that name when there is one
#                   (sim/profiles/uds-cluster.json for uds-cluster)
#   --adapter KIND  the adapter model, passed on to the program; the
#                   simulator then plays that model (default ftdi)
#   --port NAME     the adapter's serial port, passed on: no discovery and
#                   no simulator
#   --baud N        the serial line's rate for slcan and elm327, passed on
#   --lang ru|en    the language of the program's texts, passed on (default:
#                   the system's: Russian for a Russian user, else English)
#   -h, --help      this text
# Environment: QUELBRIX_BUILD_DIR, the build folder to use (default:
# build/run in the repository; an existing build is only brought up to date).
# Exit status: the program's (quelbrix-scan's statuses are in its --help);
# 2 for a bad option, 1 when the simulator does not start.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
fail_usage() {
  echo "run.sh: $1" >&2
  echo "run.sh: see tools/run.sh --help" >&2
  exit 2
}

caller=$PWD
use_sim=auto
profile=""
console=no
adapter=ftdi
port=""
baud=""
lang=""
meter=""
while (($#)); do
  case $1 in
    --adapter | --port | --baud | --lang | --meter)
      (($# >= 2)) && [ -n "$2" ] || fail_usage "$1 needs a value"
      case $1 in --adapter) adapter=$2 ;; --port) port=$2 ;; --baud) baud=$2 ;; --lang) lang=$2 ;; --meter) meter=$2 ;; esac
      shift
      ;;
    --sim) use_sim=yes ;;
    --console) console=yes ;;
    --profile)
      (($# >= 2)) && [ -n "$2" ] || fail_usage "--profile needs a file"
      profile=$2
      shift
      ;;
    --profile=*) profile=${1#--profile=}; [ -n "$profile" ] || fail_usage "--profile needs a file" ;;
    -h | --help) usage; exit 0 ;;
    *) fail_usage "unknown option: $1" ;;
  esac
  shift
done
case $adapter in ftdi | slcan | elm327 | socketcan) ;; *) fail_usage "--adapter takes ftdi, slcan, elm327 or socketcan" ;; esac
if [ -n "$profile" ]; then
  case $profile in /*) ;; *) profile=$caller/$profile ;; esac
  [ -f "$profile" ] || fail_usage "no such profile: $profile"
  [ "$use_sim" = yes ] || [ -z "$port" ] || fail_usage "--profile goes with the simulator, not --port"
  use_sim=yes
fi
# The simulator plays serial adapters only.
[ "$adapter" != socketcan ] || [ -n "$port" ] || fail_usage "--adapter socketcan needs --port (a CAN interface)"
if [ -n "$port" ]; then
  [ "$use_sim" != yes ] || fail_usage "--port names an adapter: it goes without --sim"
  use_sim=no
fi
# The adapter options the program gets (the simulator's port is added below).
program_args=()
[ "$adapter" = ftdi ] || program_args+=(--adapter "$adapter")
[ -z "$port" ] || program_args+=(--port "$port")
[ -z "$baud" ] || program_args+=(--baud "$baud")
case $lang in "" | ru | en) ;; *) fail_usage "--lang takes ru or en" ;; esac
[ -z "$lang" ] || program_args+=(--lang "$lang")
if [ -n "$meter" ]; then
  case $meter in
    /*) ;;
    */* | *.toml) meter=$caller/$meter ;;
  esac
  program_args+=(--meter "$meter")
fi

cd "$(dirname "$0")/.."
root=$PWD
# The simulator plays the meter the definition names, where it has its profile.
if [ -n "$meter" ] && [ -z "$profile" ] && [ -f "$root/sim/profiles/$meter.json" ]; then
  profile=$root/sim/profiles/$meter.json
fi
source tools/deps.sh
ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}"

build=${QUELBRIX_BUILD_DIR:-$root/build/run}
case $build in /*) ;; *) build=$caller/$build ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "Building in $build (the first time takes a few minutes)."
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELBRIX_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target quelbrix quelbrix-scan quelbrix-sim >/dev/null
bin=$build/bin
sim=$build/sim/quelbrix-sim

work=$(mktemp -d "${TMPDIR:-/tmp}/quelbrix-run.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Discovery decides, as it does in the programs: the first adapter of any
# kind that answers. A device this user may not open is explained, and the
# simulator runs. A model named without a port is the simulator's.
[ "$use_sim" != auto ] || [ "$adapter" = ftdi ] || use_sim=yes
if [ "$use_sim" = auto ]; then
  found=0
  "$bin/quelbrix-scan" --find >"$work/found" 2>"$work/find-errors" || found=$?
  case $found in
    0) use_sim=no; echo "Adapter: $(head -n 1 "$work/found")" ;;
    7) cat "$work/find-errors" >&2; use_sim=yes ;;
    *) use_sim=yes ;;
  esac
fi

if [ "$use_sim" = yes ]; then
  # The FTDI simulator is found by discovery in its fixture; the others are
  # named by their port.
  if [ "$adapter" = ftdi ]; then args=(--fixture "$work/fixture"); else args=(--adapter "$adapter"); fi
  [ -z "$profile" ] || args+=(--profile "$profile")
  echo "No adapter in use: scanning the simulator ($(basename "${profile:-default.json}"))."
  "$sim" "${args[@]}" >"$work/sim.out" &
  sim_pid=$!
  pty=""
  for _ in $(seq 100); do
    pty=$(head -n 1 "$work/sim.out")
    [ -z "$pty" ] || break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$pty" ]; then
    status=0
    kill -0 "$sim_pid" 2>/dev/null || wait "$sim_pid" || status=$?
    echo "run.sh: the simulator did not start (status $status)" >&2
    exit 1
  fi
  echo "Simulator ($adapter) on $pty"
  if [ "$adapter" = ftdi ]; then
    export QUELBRIX_SYSFS=$work/fixture/sys QUELBRIX_DEV=$work/fixture/dev
  else
    program_args+=(--port "$pty")
  fi
fi

status=0
if [ "$console" = no ] && [ -n "${DISPLAY:-}" ] && [ -x "$bin/quelbrix" ]; then
  echo "Press «Пуск» in the window; close it when the scan is done."
  # The window prints METER: and LOG: when it closes after a scan.
  "$bin/quelbrix" ${program_args[@]+"${program_args[@]}"} | tee "$work/window.out" || status=$?
  grep -q '^LOG: ' "$work/window.out" || echo "No scan was run."
else
  "$bin/quelbrix-scan" ${program_args[@]+"${program_args[@]}"} || status=$?
fi
exit "$status"
