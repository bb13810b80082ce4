#!/usr/bin/env bash
# SocketCAN against a real Linux kernel: boots Debian's kernel under qemu
# (software emulation, no KVM) with a busybox initramfs holding the CAN
# modules, quelbrix-scan, the meter peer (quelbrix-vm-meter, on the kernel's
# own ISO 15765-2 socket) and can-utils as the witness; runs the cases of
# tests/vm/cases.sh, passes their logs, frame logs and exit statuses out,
# powers off, and checks them (tests/vm/check.py).
#
# Usage: tests/vm/run.sh --build DIR [--asan DIR] [--work DIR] [--timeout S] [CASE...]
#   --build DIR   the build with bin/quelbrix-scan, bin/quelbrix-report,
#                 bin/quelbrix-sim and tests/vm/quelbrix-vm-meter (tools/test.sh:
#                 build/release)
#   --asan DIR    also run the ASan build's quelbrix-scan (case full_readout_asan)
#   --work DIR    where the kernel is kept and the results go (default DIR/vm)
#   --timeout S   the VM's hard limit on the host (default 180)
#   CASE ...      only these cases (default: all)
# QUELBRIX_QEMU names another qemu-system-x86_64.
# The kernel package is downloaded once (apt-get download) and kept, unpacked,
# under the work folder. Prints one line per case and the checks' result.
#
# Exit status: 0 every case passed, or skipped because qemu cannot run here
# (one line says so); 1 a case failed; 2 bad arguments or a missing program;
# 3 the kernel could not be fetched; 4 the VM did not finish within its limit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build="" asan="" work="" limit=180 cases=()
while (($#)); do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --asan) asan=$(cd "$2" && pwd); shift 2 ;;
    --work) mkdir -p "$2"; work=$(cd "$2" && pwd); shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) cases+=("$1"); shift ;;
  esac
done
[ -n "$build" ] || { echo "run.sh: --build DIR is needed" >&2; exit 2; }
[ -n "$work" ] || work=$build/vm
mkdir -p "$work"

source "$root/tools/deps.sh"
ensure_packages qemu-system-x86 busybox-static can-utils iproute2 python3-can ||
  echo "run.sh: the packages could not all be installed" >&2

# Skipped only where qemu cannot run at all; any later failure is a failure.
qemu=${QUELBRIX_QEMU:-qemu-system-x86_64}
if ! command -v "$qemu" >/dev/null || ! "$qemu" -accel help 2>/dev/null | grep -qx tcg; then
  echo "SKIP: SocketCAN VM cases: $qemu cannot run here (software emulation, tcg)"
  exit 0
fi

scan=$build/bin/quelbrix-scan
peer=$build/tests/vm/quelbrix-vm-meter
sim=$build/bin/quelbrix-sim
report=$build/bin/quelbrix-report
for f in "$scan" "$peer" "$sim" "$report"; do
  [ -x "$f" ] || { echo "run.sh: $f is not built" >&2; exit 2; }
done

# --- the kernel: Debian's, fetched once, only vmlinux and the CAN modules kept
kernel_dir() { ls -d "$work"/kernel-* 2>/dev/null | sort -V | tail -1; }
kdir=$(kernel_dir || true)
if [ -z "$kdir" ] || [ ! -f "$kdir/vmlinux" ]; then
  fetch=$work/fetch
  rm -rf "$fetch" && mkdir -p "$fetch"
  package() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1; }
  pkg=$(package)
  if [ -z "$pkg" ]; then
    [ "$(id -u)" = 0 ] && apt-get update -qq || sudo apt-get update -qq
    pkg=$(package)
  fi
  [ -n "$pkg" ] || { echo "run.sh: no linux-image package found (apt-get update?)" >&2; exit 3; }
  (cd "$fetch" && apt-get download "$pkg" >/dev/null 2>&1) ||
    { echo "run.sh: apt-get download $pkg failed" >&2; exit 3; }
  dpkg -x "$fetch"/"$pkg"_*.deb "$fetch/root"
  version=${pkg#linux-image-}
  kdir=$work/kernel-$version
  mkdir -p "$kdir/modules"
  mods=$fetch/root/lib/modules/$version/kernel
  for m in net/can/can net/can/can-raw net/can/can-isotp drivers/net/can/dev/can-dev drivers/net/can/vcan \
           drivers/net/can/slcan/slcan net/sched/sch_netem; do
    cp "$mods/$m.ko" "$kdir/modules/" || { echo "run.sh: $m.ko missing in $pkg" >&2; exit 3; }
  done
  # The bzImage's payload is xz: unpacked, the vmlinux ELF boots through its
  # PVH entry without the decompression under emulation. xz stops at the
  # payload's end with an error about what follows: the ELF is what counts.
  bz=$fetch/root/boot/vmlinuz-$version
  offset=$(grep -abo $'\xfd7zXZ\x00' "$bz" | head -1 | cut -d: -f1)
  tail -c +$((offset + 1)) "$bz" | xz -dc --single-stream >"$kdir/vmlinux.part" 2>/dev/null || true
  [ "$(head -c 4 "$kdir/vmlinux.part" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
    { echo "run.sh: no vmlinux ELF in $bz" >&2; exit 3; }
  mv "$kdir/vmlinux.part" "$kdir/vmlinux"
  rm -rf "$fetch"
fi

# --- the initramfs
stage=$work/initramfs
rm -rf "$stage" && mkdir -p "$stage"/{bin,sbin,lib/modules,vm,out,proc,sys,dev,tmp,asan}
cp /bin/busybox "$stage/bin/busybox"
copy_program() {  # copy_program PROGRAM DEST: the program and the shared libraries it loads
  # Without its debugging sections (the symbols stay): a smaller initramfs
  # unpacks faster under emulation.
  strip --strip-debug -o "$stage/$2" "$1"
  ldd "$1" 2>/dev/null | grep -o '/[^ ]*' | while read -r lib; do
    mkdir -p "$stage$(dirname "$lib")"
    cp -nL "$lib" "$stage$lib"
  done
}
copy_program "$scan" bin/quelbrix-scan
[ -n "$asan" ] && copy_program "$asan/bin/quelbrix-scan" asan/quelbrix-scan
strip --strip-debug -o "$stage/bin/quelbrix-vm-meter" "$peer"
for p in candump cansend; do copy_program "/usr/bin/$p" "bin/$p"; done
for p in ip tc; do copy_program "/sbin/$p" "sbin/$p"; done
cp "$kdir"/modules/*.ko "$stage/lib/modules/"
cp "$here/guest/init" "$stage/init"
cp "$here/guest/lib.sh" "$here/cases.sh" "$stage/vm/"
cp "$root/sim/profiles/default.json" "$root/sim/profiles/uds-cluster.json" "$stage/vm/"
(cd "$stage" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/initramfs.cpio"

# --- boot
list=""
((${#cases[@]})) && list=" quelbrix.cases=$(IFS=,; echo "${cases[*]}")"
console=$work/console.log
data=$work/data.txt
rm -f "$console" "$data"
started=$SECONDS
status=0
timeout -k 5 "$limit" "$qemu" -accel tcg -m 1024 -smp 2 -nodefaults -no-user-config -display none \
  -no-reboot -kernel "$kdir/vmlinux" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1$list" \
  -serial "file:$console" -serial "file:$data" </dev/null || status=$?
echo "VM: ran for $((SECONDS - started)) s (kernel $(basename "$kdir"))"
if [ "$status" != 0 ] || ! grep -q "^=====QUELBRIX-DONE" "$data" 2>/dev/null; then
  echo "VM: did not finish (status $status, limit $limit s); the console:" >&2
  tail -40 "$console" >&2 || true
  exit 4
fi

# --- the results, out of their markers
results=$work/results
rm -rf "$results" && mkdir -p "$results"
awk -v dir="$results" '
  /^=====QUELBRIX-CASE .* BEGIN/ { name = $2; file = dir "/" name ".b64"; next }
  /^=====QUELBRIX-CASE .* END/ { close(file); file = ""; next }
  file != "" { print > file }' "$data"
for b in "$results"/*.b64; do
  base64 -d "$b" | tar xf - -C "$results"
  rm "$b"
done

/usr/bin/python3 "$here/check.py" --results "$results" --scan "$scan" --sim "$sim" --report "$report" \
  ${asan:+--asan} "${cases[@]}"
