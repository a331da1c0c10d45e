#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Quick when everything is there already: apt is only called for what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build g++ g++-multilib
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-dev nlohmann-json3-dev zlib1g-dev
  libspdlog-dev libfmt-dev
  python3 tar coreutils util-linux qemu-user
  ccache
  # windows and drawing: text through FreeType, snapshots as PNG, X11 windows, Xvfb for the window test
  libfreetype-dev libpng-dev fonts-wine fonts-dejavu-core
  libxcb1-dev libxcb-image0-dev libxcb-shm0-dev libxcb-keysyms1-dev libx11-dev libx11-xcb-dev
  xvfb x11-apps xdotool pkg-config
  # XML: test oracles, benchmark references and real documents to read
  libexpat1-dev libxml2-dev libxml2-utils libpugixml-dev libtinyxml2-dev
  iso-codes shared-mime-info xkb-data
  # packets: JPEG streams
  libjpeg62-turbo-dev
  # benchmark peer for the event bus; MIB checker
  redis-server smitools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
