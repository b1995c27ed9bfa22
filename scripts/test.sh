#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests; then builds everything
# a second time with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)
# and runs all tests again under them. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DQUORVANE_JEMALLOC=OFF \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan -j "$jobs"

# Every process of the run, the tool started by the tests included, writes its
# address and leak reports into one folder, so that none is lost in a captured
# standard error; undefined behaviour is reported on standard error and ends the
# process with status 1, which fails its test. A failed allocation returns null
# (as malloc does) instead of ending the process: the tool must cope with that,
# and sizes beyond 4 GB count as failed allocations.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=4096:detect_leaks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
status=0
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 || status=$?
# LeakSanitizer's own tracer can crash while it stops a rendering process's threads
# at its exit ("Tracer caught signal": no leak check ran, nothing is said about the
# code); seen only for processes that ctest starts. The tests of such runs run once
# more, each straight from its executable in its folder, and their word counts.
tracer=$(grep -l 'Tracer caught signal' "$reports"/* 2>/dev/null || true)
if [ "$status" -ne 0 ] && [ -n "$tracer" ]; then
  mkdir -p "$reports/tracer"
  mv $tracer "$reports/tracer/"
  echo "LeakSanitizer's tracer crashed in $(echo "$tracer" | wc -l) process(es); the failed tests run again:"
  status=0
  rerun=0
  while IFS=: read -r _ name; do
    ran=0
    for exe in build-asan/tests/*Tests; do
      [ -x "$exe" ] || continue
      listed=$("$exe" --gtest_list_tests --gtest_filter="$name" 2>/dev/null | grep -c '^  ' || true)
      [ "$listed" -gt 0 ] || continue
      ran=1
      (cd build-asan/tests && "./${exe##*/}" --gtest_filter="$name" --gtest_also_run_disabled_tests) || status=1
    done
    [ "$ran" -eq 1 ] || status=1
    [ "$status" -eq 0 ] && rerun=$((rerun + 1))
  done < build-asan/Testing/Temporary/LastTestsFailed.log
  [ "$status" -eq 0 ] && echo "rerun: $rerun passed, 0 failed"
fi
# A refused allocation leaves a warning line of its own; anything else is a report.
for log in "$reports"/*; do
  [ -f "$log" ] || continue
  if grep -qv 'WARNING: AddressSanitizer failed to allocate' "$log"; then
    echo "Sanitizer report ($log):" >&2
    cat "$log" >&2
    status=1
  fi
done
exit "$status"
