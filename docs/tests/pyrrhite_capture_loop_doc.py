#!/usr/bin/env python3
"""Runs the capture loop of docs/pyrrhite.md exactly as the document shows it,
against the simulated card of the real shared library, and checks what it
printed: five frames captured, each later than the one before (one after
the other unless the loop fell more than the card's 16 slots behind, when
capture starts again behind the card)."""
import ast
import os
import subprocess
import sys
import tempfile

from doc_blocks import fenced_blocks, section

doc, library = sys.argv[1], sys.argv[2]
blocks = fenced_blocks(section(doc, "## Capturing frames"), "python")
if len(blocks) != 1:
    sys.exit("FAILED: expected one python block under 'Capturing frames', found %d" % len(blocks))

with tempfile.TemporaryDirectory() as tmp:
    script = os.path.join(tmp, "capture_loop.py")
    with open(script, "w") as f:
        f.write(blocks[0])
    env = dict(os.environ, PYRRHITE_SIM_CARDS="1")
    r = subprocess.run([sys.executable, script, library], capture_output=True, text=True,
                       timeout=180, env=env, cwd=tmp)

print(r.stdout, end="")
print(r.stderr, end="", file=sys.stderr)
if r.returncode != 0:
    sys.exit("FAILED: the loop ended with status %d" % r.returncode)
prefix = "captured frames "
lines = [l for l in r.stdout.splitlines() if l.startswith(prefix)]
if len(lines) != 1:
    sys.exit("FAILED: no line %r" % prefix)
frames = ast.literal_eval(lines[0][len(prefix):])
if len(frames) != 5 or any(b <= a for a, b in zip(frames, frames[1:])):
    sys.exit("FAILED: not five frames in order: %r" % frames)
print("ok")
