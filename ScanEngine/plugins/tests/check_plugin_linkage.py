#!/usr/bin/python3
"""Checks what each plug-in library exports and links: InitializePlugin is its only exported function (type
information and inline functions of the C++ library may be exported beside it), it defines no Lua function of its own (the host's
shared Lua library serves both), and that library is linked.

usage: check_plugin_linkage.py PLUGIN.so...
"""
import subprocess
import sys


def defined_functions(path):
    """Functions the library exports, less the weak copies of the C++ library's inline functions, which every
    library that uses them may carry (in builds without optimisation above all)."""
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True)
    rows = [line.split() for line in out.stdout.splitlines()]
    rows = [(row[-2], row[-1]) for row in rows if len(row) >= 3 and row[-2] in ("T", "W", "i")]
    names = subprocess.run(["c++filt"], input="\n".join(name for _, name in rows), capture_output=True,
                           text=True, check=True).stdout.splitlines()
    return [name for (kind, name), plain in zip(rows, names)
            if not (kind == "W" and plain.startswith(("std::", "__gnu_cxx::")))]


def main():
    failed = 0
    for path in sys.argv[1:]:
        symbols = defined_functions(path)
        ldd = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
        problems = []
        if symbols != ["InitializePlugin"]:
            problems.append(f"exports {symbols}, not InitializePlugin alone")
        if "liblua5.1-c++.so" not in ldd:
            problems.append("does not link the shared liblua5.1-c++")
        for other in ("liblua5.1.so", "libcurl", "libpacparser", "libnetsnmp", "libsqlite3"):
            if other in ldd:
                problems.append(f"links {other}")
        print(("FAIL " if problems else "ok   ") + path + ("" if not problems else ": " + "; ".join(problems)))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
