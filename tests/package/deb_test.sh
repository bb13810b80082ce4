#!/usr/bin/env bash
# The Debian package of a build: made with CPack, installed with dpkg, a scan
# with the installed quelbrix-scan against the installed quelbrix-sim and its
# installed default profile, its log read by the installed quelbrix-report,
# then removed again.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
# Exit 77 (skipped) without root or dpkg-dev, and when a quelbrix package is
# installed already: that one is not this test's to replace or remove.
set -euo pipefail
build=$1
source=$2

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-dev is not installed"
if dpkg-query -W -f='${Status}' quelbrix 2>/dev/null | grep -q "ok installed"; then
  skip "a quelbrix package is installed already"
fi
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || fail "no install prefix in $build/CMakeCache.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelbrix-deb.XXXXXX")
installed=no
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ "$installed" = yes ]; then
    dpkg --purge quelbrix >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; echo "FAIL: dpkg --purge" >&2; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== cmake --install into a staging folder"
cmake --install "$build" --prefix "$work/stage" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
for file in bin/quelbrix bin/quelbrix-scan bin/quelbrix-report bin/quelbrix-sim share/quelbrix/profiles/default.json \
    share/quelbrix/meters/default.toml share/quelbrix/meters/uds-cluster.toml share/quelbrix/meters/README.md \
    share/applications/quelbrix.desktop share/icons/hicolor/scalable/apps/quelbrix.svg \
    lib/udev/rules.d/60-quelbrix.rules; do
  [ -f "$work/stage/$file" ] || fail "cmake --install did not install $file"
done
[ -x "$work/stage/bin/quelbrix-scan" ] || fail "quelbrix-scan is not executable"

echo "== the desktop entry: valid, and each name a menu shows also in Russian"
entry=$work/stage/share/applications/quelbrix.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "desktop-file-validate"; }
  [ ! -s "$work/validate.log" ] || { cat "$work/validate.log" >&2; fail "desktop-file-validate has remarks"; }
else
  echo "desktop-file-validate is not installed (desktop-file-utils): the entry's syntax is not checked"
fi
for key in Name GenericName Comment Keywords; do
  english=$(sed -n "s/^$key=//p" "$entry")
  russian=$(sed -n "s/^$key\[ru\]=//p" "$entry")
  [ -n "$english" ] || fail "the desktop entry has no $key"
  [ -n "$russian" ] || fail "the desktop entry has no $key[ru] beside $key"
done
# The Russian texts are Russian (Cyrillic, UTF-8), the English ones are not.
LC_ALL=C.UTF-8 grep -qP '^Comment\[ru\]=.*\p{Cyrillic}' "$entry" || fail "Comment[ru] is not in Russian"
! LC_ALL=C.UTF-8 grep -qP '^(GenericName|Comment)=.*\p{Cyrillic}' "$entry" || fail "an English text of the desktop entry holds Cyrillic"

echo "== building the package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/quelbrix_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no quelbrix_*.deb"
deb=${debs[0]}
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
for file in bin/quelbrix bin/quelbrix-scan bin/quelbrix-report bin/quelbrix-sim share/quelbrix/profiles/default.json \
    share/quelbrix/meters/default.toml share/quelbrix/meters/uds-cluster.toml share/quelbrix/meters/README.md \
    share/applications/quelbrix.desktop share/icons/hicolor/scalable/apps/quelbrix.svg \
    lib/udev/rules.d/60-quelbrix.rules; do
  grep -qx ".$prefix/$file" "$work/contents" || fail "$prefix/$file is not in the package"
done
case $(dpkg-deb -f "$deb" Depends) in
  *libfltk1.3*) ;;
  *) fail "the package does not depend on FLTK" ;;
esac

echo "== installing it"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; installed=yes; fail "dpkg -i"; }
installed=yes
[ "$(command -v quelbrix-scan || true)" = "$prefix/bin/quelbrix-scan" ] || [ "$prefix" != /usr ] ||
  fail "quelbrix-scan is not on the PATH"
# The installed simulator reads the installed profiles, never the sources'.
grep -qa "$prefix/share/quelbrix/profiles" "$prefix/bin/quelbrix-sim" ||
  fail "the installed simulator does not look in $prefix/share/quelbrix/profiles"
! grep -qa "$source/sim/profiles" "$prefix/bin/quelbrix-sim" ||
  fail "the installed simulator reads the source tree's profiles"

echo "== scanning the installed simulator with the installed quelbrix-scan"
"$prefix/bin/quelbrix-sim" --fixture "$work/fixture" >"$work/sim.out" &
sim_pid=$!
pty=""
for _ in $(seq 100); do
  pty=$(head -n 1 "$work/sim.out")
  [ -z "$pty" ] || break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$pty" ] || fail "the installed simulator did not start"
mkdir "$work/logs"
status=0
QUELBRIX_SYSFS=$work/fixture/sys QUELBRIX_DEV=$work/fixture/dev \
  "$prefix/bin/quelbrix-scan" --log-dir "$work/logs" >"$work/scan.out" 2>&1 || status=$?
cat "$work/scan.out"
[ "$status" = 0 ] || fail "quelbrix-scan ended with status $status"
meter=$(sed -n 's/^METER: //p' "$work/scan.out")
log=$(sed -n 's/^LOG: //p' "$work/scan.out")
[ -n "$meter" ] || fail "no meter identification"
[ -f "$log" ] || fail "no log file: '$log'"
grep -aq 'RxD\[KWP\]: 00 00 07 63 61 83' "$log" || fail "the log has no identification reply"
[ -x "$prefix/bin/quelbrix-report" ] || fail "quelbrix-report is not installed"
"$prefix/bin/quelbrix-report" --lang en "$log" >"$work/report.out" 2>&1 ||
  { cat "$work/report.out" >&2; fail "the installed quelbrix-report did not read the log"; }
grep -q "^Meter: *12ABC-34567" "$work/report.out" || { cat "$work/report.out" >&2; fail "the report names no meter"; }

echo "== removing it"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=""
dpkg --purge quelbrix >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
installed=no
for file in bin/quelbrix bin/quelbrix-scan bin/quelbrix-report bin/quelbrix-sim lib/udev/rules.d/60-quelbrix.rules; do
  [ ! -e "$prefix/$file" ] || fail "$prefix/$file is still there after the removal"
done
echo "package test passed"
