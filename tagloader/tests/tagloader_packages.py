#!/usr/bin/env python3
"""Builds packages from the header layout and runs the real tagloader on them.

The board copy lives in the test's own temporary folder and tagloader runs as
a child of the test's guard, so both go when the test ends, however it ends
(TL_TEST_GUARD names the guard program).

usage: tagloader_packages.py TAGLOADER BOARD_ROOT_TEMPLATE
"""
import io
import os
import shutil
import struct
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testsupport"))
import test_guard  # noqa: E402


def header(load_type, names, count=None):
    if count is None:
        count = len(names)
    h = b"BRPK" + bytes(8) + struct.pack("B", load_type) + bytes(17)
    h += struct.pack(">H", count)
    for i in range(14):
        name = names[i].encode() if i < len(names) else b""
        h += name[:16].ljust(16, b"\0")
    assert len(h) == 256
    return h


def main():
    tool, template = sys.argv[1], sys.argv[2]
    failures = []
    root = test_guard.temp_dir("tagloader_py_")
    os.makedirs(os.path.join(root, "tavener", "etc"))
    os.makedirs(os.path.join(root, "var", "log"))
    for rel in (("etc", "init.d", "S05eeprom"), ("sim", "record.sh")):
        os.makedirs(os.path.join(root, *rel[:-1]), exist_ok=True)
        shutil.copy(os.path.join(template, *rel), os.path.join(root, *rel))
        os.chmod(os.path.join(root, *rel), 0o755)
    env = dict(os.environ, BOARD_ROOT=root)
    packages = test_guard.temp_dir("tagloader_pkg_")

    def run(args, data):
        # The package comes from a file: the guard hands its descriptor over as standard input.
        package = os.path.join(packages, "package.bin")
        with open(package, "wb") as f:
            f.write(data)
        with open(package, "rb") as f:
            return test_guard.run([tool] + args, stdin=f, capture_output=True, env=env,
                                  timeout=180)

    def check(what, cond):
        if not cond:
            failures.append(what)

    # A real tar stream passes through a type-3 package unchanged.
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as tar:
        for i in range(5):
            data = os.urandom(10000 * (i + 1))
            info = tarfile.TarInfo("rootfs/file%d.bin" % i)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    stream = buf.getvalue()
    r = run(["TessaritePanel", "3"], header(3, ["A", "TessaritePanel"]) + stream)
    check("tar pass-through status", r.returncode == 0 and r.stderr == b"")
    check("tar pass-through bytes", r.stdout == stream)
    with tarfile.open(fileobj=io.BytesIO(r.stdout)) as tar:
        check("tar readable", len(tar.getnames()) == 5)

    # A tag package whose 14th name matches.
    tags = os.urandom(512)
    names = ["x%d" % i for i in range(13)] + ["TessaritePanel"]
    r = run(["TessaritePanel", "1"], header(11, names) + tags)
    check("tag status", r.returncode == 0 and
          r.stderr == b"RebootOption: AUTO\nStatus: OK OEM tags uploaded\n")
    with open(os.path.join(root, "tavener", "etc", "oemtag.conf"), "rb") as f:
        check("tag file", f.read() == tags)
    with open(os.path.join(root, "var", "log", "commands.log")) as f:
        check("save run", f.read() == "S05eeprom\tsave\n")

    # A count of 300 still looks at 14 names only; the 16th byte ends a name.
    r = run(["ABCDEFGHIJKLMNO", "3"], header(3, ["ABCDEFGHIJKLMNOP"], 300) + b"x")
    check("full-width name", r.returncode == 0 and r.stdout == b"x")
    r = run(["Z", "3"], header(3, ["q"] * 14, 300) + b"Z".ljust(16, b"\0") + b"x")
    check("15th name ignored", r.returncode == 1 and
          r.stderr == b"Status: ERROR Wrong product\n")

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
