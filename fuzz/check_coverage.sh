#!/bin/sh
# check_coverage.sh FLOOR TARGET: runs a fuzz target briefly from an empty
# corpus, with a fixed seed and inputs up to libFuzzer's full length, and
# checks that libFuzzer's coverage figure reaches FLOOR. A target whose libraries carry no coverage instrumentation,
# or whose statistics are hidden, stays far below its floor.
floor=$1
target=$2
out=$("$target" -seed=1 -runs=20000 -len_control=0 -rss_limit_mb=2048 2>&1)
rc=$?
cov=$(printf '%s\n' "$out" | grep -o 'cov: [0-9]*' | tail -n 1 | cut -d' ' -f2)
printf '%s\n' "$out" | tail -n 3
echo "coverage ${cov:-none}, floor $floor"
[ "$rc" -eq 0 ] && [ -n "$cov" ] && [ "$cov" -ge "$floor" ]
