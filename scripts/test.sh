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
# A refused allocation leaves a warning line of its own; anything else is a report.
for log in "$reports"/*; do
  [ -e "$log" ] || continue
  if grep -qv 'WARNING: AddressSanitizer failed to allocate' "$log"; then
    echo "Sanitizer report ($log):" >&2
    cat "$log" >&2
    status=1
  fi
done
exit "$status"
