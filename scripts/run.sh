#!/usr/bin/env bash
# The build-and-run command: dependencies, the "release" build of the program, then the program
# with any arguments given (for example a ROM path).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
root=${VANTARIS_BUILD_DIR:-build}
cmake -S . -B "$root/release" -G Ninja -DCMAKE_BUILD_TYPE=release -DVANTARIS_TESTS=OFF \
  -DVANTARIS_DEPS_PREFIX="$VANTARIS_DEPS_PREFIX" > /dev/null
cmake --build "$root/release" -j "${VANTARIS_JOBS:-$(nproc)}" --target VantarisCorvane
exe="$root/release/game/VantarisCorvane"
if [ ! -x "$exe" ]; then
  echo "VantarisCorvane: the program was not built (SDL3 or Dear ImGui is missing from $VANTARIS_DEPS_PREFIX)." >&2
  exit 1
fi
exec "$exe" "$@"
