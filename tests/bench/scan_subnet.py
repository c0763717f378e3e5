#!/usr/bin/python3
"""Scan benchmark: zemengine -Discovery over a /24 holding N simulated printers, the rest silent.

Runs inside a network namespace made by tests/peers/simsite.py (needs root). Every program is measured
alone by a small wrapper around exec (tests/bench/rusage_exec.cpp): wall and CPU time, peak memory and
context switches, with the simulator's CPU over the same stretch beside them. zemengine's wall time stands
beside the bound that silent addresses set (silent addresses / 25 threads x the per-address time-out). The
same site is then read as a technician's script would, 25 addresses at a time: snmpget of sysObjectID with
the same per-address time-out, and for an address that answered snmpbulkwalk of mib-2 right after.

    sudo /usr/bin/python3 tests/bench/scan_subnet.py --engine build/bin/zemengine --printers 12

Builds compare side by side in one run; each copy of zemengine sits in a build's bin folder, where it finds
its devices.dat and plug-ins:

    sudo /usr/bin/python3 tests/bench/scan_subnet.py --printers 48 --runs 5 \\
        --engine before=build/bin/zemengine-before --engine after=build/bin/zemengine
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


def measured(site, wrapper, argv, env, capture=False):
    """Runs argv in the site's namespace under the wrapper, which measures the program alone: a dict of
    wall, user, system, peak_kib, voluntary, involuntary, exit, plus its output when captured."""
    fd, report = tempfile.mkstemp(prefix="zembench-rusage-")
    os.close(fd)
    try:
        proc = subprocess.run(site.ns_argv([wrapper, report] + list(argv)), env=env,
                              stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        with open(report) as f:
            fields = dict(item.split("=", 1) for item in f.read().split())
    finally:
        os.unlink(report)
    result = {k: float(v) if k in ("wall", "user", "system") else int(v) for k, v in fields.items()}
    result["output"] = proc.stdout if capture else b""
    return result


def simulator_cpu(site):
    """CPU seconds so far of the simulator's processes (snmpsim's session, children included)."""
    leaders = [proc.pid for label, proc, _ in site.procs if label == "snmpsim"]
    ticks = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) in leaders:  # session id
            ticks += sum(int(v) for v in fields[11:15])  # utime, stime, cutime, cstime
    return ticks / os.sysconf("SC_CLK_TCK")


def technician(site, wrapper, env, address, timeout):
    """What a technician's script does for one address: ask for sysObjectID and walk mib-2 of a device
    that answered, right away."""
    runs = [measured(site, wrapper, ["/usr/bin/snmpget", "-v2c", "-c", "public", "-t", timeout, "-r", "0",
                                     "-On", address, "1.3.6.1.2.1.1.2.0"], env)]
    if runs[0]["exit"] == 0:
        runs.append(measured(site, wrapper, ["/usr/bin/snmpbulkwalk", "-v2c", "-c", "public", "-On", address,
                                              "1.3.6.1.2.1"], env, capture=True))
    return runs


def engine_run(site, wrapper, engine, work, args):
    """zemengine -Discovery in a fresh data folder: its figures and the printers in its scan document."""
    for name in ("common", "home", "run"):
        shutil.rmtree(os.path.join(work, name), ignore_errors=True)
        os.makedirs(os.path.join(work, name), mode=0o700)
    write_config(os.path.join(work, "common", PRODUCT, "Config"), args.ping_timeout, args.ping_retries)
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "home"), "TMPDIR": os.path.join(work, "home"),
           "ZEM_COMMON_APPDATA": os.path.join(work, "common"),
           "ZEM_SETTINGS_FILE": os.path.join(work, "ZEM.reg"), "ZEM_RUN_DIR": os.path.join(work, "run"),
           "ZEM_SERVICE_BACKEND": "process"}
    run = measured(site, wrapper, [engine, "-Discovery"], env)
    found = 0
    # Without a site key nothing is sent: the packed scan waits in the spool.
    spool = os.path.join(work, "common", PRODUCT, "Spool")
    for name in os.listdir(spool) if os.path.isdir(spool) else []:
        if name.endswith(".gzip"):
            with open(os.path.join(spool, name), "rb") as f:
                root = ET.fromstring(cipher_kat.decipher("upload", f.read()))
            found += len(root.findall("./Site/Scan/Devices/Device"))
    run["found"] = found
    return run


def row(label, wall, cpu, peak_kib, voluntary, involuntary, simulator, note):
    print("%-48s %7.2f %7.2f %8.1f %9.0f %9.0f %9.2f   %s" %
          (label, wall, cpu, peak_kib / 1024.0, voluntary, involuntary, simulator, note))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", required=True, action="append",
                        help="path of a built zemengine, or label=path; repeat to compare builds")
    parser.add_argument("--wrapper", help="the measuring wrapper (default: tests/rusage_exec of the engine's "
                        "build folder)")
    parser.add_argument("--printers", type=int, default=6)
    parser.add_argument("--runs", type=int, default=1, help="runs of each engine")
    parser.add_argument("--ping-timeout", type=int, default=250, help="ms, the site's PingTimeout")
    parser.add_argument("--ping-retries", type=int, default=2, help="the site's PingRetries")
    args = parser.parse_args()
    engines = []
    for item in args.engine:
        label, _, path = item.rpartition("=")
        engines.append((label or os.path.basename(path), os.path.abspath(path)))
    wrapper = os.path.abspath(args.wrapper or os.path.join(os.path.dirname(os.path.dirname(engines[0][1])),
                                                           "tests", "rusage_exec"))
    if not os.access(wrapper, os.X_OK):
        raise SystemExit("no measuring wrapper at %s (build the target rusage_exec)" % wrapper)

    work = tempfile.mkdtemp(prefix="zembench-")
    os.chmod(work, 0o700)
    try:
        specs, printers = printer_specs(args.printers, work)
        with open(os.path.join(work, "ZEM.reg"), "w") as f:
            f.write("UseLocalConfig=dword:1\nLoggingLevel=dword:0\n")
        os.chmod(os.path.join(work, "ZEM.reg"), 0o600)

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
            engine_runs = []
            for _ in range(args.runs):
                for label, engine in engines:
                    before = simulator_cpu(site)
                    run = engine_run(site, wrapper, engine, work, args)
                    run["simulator"] = simulator_cpu(site) - before
                    engine_runs.append((label, run))

            tools = site.tool_env()
            before = simulator_cpu(site)
            start = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
                scripted = list(pool.map(
                    lambda a: technician(site, wrapper, tools, a, "%g" % per_address), addresses))
            tools_wall = time.monotonic() - start
            tools_simulator = simulator_cpu(site) - before
        finally:
            site.stop()

        print("site: %s.0/24, %d printers (%s), %d silent addresses; ping %d ms x %d" %
              (SUBNET, len(printers), ", ".join(os.path.basename(s.split("@")[0]) for s in specs[:3]) +
               (", ..." if len(specs) > 3 else ""), silent, args.ping_timeout, args.ping_retries))
        print("bound: %d silent / %d threads x %.3f s = %.2f s" % (silent, THREADS, per_address, bound))
        print("programs measured alone; context switches voluntary and involuntary; simulator = snmpsim's CPU")
        print("%-48s %7s %7s %8s %9s %9s %9s" %
              ("", "wall s", "CPU s", "peak MiB", "vol csw", "invol csw", "sim CPU s"))
        ok = True
        for label, run in engine_runs:
            row("zemengine -Discovery (%s)" % label, run["wall"], run["user"] + run["system"], run["peak_kib"],
                run["voluntary"], run["involuntary"], run["simulator"],
                "exit %d, %d of %d printers in the document" % (run["exit"], run["found"], len(printers)))
            ok = ok and run["exit"] == 0 and run["found"] == len(printers)
        if args.runs > 1:
            for label, _ in engines:
                own = [run for name, run in engine_runs if name == label]
                mean = {k: sum(run[k] for run in own) / len(own)
                        for k in ("wall", "user", "system", "peak_kib", "voluntary", "involuntary", "simulator")}
                row("zemengine -Discovery (%s), mean" % label, mean["wall"], mean["user"] + mean["system"],
                    mean["peak_kib"], mean["voluntary"], mean["involuntary"], mean["simulator"],
                    "of %d runs" % len(own))
        runs = [r for per_address_runs in scripted for r in per_address_runs]
        answered = sum(1 for r in scripted if len(r) > 1)
        values = sum(r["output"].count(b"\n") for r in runs)
        row("net-snmp: get + walk of responders, %d parallel" % THREADS, tools_wall,
            sum(r["user"] + r["system"] for r in runs), max(r["peak_kib"] for r in runs),
            sum(r["voluntary"] for r in runs), sum(r["involuntary"] for r in runs), tools_simulator,
            "%d answered, %d values, %d processes" % (answered, values, len(runs)))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
