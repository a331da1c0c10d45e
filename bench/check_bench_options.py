#!/usr/bin/env python3
"""Runs each benchmark given with options it does not know: each must stop at
once with a non-zero status and say why on standard error, without measuring
anything; --help prints the usage and ends with status 0."""
import os
import subprocess
import sys

# Only a backstop for a benchmark that ignores its options and measures:
# a refusal or the usage is found out by status and output, never by speed,
# so a busy machine gets all the time it needs.
QUICK_SECONDS = 120

failures = []
for binary in sys.argv[1:]:
    name = os.path.basename(binary)
    # Google Benchmark binaries answer --help with the library's own text.
    for args, want_zero in ((["--bogus"], False), (["--bogus", "1"], False), (["--help"], True)):
        try:
            r = subprocess.run([binary] + args, capture_output=True, text=True,
                               timeout=QUICK_SECONDS, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            failures.append("%s %s: still running after %d s" % (name, " ".join(args), QUICK_SECONDS))
            continue
        if want_zero:
            if r.returncode != 0 or not (r.stdout + r.stderr).strip():
                failures.append("%s --help: status %d, no usage" % (name, r.returncode))
        elif r.returncode == 0 or not r.stderr.strip():
            failures.append("%s %s: status %d, stderr %r" % (name, " ".join(args), r.returncode, r.stderr))

for f in failures:
    print("FAILED:", f)
print("checked %d benchmarks" % (len(sys.argv) - 1))
sys.exit(1 if failures else 0)
