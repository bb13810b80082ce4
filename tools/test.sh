#!/usr/bin/env bash
# Builds QUELBRIX and passes every test: the suite as built, again under
# AddressSanitizer + UndefinedBehaviorSanitizer, SocketCAN on a real Linux
# kernel in qemu, the threads under ThreadSanitizer, every fuzz target for a
# minute, and the Windows build (MinGW-w64) under Wine.
# Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

source tools/deps.sh
ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev g++-mingw-w64-x86-64-posix \
  xvfb xdotool x11-utils python3-xlib imagemagick openbox wine wine64 nsis time dpkg-dev desktop-file-utils python3-can chromium \
  clang libclang-rt-14-dev qemu-system-x86 busybox-static can-utils iproute2

started=$SECONDS
step() { echo; echo "== $* (at $((SECONDS - started)) s)"; }

suite() {  # suite <build dir> <ctest filter or empty> <cmake args...>
  local dir=$1 filter=$2
  shift 2
  cmake -S "$root" -B "$dir" -DQUELBRIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  if [ -n "$filter" ]; then
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" -R "$filter"
  else
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
  fi
}

step "build and test"
suite build/release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo

step "AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  suite build/asan "" -DCMAKE_BUILD_TYPE=Debug -DQUELBRIX_SANITIZE=address,undefined

step "SocketCAN on a real Linux kernel (qemu, software emulation; tests/vm)"
# Both builds' quelbrix-scan against the kernel's own ISO 15765-2 as the
# meter; skipped with one line only where qemu cannot run at all.
bash tests/vm/run.sh --build build/release --asan build/asan

step "ThreadSanitizer (the worker, its handshake and everything that runs threads)"
# The suites carry the CTest label `threads` where they are registered.
# Some kernels randomise mmap more than older TSan runtimes accept: run
# without address randomisation where setarch allows it.
tsan_run=(env)
if setarch "$(uname -m)" -R true 2>/dev/null; then tsan_run=(setarch "$(uname -m)" -R); fi
cmake -S "$root" -B build/tsan -DQUELBRIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DQUELBRIX_SANITIZE=thread >/dev/null
cmake --build build/tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "${tsan_run[@]}" \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L threads

step "fuzzing: each target for 60 s (clang, libFuzzer)"
QUELBRIX_BUILD="$root/build" bash tools/fuzz.sh 60

step "the Windows leg: MinGW-w64 cross build, unit suites and the window under Wine"
QUELBRIX_BUILD="$root/build" bash tools/test_windows.sh

echo
echo "all test stages passed in $((SECONDS - started)) s"
