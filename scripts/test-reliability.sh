#!/usr/bin/env bash
# Reliability runs, after the ordinary tests: every unit and end-to-end test
# again under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan)
# and under ThreadSanitizer (build-tsan), then each libFuzzer target for a
# bounded time (build-fuzz). Any sanitizer report, from any program the tests
# start, fails the run, whether or not the test that started it noticed.
#
#   PAGEWRIGHT_FUZZ_SECONDS   time per fuzz target (default 60)
#   PAGEWRIGHT_RELIABILITY    which parts to run (default "asan tsan fuzz")
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fuzz_seconds=${PAGEWRIGHT_FUZZ_SECONDS:-60}
parts=${PAGEWRIGHT_RELIABILITY:-asan tsan fuzz}

reports=$(mktemp -d "${TMPDIR:-/tmp}/pw-reliability.XXXXXX")
trap 'rm -rf "$reports"' EXIT

symbolizer=$(command -v llvm-symbolizer || ls /usr/lib/llvm-*/bin/llvm-symbolizer 2>/dev/null | tail -1 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer" TSAN_SYMBOLIZER_PATH="$symbolizer"

# Every report goes to a file of its own (<prefix>.<pid>), so that a finding
# in a program whose exit nobody checks still fails the run.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="log_path=$reports/lsan"
export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:halt_on_error=0"

fail_on_reports() {
  local what=$1
  shopt -s nullglob
  local found=("$reports"/*)
  shopt -u nullglob
  if [ ${#found[@]} -gt 0 ]; then
    echo "!! $what: ${#found[@]} sanitizer report(s)"
    for f in "${found[@]}"; do
      echo "---- $f"
      head -c 20000 "$f"
    done
    exit 1
  fi
  echo "   $what: no sanitizer report"
}

build() {
  local dir=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  ninja -C "$dir"
}

sanitized_suite() {
  local name=$1 sanitizers=$2 dir=build-$1
  echo "== reliability: $name build ($sanitizers)"
  build "$dir" -DPAGEWRIGHT_SANITIZE="$sanitizers"
  echo "== reliability: unit tests under $sanitizers"
  # One test at a time, and a test that fails is run once more: a few unit
  # tests wait on started programs with windows sized for uninstrumented
  # builds, which a neighbour test's load can close. A sanitizer report
  # fails the run all the same, from either run.
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j1 --repeat until-pass:2 || status=$?
  # The reports first: they tell why a test failed.
  fail_on_reports "unit tests under $sanitizers"
  [ "$status" -eq 0 ] || exit "$status"
  echo "== reliability: end-to-end tests under $sanitizers"
  [ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --no-audit --no-fund --silent)
  (cd tests/e2e && PAGEWRIGHT_BUILD_DIR="$root/$dir" PAGEWRIGHT_SANITIZED=1 node --test --test-concurrency=1) || status=$?
  fail_on_reports "end-to-end tests under $sanitizers"
  [ "$status" -eq 0 ] || exit "$status"
}

fuzz_one() {
  local target=$1 work=$2
  mkdir -p "$work/corpus"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  # -timeout: one input running past 10 s counts as a hang, and a crash.
  "$root/build-fuzz/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/build-fuzz/artifacts/$target-" "$work/corpus" >"$work/log" 2>&1
}

fuzz_all() {
  echo "== reliability: fuzz build"
  build build-fuzz -DPAGEWRIGHT_SANITIZE=address,undefined -DPAGEWRIGHT_FUZZ=ON -DPAGEWRIGHT_TESTS=OFF
  local targets=()
  for f in fuzz/*_fuzz.cc; do targets+=("$(basename "$f" .cc)"); done
  echo "== reliability: fuzzing ${#targets[@]} targets, ${fuzz_seconds}s each, two at a time"
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/pw-fuzz.XXXXXX")
  # Inputs that crash are kept here, to become regression tests.
  rm -rf build-fuzz/artifacts
  mkdir -p build-fuzz/artifacts
  local failed=0 i pids=()
  for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pids=()
    for t in "${targets[@]:i:2}"; do
      fuzz_one "$t" "$work/$t" &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
  done
  local total=0 runs
  printf '   %-22s %12s %8s\n' target inputs corpus
  for t in "${targets[@]}"; do
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)
    runs=${runs:-0}
    total=$((total + runs))
    printf '   %-22s %12s %8s\n' "$t" "$runs" "$(ls "$work/$t/corpus" | wc -l)"
  done
  echo "   fuzzing: $total inputs tried in ${#targets[@]} targets"
  if [ "$failed" -ne 0 ]; then
    for t in "${targets[@]}"; do grep -q "^==.*ERROR\|^SUMMARY\|deadly signal\|Test unit written" "$work/$t/log" && tail -60 "$work/$t/log"; done
  fi
  rm -rf "$work"
  if [ -n "$(ls build-fuzz/artifacts)" ]; then
    echo "!! inputs that failed, kept in build-fuzz/artifacts:"
    ls -l build-fuzz/artifacts
    failed=1
  fi
  fail_on_reports "fuzzing"
  [ "$failed" -eq 0 ] || { echo "!! a fuzz target failed"; exit 1; }
}

for part in $parts; do
  case $part in
    asan) sanitized_suite asan address,undefined ;;
    tsan) sanitized_suite tsan thread ;;
    fuzz) fuzz_all ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
echo "== reliability: all runs clean"
