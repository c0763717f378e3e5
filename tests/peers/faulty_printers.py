#!/usr/bin/python3
"""Runs a command in a simulated site that holds, besides the recorded printers, altered copies of the HP
recording that break one thing each, the way real agents do:

    hp-lifecount   (203.0.113.61)  prtMarkerLifeCount is 4294967295, the Counter32 "unknown"
    hp-slowpanel   (203.0.113.62)  the first console panel row answers after 5 seconds
    hp-misordered  (203.0.113.63)  one supply name row is out of OID order

    faulty_printers.py [--faults NAME,...] -- COMMAND [ARGS...]

--faults keeps only the named copies (default: all three). snmpsim serves all printers from one process and
sleeps through the slow panel's delay, so a test that scans printers in parallel leaves that one out.

Each copy has a serial number and MAC address of its own. The copies are made from tests/recordings at
every run, so they follow the recording. Exit code: that of simsite.py (the command's own, 77 when no site
can be built here).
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
SERIAL = "1.3.6.1.2.1.43.5.1.1.17.1"
MAC = "1.3.6.1.2.1.2.2.1.6.2"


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


def own_identity(lines, address):
    """Each copy is a printer of its own: the last octet of its address ends its serial number and MAC."""
    octet = int(address.split(".")[-1])
    replace(lines, SERIAL, lambda line: line[:-2] + "%02d" % (octet % 100))
    return replace(lines, MAC, lambda line: line[:-2] + "%02x" % octet)


FAULTS = [("hp-lifecount", "203.0.113.61", life_count),
          ("hp-slowpanel", "203.0.113.62", slow_panel),
          ("hp-misordered", "203.0.113.63", misordered)]


def main(argv):
    if "--" not in argv:
        raise SystemExit(__doc__)
    command = argv[argv.index("--") + 1:]
    options = argv[:argv.index("--")]
    wanted = [name for name, _, _ in FAULTS]
    if options[:1] == ["--faults"] and len(options) == 2:
        wanted = options[1].split(",")
    elif options:
        raise SystemExit(__doc__)
    with open(os.path.join(RECORDINGS, "hp-lj500.snmprec")) as source:
        original = source.read().split("\n")
    with tempfile.TemporaryDirectory(prefix="zem-faulty-") as folder:
        printers = sorted(name[:-len(".snmprec")] for name in os.listdir(RECORDINGS)
                          if name.endswith(".snmprec"))
        for name, address, alter in (fault for fault in FAULTS if fault[0] in wanted):
            path = os.path.join(folder, name + ".snmprec")
            with open(path, "w") as out:
                out.write("\n".join(own_identity(alter(list(original)), address)))
            printers.append("%s@%s" % (path, address))
        return subprocess.call([sys.executable, os.path.join(HERE, "simsite.py"), "run",
                                "--printers", ",".join(printers), "--"] + command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
