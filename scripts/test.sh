#!/usr/bin/env bash
# The test command: dependencies, the "check" build (ASan + UBSan), every
# GoogleTest suite through CTest, then each fuzz target for a bounded time.
# VANTARIS_BUILD_DIR (default build) holds build/check and build/fuzz.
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
ctest --test-dir "$root/check" -j "$jobs" --output-on-failure --timeout 600

if [ "${VANTARIS_SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$root/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=fuzz -DVANTARIS_FUZZ=ON \
    -DVANTARIS_DEPS_PREFIX="$VANTARIS_DEPS_PREFIX" > /dev/null
  cmake --build "$root/fuzz" -j "$jobs"
  ctest --test-dir "$root/fuzz" -j "$jobs" --output-on-failure -L fuzz
fi
