#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. This is what CI runs.
# ctest includes a smoke run of every benchmark (label bench_smoke: once,
# small, PA_BENCH_SMOKE=1), so a benchmark that crashes fails here too.
# One build serves the tests, the benchmarks and the fuzzing: clang with the
# sanitizers and the fuzzer's coverage, so the fuzz targets link the objects
# the tests ran instead of a second build of every library.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="${PA_TEST_BUILD_DIR:-$ROOT/build-test}"
JOBS="${PA_JOBS:-$(nproc)}"
# The tests wait on timers, processes and sockets far more than they compute:
# two at a time per core take about half the wall time of one per core on a
# small machine, and the suite holds there (every port a test listens on comes
# from the shared allocator, every wait is measured from its own event).
TEST_JOBS="${PA_TEST_JOBS:-$((JOBS * 2))}"

bash scripts/install-deps.sh

# A folder configured with another compiler would drop the options below when
# CMake switches it to clang, so it starts afresh.
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD/CMakeCache.txt" "$BUILD/CMakeFiles"
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
  -DPA_SANITIZE=ON -DPA_BUILD_TESTS=ON -DPA_BUILD_BENCH=ON -DPA_BUILD_FUZZ=ON
cmake --build "$BUILD" -j "$JOBS"

export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
export LSAN_OPTIONS="suppressions=$ROOT/.ci/lsan.supp:print_suppressions=0"
# Ten frames of each allocation's and release's stack: enough to tell where a
# block came from, and a quarter less test time than the default thirty in
# the allocation-heavy screen tests (the faulting access keeps its whole stack).
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:malloc_context_size=10"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# A build in which ctest finds no test fails the run instead of passing it.
xvfb-run -a ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$TEST_JOBS" --timeout 600

# The fuzz stage is part of the run: without a fuzz script bash can read and
# parse, the run fails instead of passing without it.
if ! [ -f scripts/fuzz.sh ] || ! [ -r scripts/fuzz.sh ] || ! bash -n scripts/fuzz.sh; then
  echo "test.sh: scripts/fuzz.sh is missing or cannot be run; the fuzz stage did not run" >&2
  exit 1
fi
PA_FUZZ_BUILD_DIR="$BUILD" bash scripts/fuzz.sh
