#!/usr/bin/python3
"""Scan benchmark: zemengine -Discovery over a /24 holding N simulated printers, the rest silent.

Runs inside a network namespace made by tests/peers/simsite.py (needs root). Reports zemengine's wall and
CPU time and peak memory beside the bound that silent addresses set (silent addresses / 25 threads x the
per-address time-out), then reads the same site with net-snmp's command-line tools at 25-way parallelism:
snmpget of sysObjectID on every address with the same per-address time-out, and snmpbulkwalk of mib-2 on
each printer.

    sudo /usr/bin/python3 tests/bench/scan_subnet.py --engine build/bin/zemengine --printers 12
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import cipher_kat  # noqa: E402
import simsite  # noqa: E402

THREADS = 25
SUBNET = "192.168.1"  # where hp-lj500 was recorded; simsite keeps the whole /24 silent around it
PRODUCT = os.path.join("Korvane Inc", "Dalmoor", "2.0")


def printer_specs(count, workdir):
    """count recordings (copies, round robin) at SUBNET.10, .20, ... and further."""
    names = sorted(f[:-len(".snmprec")] for f in os.listdir(simsite.RECORDINGS) if f.endswith(".snmprec"))
    if not names:
        raise SystemExit("no recordings in %s" % simsite.RECORDINGS)
    hosts = [h for h in range(10, 255, 10)] + [h for h in range(5, 255, 10)]
    if count > len(hosts):
        raise SystemExit("at most %d printers" % len(hosts))
    specs, addresses = [], []
    for i in range(count):
        source = os.path.join(simsite.RECORDINGS, names[i % len(names)] + ".snmprec")
        copy = os.path.join(workdir, "p%02d-%s.snmprec" % (i, names[i % len(names)]))
        make_copy(source, copy, i // len(names))
        address = "%s.%d" % (SUBNET, hosts[i])
        specs.append("%s@%s" % (copy, address))
        addresses.append(address)
    return specs, addresses


def make_copy(source, copy, serial):
    """The recording with its interface MAC addresses changed in their last byte, so that each copy is a
    device of its own (the scan keeps one device per MAC address)."""
    with open(source, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    if serial:
        prefix = "1.3.6.1.2.1.2.2.1.6."
        for line in text.splitlines():
            if not line.startswith(prefix):
                continue
            _, kind, value = line.split("|", 2)
            if kind == "4x" and len(value) == 12:
                new = value[:10] + "%02X" % ((int(value[10:], 16) + serial) & 0xFF)
            elif kind == "4" and value.count(":") == 5 and value != "0:0:0:0:0:0":
                parts = value.split(":")
                parts[5] = "%x" % ((int(parts[5], 16) + serial) & 0xFF)
                new = ":".join(parts)
            else:
                continue
            text = text.replace("|" + value + "\n", "|" + new + "\n")
    with open(copy, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def write_config(folder, ping_timeout, ping_retries):
    text = ("<?xml version = '1.0' encoding = 'UTF-16'?>\r\n<Configuration>\r\n<Site>\r\n"
            "\t<SiteType>custom</SiteType>\r\n\t<SiteName>Benchmark</SiteName>\r\n\t<SiteId>0</SiteId>\r\n"
            "\t<Communities>public</Communities>\r\n\t<PingDevice>1</PingDevice>\r\n"
            "\t<PingTimeout>%d</PingTimeout>\r\n\t<PingRetries>%d</PingRetries>\r\n"
            "\t<ScanRanges>\r\n\t\t<ScanRange Type='Include' From='%s.0' To='%s.255' Subnet='255.255.255.0' />\r\n"
            "\t</ScanRanges>\r\n</Site>\r\n</Configuration>\r\n") % (ping_timeout, ping_retries, SUBNET, SUBNET)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "ZEMConfig.xml"), "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def run_measured(argv, env=None, capture=False):
    """(wall seconds, user+system seconds, peak KiB, return code, output) of one process tree."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    output = proc.stdout.read() if capture else b""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode, output


def run_parallel(argvs, env):
    """Runs every command, THREADS at a time: wall, summed CPU, largest peak, outputs."""
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(lambda a: run_measured(a, env, capture=True), argvs))
    wall = time.monotonic() - start
    return wall, sum(r[1] for r in results), max(r[2] for r in results), results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", required=True, help="path of the built zemengine")
    parser.add_argument("--printers", type=int, default=6)
    parser.add_argument("--ping-timeout", type=int, default=250, help="ms, the site's PingTimeout")
    parser.add_argument("--ping-retries", type=int, default=2, help="the site's PingRetries")
    args = parser.parse_args()
    engine = os.path.abspath(args.engine)

    work = tempfile.mkdtemp(prefix="zembench-")
    try:
        specs, printers = printer_specs(args.printers, work)
        for name in ("common", "home", "run"):
            os.makedirs(os.path.join(work, name), mode=0o700)
        with open(os.path.join(work, "ZEM.reg"), "w") as f:
            f.write("UseLocalConfig=dword:1\nLoggingLevel=dword:0\n")
        os.chmod(os.path.join(work, "ZEM.reg"), 0o600)
        write_config(os.path.join(work, "common", PRODUCT, "Config"), args.ping_timeout, args.ping_retries)
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "home"), "TMPDIR": os.path.join(work, "home"),
               "ZEM_COMMON_APPDATA": os.path.join(work, "common"),
               "ZEM_SETTINGS_FILE": os.path.join(work, "ZEM.reg"), "ZEM_RUN_DIR": os.path.join(work, "run"),
               "ZEM_SERVICE_BACKEND": "process"}

        addresses = ["%s.%d" % (SUBNET, h) for h in range(1, 255)]
        silent = len(addresses) - len(printers)
        per_address = args.ping_timeout * args.ping_retries / 1000.0
        bound = silent / THREADS * per_address

        try:
            site = simsite.SimSite(printers=",".join(specs))
            site.start()
        except simsite.SiteSkip as e:
            print("skipped: %s" % e)
            return 77
        try:
            wall, cpu, peak, rc, _ = run_measured(site.ns_argv([engine, "-Discovery"]), env)
            found = 0
            # Without a site key nothing is sent: the packed scan waits in the spool.
            spool = os.path.join(work, "common", PRODUCT, "Spool")
            for name in os.listdir(spool) if os.path.isdir(spool) else []:
                if name.endswith(".gzip"):
                    with open(os.path.join(spool, name), "rb") as f:
                        root = ET.fromstring(cipher_kat.decipher("upload", f.read()))
                    found += len(root.findall("./Site/Scan/Devices/Device"))

            tools = site.tool_env()
            timeout = "%g" % per_address
            probe = run_parallel([site.ns_argv(["/usr/bin/snmpget", "-v2c", "-c", "public", "-t", timeout, "-r",
                                                "0", "-On", a, "1.3.6.1.2.1.1.2.0"]) for a in addresses], tools)
            walks = run_parallel([site.ns_argv(["/usr/bin/snmpbulkwalk", "-v2c", "-c", "public", "-On", a,
                                                "1.3.6.1.2.1"]) for a in printers], tools)
            answered = sum(1 for r in probe[3] if r[3] == 0)
            values = sum(r[4].count(b"\n") for r in walks[3])
        finally:
            site.stop()

        print("site: %s.0/24, %d printers (%s), %d silent addresses; ping %d ms x %d" %
              (SUBNET, len(printers), ", ".join(os.path.basename(s.split("@")[0]) for s in specs[:3]) +
               (", ..." if len(specs) > 3 else ""), silent, args.ping_timeout, args.ping_retries))
        print("bound: %d silent / %d threads x %.3f s = %.2f s" % (silent, THREADS, per_address, bound))
        print("%-44s %8s %8s %10s" % ("", "wall s", "CPU s", "peak MiB"))
        print("%-44s %8.2f %8.2f %10.1f   exit %d, %d of %d printers in the document" %
              ("zemengine -Discovery", wall, cpu, peak / 1024.0, rc, found, len(printers)))
        print("%-44s %8.2f %8.2f %10.1f   %d answered" %
              ("snmpget sysObjectID x254, 25 parallel", probe[0], probe[1], probe[2] / 1024.0, answered))
        print("%-44s %8.2f %8.2f %10.1f   %d values" %
              ("snmpbulkwalk mib-2 x%d, 25 parallel" % len(printers), walks[0], walks[1], walks[2] / 1024.0,
               values))
        print("net-snmp total (probe + walks): %.2f s wall" % (probe[0] + walks[0]))
        return 0 if rc == 0 and found == len(printers) else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
