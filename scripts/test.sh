#!/usr/bin/env bash
# Installs what is needed, checks the code style, then builds and runs every test:
#   format   - every C and C++ source as the project's .clang-format lays it out
#   release  - gcc, everything, warnings as errors
#   asan     - clang with AddressSanitizer and UndefinedBehaviorSanitizer, everything,
#              plus the fuzz targets for a bounded time
#   tsan     - gcc with ThreadSanitizer, the threaded plug-in units only
#   m32      - gcc -m32, the video driver, library, layers and simulator
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
mkdir -p build
jobs=${JOBS:-$(nproc)}
summary=build/test-summary.txt
: > "$summary"

run_ctest() {
  local name=$1; shift
  echo "=== tests: $name"
  local log="build/$name.ctest.log"
  set +e
  ${WRAP:-} ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | sed "s/^/$name: /" >> "$summary" || true
  return "$rc"
}

echo "=== format"
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror

echo "=== build: release"
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release -DTL_WERROR=ON
run_ctest release

echo "=== build: asan"
CC=clang CXX=clang++ bash scripts/build.sh asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTL_WERROR=ON -DTL_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest asan

echo "=== build: tsan"
bash scripts/build.sh tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_WERROR=ON \
  -DTL_SANITIZE=thread -DTL_SUBSET=tsan
# ThreadSanitizer needs the address-space layout without extra randomisation.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 WRAP="setarch $(uname -m) -R" run_ctest tsan

echo "=== build: m32"
bash scripts/build.sh m32 -DCMAKE_BUILD_TYPE=Release -DTL_WERROR=ON -DTL_M32=ON -DTL_SUBSET=m32
run_ctest m32

echo "=== summary"
cat "$summary"
awk '{ for (i = 1; i <= NF; i++) if ($i == "out" && $(i+1) == "of") { total += $(i+2) }
       for (i = 1; i <= NF; i++) if ($i == "tests" && $(i+1) == "failed") { failed += $(i-1) } }
     END { printf "all: %d passed, %d failed\n", total - failed, failed }' "$summary"
