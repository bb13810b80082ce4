#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each one for SECONDS, one per core at a time, from its
# seeds in fuzz/corpus/<target>/ and what earlier runs found (kept in
# <build>/corpus/<target>/). Prints each target's executions, coverage and
# findings; a finding's input is kept in <build>/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: tools/fuzz.sh [SECONDS] [TARGET...]

Runs every fuzz target (or the ones named: exchange, can_receive,
slcan_lines, elm327_answers, sim_profile, sim_core, report_readers,
meter_definition) for
SECONDS each (default 180), as many at once as there are cores.
The build goes to $QUELBRIX_BUILD/fuzz (default build/fuzz).

Exit status:
  0  no target found anything
  1  a target found a crash, a broken invariant, a leak or a time-out
  2  bad arguments, or the build failed
EOF
}

seconds=180
targets=()
for arg in "$@"; do
  case $arg in
    -h|--help) usage; exit 0 ;;
    *[!0-9]*) targets+=("$arg") ;;
    *) seconds=$arg ;;
  esac
done
all=(exchange can_receive slcan_lines elm327_answers sim_profile sim_core report_readers meter_definition)
((${#targets[@]})) || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "fuzz.sh: no target $t" >&2; usage >&2; exit 2; }
done
((seconds > 0)) || { echo "fuzz.sh: SECONDS must be positive" >&2; exit 2; }

source "$root/tools/deps.sh"
ensure_packages "${QUELBRIX_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

build=${QUELBRIX_BUILD:-$root/build}/fuzz
if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DQUELBRIX_FUZZ=ON -DQUELBRIX_TESTS=OFF \
         -DQUELBRIX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
       cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target quelbrix_fuzz_targets; }; then
  echo "fuzz.sh: the build failed" >&2
  exit 2
fi

mkdir -p "$build/findings"

# One target for SECONDS; its output goes to <build>/<target>.out, its exit
# status to <build>/<target>.status.
fuzz_one() {
  local t=$1 work=$build/corpus/$1 dict=() status=0
  mkdir -p "$work"
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "${dict[@]}" \
       "$work" "$root/fuzz/corpus/$t") >"$build/$t.out" 2>&1 || status=$?
  echo "$status" >"$build/$t.status"
}

# Each target runs on a core of its own, as many at once as there are cores:
# every target gets its SECONDS of a whole core, the run takes less wall time.
cores=$(nproc 2>/dev/null || echo 1)
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= cores)); do wait -n || true; done
  echo "== $t: ${seconds} s"
  rm -f "$build/$t.status"
  fuzz_one "$t" &
done
wait

summary=()
found=0
for t in "${targets[@]}"; do
  out=$build/$t.out
  status=$(cat "$build/$t.status" 2>/dev/null || echo "no status")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -1)
  last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$out" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  if [ "$status" != 0 ]; then
    found=1
    verdict="FINDING ($(grep -m1 -E 'ERROR:|invariant broken|SUMMARY:' "$out" || echo "exit $status"))"
    echo "== $t"
    grep -E '^(==[0-9]+==|SUMMARY|.*invariant broken|artifact_prefix)' "$out" | head -20 || true
  else
    verdict="no finding"
  fi
  summary+=("$(printf '%-14s execs %-10s cov %-6s ft %-7s corpus %-12s %s' \
    "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$verdict")")
done

echo
echo "== fuzzing, ${seconds} s per target"
printf '%s\n' "${summary[@]}"
if ((found)); then
  echo "findings kept in $build/findings/ (full output in $build/<target>.out)"
  exit 1
fi
