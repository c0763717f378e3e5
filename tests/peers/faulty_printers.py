#!/usr/bin/python3
"""Runs a command in a simulated site that holds, besides the recorded printers, altered copies of the HP
recording that break one thing each, the way real agents do:

    hp-lifecount   (203.0.113.61)  prtMarkerLifeCount is 4294967295, the Counter32 "unknown"
    hp-slowpanel   (203.0.113.62)  the first console panel row answers after 5 seconds
    hp-misordered  (203.0.113.63)  one supply name row is out of OID order

    faulty_printers.py -- COMMAND [ARGS...]

The copies are made from tests/recordings at every run, so they follow the recording. Exit code: that of
simsite.py (the command's own, 77 when no site can be built here).
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDINGS = os.environ.get("ZEM_SIM_RECORDINGS", os.path.join(HERE, "..", "recordings"))

LIFE_COUNT = "1.3.6.1.2.1.43.10.2.1.4.1.1"
PANEL_ROW = "1.3.6.1.2.1.43.16.5.1.2.1.1"
SUPPLY_NAME = "1.3.6.1.2.1.43.11.1.1.6.1.2"


def replace(lines, oid, make):
    for i, line in enumerate(lines):
        if line.startswith(oid + "|"):
            lines[i] = make(line)
            return lines
    raise SystemExit("faulty_printers.py: %s is not in the recording" % oid)


def life_count(lines):
    return replace(lines, LIFE_COUNT, lambda line: LIFE_COUNT + "|65|4294967295")


def slow_panel(lines):
    # snmpsim's delay variation module: the row's value, answered after `wait` milliseconds.
    def delayed(line):
        _, tag, value = line.split("|", 2)
        return "%s|%s:delay|value=%s,wait=5000" % (PANEL_ROW, tag, value)
    return replace(lines, PANEL_ROW, delayed)


def misordered(lines):
    # snmpsim answers in the file's order: .1.2 comes after .1.4.
    index = next(i for i, line in enumerate(lines) if line.startswith(SUPPLY_NAME + "|"))
    row = lines.pop(index)
    lines.insert(index + 2, row)
    return lines


FAULTS = [("hp-lifecount", "203.0.113.61", life_count),
          ("hp-slowpanel", "203.0.113.62", slow_panel),
          ("hp-misordered", "203.0.113.63", misordered)]


def main(argv):
    if "--" not in argv:
        raise SystemExit(__doc__)
    command = argv[argv.index("--") + 1:]
    with open(os.path.join(RECORDINGS, "hp-lj500.snmprec")) as source:
        original = source.read().split("\n")
    with tempfile.TemporaryDirectory(prefix="zem-faulty-") as folder:
        printers = sorted(name[:-len(".snmprec")] for name in os.listdir(RECORDINGS)
                          if name.endswith(".snmprec"))
        for name, address, alter in FAULTS:
            path = os.path.join(folder, name + ".snmprec")
            with open(path, "w") as out:
                out.write("\n".join(alter(list(original))))
            printers.append("%s@%s" % (path, address))
        return subprocess.call([sys.executable, os.path.join(HERE, "simsite.py"), "run",
                                "--printers", ",".join(printers), "--"] + command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
