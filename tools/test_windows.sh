#!/usr/bin/env bash
# The Windows leg: cross-builds quelbrix.exe, quelbrix-scan.exe,
# quelbrix-report.exe, the FTD2XX.DLL stand-in and the unit suites with
# MinGW-w64, runs the suites and the report on its fixtures under Wine, then
# runs quelbrix-scan.exe, and the window under Xvfb, against quelbrix-sim
# (built natively for that) on a COM port of the Wine prefix.
# Installs nothing; needs wine, g++-mingw-w64-x86-64-posix, nsis, xvfb, xdotool,
# x11-utils, imagemagick, python3-xlib, openbox, fonts-liberation, cmake and
# the native build's packages (for quelbrix-sim).
#
# Environment: QUELBRIX_BUILD (default build) holds mingw/, release/ (the
# native build, shared with tools/test.sh) and wineprefix/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUELBRIX_BUILD:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
step() { echo; echo "== $*"; }

step "MinGW-w64 cross build: the three programs, FTD2XX.DLL stand-in, unit suites"
cmake -S "$root" -B "$build/mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQUELBRIX_WERROR=ON -DQUELBRIX_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/mingw" -j"$jobs" --target quelbrix quelbrix-scan quelbrix_unit quelbrix_unit_threads \
  quelbrix_win_unit quelbrix_form_probe ftd2xx_double ftd2xx_partial quelbrix-report quelbrix_ui_language_probe

step "quelbrix-sim, native"
cmake -S "$root" -B "$build/release" -DQUELBRIX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/release" -j"$jobs" --target quelbrix-sim

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
wine=wine
command -v wine >/dev/null || wine=wine64
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  step "Wine prefix $WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi

# One wineserver for the whole leg, started here so that its diagnostics
# (object dumps when a client dies) go to a file, not into the test output.
wineserver -k 2>/dev/null || true
wineserver -p30 >"$build/wineserver.log" 2>&1 || true

# A GoogleTest program under Wine, run by the command that follows it when
# one does. Its exit status alone is not trusted: a crash after a failed test
# can still end with 0.
suite_out=
run_suite() {
  local exe=$1 status
  shift
  suite_out=$("$@" "$wine" "$exe" --gtest_brief=1 2>&1) && status=0 || status=$?
  printf '%s\n' "$suite_out"
  if [ "$status" != 0 ] || ! grep -q '^\[  PASSED  \]' <<<"$suite_out" ||
     grep -q '^\[  FAILED  \]' <<<"$suite_out"; then
    echo "$(basename "$exe") failed under Wine"
    exit 1
  fi
}

step "unit suites under Wine"
run_suite "$build/mingw/tests/quelbrix_unit.exe"
run_suite "$build/mingw/tests/quelbrix_unit_threads.exe"
# The serial port's reads need a COM port whose far end sends bytes back.
run_suite "$build/mingw/tests/win/quelbrix_win_unit.exe" \
  /usr/bin/python3 "$root/tests/win/com_loopback.py" --com 7 --
if grep -q '^\[  SKIPPED \]' <<<"$suite_out"; then
  echo "quelbrix_win_unit.exe skipped a test under Wine"
  exit 1
fi

step "the user's language under Wine: Russian for a Russian UI language, English for any other"
# Wine's UI language follows LC_ALL (LANG alone only where the locale is
# generated); it has no Russian UI language for ru_UA (0x0C00, en-US), unlike
# Windows, whose Russian display language is ru-RU wherever the user lives.
for case in ru_RU.UTF-8=ru en_US.UTF-8=en de_DE.UTF-8=en C.UTF-8=en; do
  found=$(LC_ALL=${case%=*} "$wine" "$build/mingw/tests/win/quelbrix_ui_language_probe.exe" 2>&1 | tr -d '\r')
  [ "$found" = "${case#*=}" ] || { echo "LC_ALL=${case%=*}: SystemUiLanguage() gave '$found', expected ${case#*=}"; exit 1; }
done

step "quelbrix-report.exe under Wine: a real scan with its frame log, and a file that is not a log"
report_out=$(cd "$root/report/tests/fixtures" && "$wine" "$build/mingw/bin/quelbrix-report.exe" \
  --frames 141226_102241.candump 141226_102241.log not-a-log.log 2>&1) && status=0 || status=$?
for expected in "Meter:    12ABC-34567 KOMBI HW04 SW0312" "request times from the frame log 141226_102241.candump" \
  "not-a-log.log:1: not an exchange log line"; do
  grep -qF "$expected" <<<"$report_out" || { echo "quelbrix-report.exe did not print: $expected"; exit 1; }
done
[ "$status" = 1 ] || { echo "quelbrix-report.exe exited $status, expected 1"; exit 1; }

step "quelbrix-report.exe under Wine: wide paths, wildcards, UTF-8"
/usr/bin/python3 "$root/tests/win/report_win_test.py" --exe "$build/mingw/bin/quelbrix-report.exe" \
  --fixtures "$root/report/tests/fixtures"

step "quelbrix-scan.exe under Wine against quelbrix-sim on a COM port"
/usr/bin/python3 "$root/tests/win/scan_cli_win_test.py" \
  --exe "$build/mingw/bin/quelbrix-scan.exe" \
  --dll "$build/mingw/tests/win/double/FTD2XX.DLL" \
  --sim "$build/release/bin/quelbrix-sim" \
  --profiles "$root/sim/profiles"

step "the three programs import Windows' own DLLs only, and nothing Windows 7 SP1 lacks"
/usr/bin/python3 "$root/tests/win/pe_imports.py" "$build/mingw/bin/quelbrix.exe" \
  "$build/mingw/bin/quelbrix-scan.exe" "$build/mingw/bin/quelbrix-report.exe"

step "the release: portable zip and installer (CPack), installed and used under Wine"
rm -f "$build/mingw/package/"quelbrix-*
(cd "$build/mingw" && cpack -B package)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/mingw/CMakeCache.txt")
/usr/bin/python3 "$root/tests/win/package_win_test.py" \
  --setup "$build/mingw/package/quelbrix-$version-setup.exe" \
  --zip "$build/mingw/package/quelbrix-$version-win64.zip" \
  --sim "$build/release/bin/quelbrix-sim" \
  --profiles "$root/sim/profiles"
ls -l "$build/mingw/package/quelbrix-$version-setup.exe" "$build/mingw/package/quelbrix-$version-win64.zip"

step "quelbrix.exe under Wine and Xvfb against quelbrix-sim"
/usr/bin/python3 "$root/tests/win/window_e2e_test.py" \
  --exe "$build/mingw/bin/quelbrix.exe" \
  --dll "$build/mingw/tests/win/double/FTD2XX.DLL" \
  --probe "$build/mingw/tests/win/quelbrix_form_probe.exe" \
  --sim "$build/release/bin/quelbrix-sim" \
  --profiles "$root/sim/profiles" \
  --artifacts "$build/mingw/win-shots"

echo
echo "Windows leg passed; screenshots in $build/mingw/win-shots, the release in $build/mingw/package"
