#!/usr/bin/env bash
# The test command: dependencies, the "check" build (ASan + UBSan), every
# GoogleTest suite through CTest, then each fuzz target for a bounded time.
# VANTARIS_BUILD_DIR (default build) holds build/check and build/fuzz.
# A failed test does not stop the fuzz stage: both stages run, and the command
# fails when either did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
root=${VANTARIS_BUILD_DIR:-build}
jobs=${VANTARIS_JOBS:-$(nproc)}
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

cmake -S . -B "$root/check" -G Ninja -DCMAKE_BUILD_TYPE=check -DVANTARIS_BENCHMARKS=OFF \
  -DVANTARIS_DEPS_PREFIX="$VANTARIS_DEPS_PREFIX" > /dev/null
cmake --build "$root/check" -j "$jobs"
tests_status=0
ctest --test-dir "$root/check" -j "$jobs" --output-on-failure --timeout 600 || tests_status=$?

fuzz_status=0
if [ "${VANTARIS_SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$root/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=fuzz -DVANTARIS_FUZZ=ON \
    -DVANTARIS_DEPS_PREFIX="$VANTARIS_DEPS_PREFIX" > /dev/null || fuzz_status=$?
  if [ "$fuzz_status" = 0 ]; then
    cmake --build "$root/fuzz" -j "$jobs" || fuzz_status=$?
  fi
  if [ "$fuzz_status" = 0 ]; then
    ctest --test-dir "$root/fuzz" -j "$jobs" --output-on-failure -L fuzz || fuzz_status=$?
  fi
fi

if [ "$tests_status" != 0 ]; then echo "test.sh: the CTest stage failed (status $tests_status)" >&2; fi
if [ "$fuzz_status" != 0 ]; then echo "test.sh: the fuzz stage failed (status $fuzz_status)" >&2; fi
[ "$tests_status" = 0 ] && [ "$fuzz_status" = 0 ]
