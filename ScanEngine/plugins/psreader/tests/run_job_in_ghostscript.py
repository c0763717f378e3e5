#!/usr/bin/python3
"""Runs the Phaser 8400 counter job in Ghostscript, with the definitions a Phaser 8400 has and without them.

usage: run_job_in_ghostscript.py JOB.ps PRELUDE.ps    (exit 77 when Ghostscript is missing)
"""
import os
import shutil
import subprocess
import sys
import tempfile


def run(*files):
    out = subprocess.run(["gs", "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", *files],
                         capture_output=True, timeout=60)
    return out.returncode, out.stdout


def main():
    job, prelude = sys.argv[1], sys.argv[2]
    if not shutil.which("gs"):
        print("Ghostscript (gs) is missing; scripts/setup installs it")
        return 77
    with tempfile.TemporaryDirectory() as folder:
        # A printer whose name matches but whose counter procedure is missing.
        no_procs = os.path.join(folder, "no_procs.ps")
        with open(no_procs, "w") as f:
            f.write("/product (Phaser 8400N) def\n")
        other = os.path.join(folder, "other.ps")
        with open(other, "w") as f:
            f.write("/product (Phaser 8500N) def\n")
        cases = [
            ("Phaser 8400", [prelude, job], b"blank=10;black=130;color=200\n"),
            ("Ghostscript's own product", [job], b"ERROR\n"),
            ("another Phaser", [other, job], b"ERROR\n"),
            ("no counter procedure", [no_procs, job], b"ERROR\n"),
        ]
        failed = 0
        for name, files, expected in cases:
            code, output = run(*files)
            if code != 0 or output != expected:
                print(f"FAIL {name}: exit {code}, printed {output!r}, expected {expected!r}")
                failed += 1
            else:
                print(f"ok   {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
