#!/usr/bin/env python3
"""The shared library's dynamic symbol table holds exactly the KESTREL_
functions its headers declare: nm -D on the built library."""
import re
import subprocess
import sys


def declared(headers):
    names = set()
    for path in headers:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        names.update(re.findall(r"KESTREL_API\b[^;{]*?\b(KESTREL_\w+)\s*\(", text))
    return names


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def main():
    library, headers = sys.argv[1], sys.argv[2:]
    want, have = declared(headers), exported(library)
    ok = True
    if len(want) != 40:
        print(f"expected 40 KESTREL_ functions in the headers, found {len(want)}")
        ok = False
    for name in sorted(have - want):
        print(f"exported but not declared: {name}")
        ok = False
    for name in sorted(want - have):
        print(f"declared but not exported: {name}")
        ok = False
    print(f"{len(have)} symbols exported, {len(want)} declared")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
