#!/usr/bin/env bash
# Idle cost of the window: quelbrix with its worker, left alone for 10 s
# under a private Xvfb on an adapter that is found but never started, must
# use under 1 % of one core (user + system time from /proc).
# Usage: tools/bench_idle.sh [path/to/quelbrix] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/bin/quelbrix}
seconds=${2:-10}
[ -x "$exe" ] || { echo "no window binary at $exe (build the quelbrix target)"; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display from :97 on; the lock file names the server that won it.
for n in $(seq 97 160); do
  [ -e /tmp/.X$n-lock ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ "$(tr -d ' \n' 2>/dev/null </tmp/.X$n-lock)" = "$xvfb_pid" ] && [ -e /tmp/.X11-unix/X$n ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$xvfb_pid" 2>/dev/null; then display=":$n"; break; fi
  xvfb_pid=""
done
[ -n "${display:-}" ] || { echo "no free X display"; exit 2; }

# One FTDI adapter whose tty is a plain file: found, never opened by a scan.
usb=$work/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
mkdir -p "$usb/1-1:1.0/ttyUSB0/tty/ttyUSB0" "$work/sys/bus/usb-serial/devices" "$work/dev"
echo 0403 >"$usb/idVendor"
echo "USB CAN adapter" >"$usb/product"
echo QZ0123456789 >"$usb/serial"
ln -s "$usb/1-1:1.0/ttyUSB0" "$work/sys/bus/usb-serial/devices/ttyUSB0"
: >"$work/dev/ttyUSB0"

DISPLAY=$display QUELBRIX_SYSFS=$work/sys QUELBRIX_DEV=$work/dev "$exe" >"$work/out.txt" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
  DISPLAY=$display xdotool search --name '^QUELBRIX v' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 1  # past start-up

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks); s1=$(date +%s.%N)
kill -0 "$app_pid" || { echo "the window ended during the measurement"; exit 1; }

percent=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$s0" -v e="$s1" \
  'BEGIN { printf "%.3f", 100 * (b - a) / hz / (e - s) }')
echo "idle window + worker: ${percent} % of one core over ${seconds} s"
awk -v p="$percent" 'BEGIN { exit !(p < 1.0) }' || { echo "over the 1 % budget"; exit 1; }
