#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently:
#  1. Debian packages (only those missing; `apt-get update` once when one is).
#  2. SDL3 and Dear ImGui from Debian source packages, built into a cache prefix
#     outside the clone: $VANTARIS_DEPS_CACHE (default ~/.cache/vantaris-deps)/<hash>.
# Prints the prefix on its last line ("prefix=<path>"); other scripts source
# scripts/env.sh, which runs this and exports VANTARIS_DEPS_PREFIX.
set -euo pipefail

SDL_VERSION=3.2.10+ds-1
IMGUI_VERSION=1.92.2b+ds-1
SDL_OPTIONS=(-DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_CAMERA=OFF -DSDL_GPU=OFF -DSDL_VULKAN=OFF
  -DSDL_OPENGLES=OFF -DSDL_KMSDRM=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_IBUS=OFF
  -DSDL_LIBURING=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_POWER=OFF)

log() { echo "[deps] $*" >&2; }
SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# ---- 1. Debian packages -----------------------------------------------------------
PACKAGES=(cmake ninja-build ccache pkg-config g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  cc65 libstb-dev libnice-dev libssl-dev nlohmann-json3-dev libseccomp-dev python3 python3-websockets python3-aiohttp openssl xvfb xauth x11-utils xdotool zenity coturn iproute2 unzip zip imagemagick
  fonts-lato fonts-noto-core fonts-symbola fonts-noto-color-emoji libfreetype-dev libharfbuzz-dev libgl1-mesa-dri
  dpkg-dev ca-certificates curl
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxfixes-dev libxtst-dev
  libxkbcommon-dev libwayland-dev wayland-protocols libdecor-0-dev libpulse-dev libasound2-dev
  libpipewire-0.3-dev libdrm-dev libgbm-dev libegl-dev libgl-dev libgles-dev libudev-dev libdbus-1-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ---- 2. SDL3 and Dear ImGui from source packages ------------------------------------
CACHE=${VANTARIS_DEPS_CACHE:-$HOME/.cache/vantaris-deps}
key=$(printf '%s\n' "$SDL_VERSION" "$IMGUI_VERSION" "${SDL_OPTIONS[@]}" "$(g++ -dumpfullversion)" v1 | sha256sum | cut -c1-16)
PREFIX=$CACHE/sdl$SDL_VERSION-imgui$IMGUI_VERSION-$key
PREFIX=${PREFIX//+/_}
if [ -f "$PREFIX/.complete" ]; then
  log "using $PREFIX"
  echo "prefix=$PREFIX"
  exit 0
fi

# A half-built prefix from an interrupted run is never used: start it over.
rm -rf "$PREFIX"
mkdir -p "$CACHE"
WORK=$(mktemp -d "$CACHE/build.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# A private apt configuration with deb-src lines for trixie and sid on the same
# mirror the machine already uses; the system's sources are never changed.
mirror=
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  u=$(awk '/^URIs:/{print $2; exit}' "$f")
  if [ -n "$u" ] && ! echo "$u" | grep -q security; then mirror=$u; break; fi
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^(https?|file):/) {print $i; exit}}' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { log "no Debian mirror found in /etc/apt sources"; exit 1; }
APT=$CACHE/apt
mkdir -p "$APT/lists/partial" "$APT/archives/partial"
cat > "$APT/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror sid main
SRC
APTOPTS=(-o Dir::Etc::sourcelist="$APT/sources.list" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$APT/lists"
  -o Dir::Cache::archives="$APT/archives" -o APT::Get::List-Cleanup=0)
if ! ls "$APT/lists/"*Sources* > /dev/null 2>&1; then
  log "reading the source index"
  apt-get "${APTOPTS[@]}" update -qq >&2
fi
fetch_source() {  # package version
  local pkg=$1 ver=$2
  (cd "$WORK" && apt-get "${APTOPTS[@]}" source --download-only "$pkg=$ver" >&2) && return 0
  log "refreshing the source index for $pkg"
  apt-get "${APTOPTS[@]}" update -qq >&2
  (cd "$WORK" && apt-get "${APTOPTS[@]}" source --download-only "$pkg=$ver" >&2)
}
fetch_source libsdl3 "$SDL_VERSION"
fetch_source imgui "$IMGUI_VERSION"
# apt verified the tarballs against the signed Sources index; unpack them.
(cd "$WORK" && dpkg-source --no-check -x libsdl3_*.dsc sdl3 >&2 && dpkg-source --no-check -x imgui_*.dsc imgui >&2)

jobs=$(nproc)
log "building SDL3 $SDL_VERSION"
cmake -S "$WORK/sdl3" -B "$WORK/sdl3-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX/sdl3" -DSDL_SHARED=ON -DSDL_STATIC=OFF "${SDL_OPTIONS[@]}" >&2
cmake --build "$WORK/sdl3-build" -j "$jobs" >&2
cmake --install "$WORK/sdl3-build" >&2
mkdir -p "$PREFIX/imgui-src/backends"
cp "$WORK"/imgui/*.cpp "$WORK"/imgui/*.h "$PREFIX/imgui-src/"
cp "$WORK"/imgui/backends/imgui_impl_sdl3.* "$WORK"/imgui/backends/imgui_impl_opengl3*.h \
   "$WORK"/imgui/backends/imgui_impl_opengl3.cpp "$PREFIX/imgui-src/backends/"
touch "$PREFIX/.complete"
log "built $PREFIX"
echo "prefix=$PREFIX"
