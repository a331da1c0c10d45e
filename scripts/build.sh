#!/usr/bin/env bash
# build.sh NAME [cmake options...]: configure and build one configuration in build/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; shift
jobs=${JOBS:-$(nproc)}
mkdir -p build
cmake -S . -B "build/$name" -G Ninja -Wno-dev "$@" > "build/$name.configure.log" 2>&1 || {
  cat "build/$name.configure.log"; exit 1; }
cmake --build "build/$name" -j "$jobs"
