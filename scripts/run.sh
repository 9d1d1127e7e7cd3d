#!/usr/bin/env bash
# The build-and-run command: dependencies, the "release" build, then the program
# with any arguments given (for example a ROM path).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
root=${VANTARIS_BUILD_DIR:-build}
cmake -S . -B "$root/release" -G Ninja -DCMAKE_BUILD_TYPE=release -DVANTARIS_TESTS=OFF \
  -DVANTARIS_DEPS_PREFIX="$VANTARIS_DEPS_PREFIX" > /dev/null
cmake --build "$root/release" -j "${VANTARIS_JOBS:-$(nproc)}"
exe="$root/release/game/VantarisCorvane"
if [ ! -x "$exe" ]; then
  echo "VantarisCorvane: the game program is not built yet; the release build made the libraries, tools and benchmarks only." >&2
  exit 0
fi
exec "$exe" "$@"
