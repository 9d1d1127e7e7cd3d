#!/usr/bin/env bash
# The build-and-run command: dependencies, the "release" build of the program, then the program
# with any arguments given (for example a ROM path).
#
# The program keeps its settings, key bindings, saves and screenshots in its working folder, so it
# runs in a folder of the player's, never in the clone: $VANTARIS_DATA_DIR, else
# $XDG_DATA_HOME/VantarisCorvane (~/.local/share/VantarisCorvane). Paths given as arguments are
# made absolute first, against the folder the command was typed in.
set -euo pipefail
here=$(pwd -P)
args=()
previous=
for a in "$@"; do
  if [[ -n "$a" && "$a" != -* && "$a" != /* && "$previous" != --exit-at-frame ]]; then
    args+=("$here/$a")
  else
    args+=("$a")
  fi
  previous=$a
done
cd "$(dirname "$0")/.."
source scripts/env.sh
root=${VANTARIS_BUILD_DIR:-build}
cmake -S . -B "$root/release" -G Ninja -DCMAKE_BUILD_TYPE=release -DVANTARIS_TESTS=OFF \
  -DVANTARIS_DEPS_PREFIX="$VANTARIS_DEPS_PREFIX" > /dev/null
cmake --build "$root/release" -j "${VANTARIS_JOBS:-$(nproc)}" --target VantarisCorvane
exe="$(pwd -P)/$root/release/game/VantarisCorvane"
case "$root" in /*) exe="$root/release/game/VantarisCorvane" ;; esac
if [ ! -x "$exe" ]; then
  echo "VantarisCorvane: the program was not built (SDL3 or Dear ImGui is missing from $VANTARIS_DEPS_PREFIX)." >&2
  exit 1
fi
data=${VANTARIS_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/VantarisCorvane}
mkdir -p "$data"
cd "$data"
exec "$exe" ${args[@]+"${args[@]}"}
