#!/usr/bin/env python3
"""Runs every `tlxml path` example of docs/xml.md's path section on the
example file the section shows, and compares the output with the lines the
document gives under each command."""
import os
import shlex
import subprocess
import sys
import tempfile

from doc_blocks import fenced_blocks, section

doc, tlxml = sys.argv[1], sys.argv[2]
text = section(doc, "## Path notation")
documents = fenced_blocks(text, "xml")
sessions = fenced_blocks(text, "console")
if len(documents) != 1 or len(sessions) != 1:
    sys.exit("FAILED: expected one xml and one console block in the path section")

examples = []  # (command line, expected output lines)
for line in sessions[0].splitlines():
    if line.startswith("$ "):
        examples.append((line[2:], []))
    elif examples:
        examples[-1][1].append(line)
    else:
        sys.exit("FAILED: output before the first command: %r" % line)

failures = 0
with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "config.xml"), "w", encoding="utf-8") as f:
        f.write(documents[0])
    for command, expected in examples:
        args = shlex.split(command)
        if args[:2] != ["tlxml", "path"]:
            sys.exit("FAILED: not a tlxml path command: %s" % command)
        r = subprocess.run([tlxml] + args[1:], capture_output=True, text=True, cwd=tmp, timeout=180)
        got = (r.stdout + r.stderr).splitlines()
        # Status 0 with the element's text, 1 with the "no element" line.
        want_status = 1 if expected and expected[0].startswith("tlxml: no element at ") else 0
        if got != expected or r.returncode != want_status:
            failures += 1
            print("FAILED: %s\n  expected %r (status %d)\n  got      %r (status %d)"
                  % (command, expected, want_status, got, r.returncode))
print("%d examples, %d failed" % (len(examples), failures))
sys.exit(1 if failures else 0)
