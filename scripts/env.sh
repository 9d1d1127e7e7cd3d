# Sourced by the other scripts: installs the dependencies and exports their prefix.
_deps_out=$(bash "$(dirname "${BASH_SOURCE[0]}")/deps.sh")
VANTARIS_DEPS_PREFIX=$(printf '%s\n' "$_deps_out" | sed -n 's/^prefix=//p' | tail -n 1)
export VANTARIS_DEPS_PREFIX
export LD_LIBRARY_PATH="$VANTARIS_DEPS_PREFIX/sdl3/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
