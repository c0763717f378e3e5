#!/usr/bin/python3
"""The product's Debian package and its two services under the real systemd, in a container.

  systemd_package_test.py BUILD_DIR

Packs the build (cpack -G DEB), boots a Debian root under systemd-nspawn (tests/integration/systemd_container.py)
and checks, one line each: the install (services enabled, running, logging, their start lines naming the installed
version); the services' confinement (systemd-analyze security) and that the confined engine still pings and scans
an SNMP agent on the container's loopback (Debian's snmpd, dressed as a printer) and delivers to the test
management server; an administrator's editor saving the settings in place again and again while both services write
them, which loses nothing; stop and start through systemctl and through the programs' own commands; what the
confined services do besides (logs an ordinary account reads, the endpoint override file, the Canon plug-in's debug
log, the "Logged in user" proxy from a 0700 home through tinyproxy, a changed LogPath with each kind of restart); a
reboot; an upgrade to a newer build; an upgrade that fails in dpkg (a Depends that cannot be met), by hand and
through the update helper; the updater's detached start of the helper with a good package; the package as Debian's
daemons behave (the engine killed with SIGSEGV starts again and scans, a disabled engine stays so through an
upgrade, a reinstall of the same version restarts both, a policy-rc.d that refuses keeps them stopped); an update
whose programs need a library the machine lacks, through the helper, refused before unpacking with the services on
the old programs, also after a reboot; remove and purge. The test servers are this machine's programs run in the
container's network. The test's own changes of the settings take the lock and rename a new file over the old, as
the operator's guide tells scripts to.

A failed run prints the last lines of the container's console and of its last boot's journal, and keeps them
with the programs' logs in /var/tmp/zem-systemd-failed-*. However the run ends (a failure, SIGTERM or SIGINT,
or SIGKILL from CTest's timeout), no process of the container or of its test servers is left.

Exits 77 (skipped) without root, without systemd-nspawn or debootstrap, or when the Debian archive cannot be
reached for a root that is not cached yet. Prints how long each stage took.
"""
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
SERVERS = os.path.join(os.path.dirname(HERE), "servers")
PYTHON = "/usr/bin/python3"

sys.path.insert(0, SERVERS)
from soap_server import end_served  # noqa: E402
from systemd_container import (Container, Guard, Unavailable, cgroups_of, chroot_run, kill_cgroups,  # noqa: E402
                               package_dependencies, prepare_base, run)

SERVICES = ("ZEMENGINE", "ZEMENGINEUpdater")
PROGRAMS = {"ZEMENGINE": "zemengine", "ZEMENGINEUpdater": "zemupdate"}
PROGRAM_DIR = "/usr/lib/zem"
SETTINGS = "/etc/korvane/dalmoor/2.0/ZEM.reg"
DATA = "/var/lib/Korvane Inc/Dalmoor/2.0"
LOGS = DATA + "/Logs"
RUN = "/run/korvane"
MANAGEMENT_PORT = 8443  # the container's own loopback: nothing else listens there
UPDATE_PORT = 8444
PRINTER_MAC = "02-5A-45-4D-00-01"
SITE_KEY = "SYSTEMD-TEST-SITE"
# Every wait is for a condition, so a run that passes never waits this long: ceilings for a machine at load 20.
WAIT = 300  # what takes seconds when the machine is idle
LONG_WAIT = 900  # scans, deliveries and updates
# A desktop database of another account, in its home: only the engine's right to read any file reaches it.
DESKTOP_DATABASE = "/home/desk/KR6/kr6.db"
DESKTOP_PRINTER = "KR6-DESK-0001"

SNMPD_CONF = """# A printer on the loopback: the printer MIB's serial number and life count, and an interface address.
agentAddress udp:127.0.0.1:161
rocommunity public 127.0.0.1
sysName zemtest
override .1.3.6.1.2.1.2.2.1.6.1 octet_str "%s"
override .1.3.6.1.2.1.43.5.1.1.17.1 octet_str "ZEMTEST0001"
override .1.3.6.1.2.1.43.10.2.1.4.1.1 counter 4242
""" % PRINTER_MAC.replace("-", ":").lower()

TEST_SETTINGS = [
    ("SiteKey", SITE_KEY),
    ("WebServiceURL", "https://127.0.0.1:%d/Services/ZEMWebService.asmx" % MANAGEMENT_PORT),
    ("UpdateServiceURL", "https://127.0.0.1:%d/Services/Update.asmx" % UPDATE_PORT),
    ("AcceptedServerDomains", "127.0.0.1"),
    ("ServerCAFile", "/etc/korvane/test-ca.pem"),
    ("UseLocalConfig", 0),
    ("KR6DatabasePath", DESKTOP_DATABASE),
    ("LoggingLevel", 1)]

SITE = ("<Configuration><Site><SiteId>77</SiteId><SiteName>systemd test</SiteName><SiteType>custom</SiteType>"
        "<Communities>public</Communities><SNMPDiscoveryTimeout>500</SNMPDiscoveryTimeout>"
        "<SNMPRequestTimeout>2000</SNMPRequestTimeout><SNMPRetries>1</SNMPRetries><PingDevice>1</PingDevice>"
        "<PingTimeout>500</PingTimeout><PingRetries>1</PingRetries><LastModified>1</LastModified>"
        "<ScanLocalDevices>true</ScanLocalDevices><ScanRanges>"
        "<ScanRange Type='Include' From='127.0.0.1' To='127.0.0.1' Subnet='255.0.0.0' /></ScanRanges></Site>"
        "</Configuration>")


class Report:
    def __init__(self):
        self.failed = []
        self.started = time.monotonic()
        self.stage_started = self.started

    def check(self, line, ok, detail=""):
        print("%s: %s%s" % ("ok" if ok else "FAIL", line, "" if ok or not detail else " -- %s" % (detail,)), flush=True)
        if not ok:
            self.failed.append(line)
        return ok

    def stage(self, name):
        now = time.monotonic()
        print("time: %s %.1f s" % (name, now - self.stage_started), flush=True)
        self.stage_started = now


def settings_text(values):
    lines = []
    for name, value in values:
        lines.append("%s=dword:%d\n" % (name, value) if isinstance(value, int) else "%s=sz:%s\n" % (name, value))
    return "".join(lines)


def settings_values(text):
    """{name in lower case: "type:value"} of a settings file's text; a later line of a name wins."""
    values = {}
    for line in text.splitlines():
        name, equals, value = line.partition("=")
        if equals and not line.lstrip().startswith("#"):
            values[name.strip().lower()] = value.strip()
    return values


def write_settings(path, values, remove=()):
    """Changes lines of the settings file as the operator's guide tells scripts to: under an exclusive flock
    on ZEM.reg.lock, the changed text in a new file renamed over the old one. `values` as settings_text
    takes them, replacing the lines of their names; the lines named in `remove` go."""
    names = set(name.lower() for name, _ in values) | set(name.lower() for name in remove)
    lock = os.open(path + ".lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open(path, encoding="utf-8") as f:
            kept = [line for line in f if line.split("=", 1)[0].strip().lower() not in names]
        new = path + ".new"
        fd = os.open(new, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.writelines(kept)
            f.write(settings_text(values))
            f.flush()
            os.fsync(f.fileno())
        os.rename(new, path)
    finally:
        os.close(lock)


def repack(deb, folder, version, extra_depends=None, programs=None):
    """The package as a build of another version would make it (its control file and maintainer scripts name
    that version), optionally with a Depends that cannot be met and with programs ({name: file}) replaced."""
    tree = tempfile.mkdtemp(dir=folder)
    run(["dpkg-deb", "-R", deb, tree])
    for name, path in (programs or {}).items():
        shutil.copyfile(path, os.path.join(tree, PROGRAM_DIR.lstrip("/"), name))
    control_path = os.path.join(tree, "DEBIAN", "control")
    with open(control_path, encoding="utf-8") as f:
        control = f.read()
    old = re.search(r"(?m)^Version: (.*)$", control).group(1)
    control = control.replace("Version: " + old, "Version: " + version)
    if extra_depends:
        control = re.sub(r"(?m)^(Depends: .*)$", r"\1, " + extra_depends, control)
    with open(control_path, "w", encoding="utf-8") as f:
        f.write(control)
    for script in ("preinst", "postinst", "prerm", "postrm"):
        path = os.path.join(tree, "DEBIAN", script)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(old, version))
    out = os.path.join(folder, "zem-site-agent_%s.deb" % version)
    run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "-b", tree, out])
    shutil.rmtree(tree)
    return out


def next_version(version, step):
    parts = version.split(".")
    parts[-1] = str(int(re.sub(r"\D.*$", "", parts[-1]) or 0) + step)
    return ".".join(parts)


class Site:
    """The container with the package's test set-up and the test servers in its network."""

    def __init__(self, container, work, report):
        self.c = container
        self.work = work
        self.report = report
        self.servers = []

    def show(self, unit):
        text = self.c.sh("systemctl show --property=ActiveState,SubState,MainPID,UnitFileState,LoadState %s"
                         % unit, check=False).stdout
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def running(self, unit):
        state = self.show(unit)
        return state.get("ActiveState") == "active" and state.get("SubState") == "running"

    def wait_for(self, predicate, limit, step=0.5):
        deadline = time.monotonic() + limit
        while True:
            if predicate():
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(step)

    def all_running(self, limit=None):
        return self.wait_for(lambda: all(self.running(s) for s in SERVICES), limit or WAIT)

    def all_stopped(self, limit=None):
        return self.wait_for(lambda: all(self.show(s).get("ActiveState") in ("inactive", "failed")
                                         for s in SERVICES) and not self.processes(), limit or WAIT)

    def main_processes(self):
        """{service: (its main process as "pid@start time", its program file)}; ("0", "") without one. The
        start time tells a new process from an old one that had the same pid; the program is read between two
        looks that find the same main process, so it is that process's (" (deleted)" when replaced since)."""
        look = ("m() { systemctl show --property=MainPID --value $u; }; "
                "t() { sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -d' ' -f20; }; "
                "for u in %s; do p=$(m); a=$(t $p); e=$(readlink /proc/$p/exe); b=$(t $p); "
                "echo \"$u $p $(m) ${a:--} ${b:--} $e\"; done" % " ".join(SERVICES))
        found = {}
        for _ in range(20):
            for line in self.c.sh(look, check=False).stdout.splitlines():
                words = line.split(" ", 5)
                if len(words) < 5 or words[0] not in SERVICES:
                    continue
                unit, pid, again, started, still = words[:5]
                if pid == "0" and again == "0":
                    found[unit] = ("0", "")
                elif pid == again and started == still != "-":
                    found[unit] = ("%s@%s" % (pid, started), words[5] if len(words) > 5 else "")
            if len(found) == len(SERVICES):
                return found
            time.sleep(0.5)  # a service between two main processes
        return dict(found, **{s: ("?", "") for s in SERVICES if s not in found})

    def programs_of(self):
        """What each service's main process runs: its program file (" (deleted)" when replaced since)."""
        return {s: program for s, (_, program) in self.main_processes().items()}

    def processes(self):
        return self.c.sh("pgrep -x 'zemengine|zemupdate' || true").stdout.split()

    def main_pids(self):
        """Each service's main process, told apart from a later one of the same pid."""
        return {s: process for s, (process, _) in self.main_processes().items()}

    def read(self, path):
        try:
            with open(self.c.root + path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    @staticmethod
    def read_host(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def exists(self, path):
        return os.path.lexists(self.c.root + path)

    def installed_version(self):
        return self.c.sh("dpkg-query --showformat='${Version} ${db:Status-Status}' --show zem-site-agent",
                         check=False).stdout.strip()

    def start_lines(self, version):
        """Both services' start lines in their event logs, naming the version."""
        engine = "ZEM (version %s)" % version in self.read(LOGS + "/ZEMENGINE_Event.log")
        updater = "Updater service (version %s)" % version in self.read(LOGS + "/ZEMENGINEUpdater_Event.log")
        return engine and updater

    def set_event(self, name):
        """Sets one of the programs' named events (a FIFO below /run/korvane)."""
        self.c.sh("printf x 1<>'%s/%s.event'" % (RUN, name))

    def start_servers(self):
        certs = os.path.join(self.work, "certs")
        for kind, port, extra in (("management", MANAGEMENT_PORT, ["--site", os.path.join(self.work, "site.xml")]),
                                  ("update", UPDATE_PORT, [])):
            store = os.path.join(self.work, kind + "-store")
            os.makedirs(store, exist_ok=True)
            server = self.c.in_network(
                [PYTHON, os.path.join(SERVERS, kind + "_server.py"), "serve", "--store", store, "--port", str(port),
                 "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key")] + extra,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=open(os.path.join(self.work, kind + "-server.log"), "ab"))
            line = server.stdout.readline().decode()
            self.servers.append(server)
            if not line.startswith("PORT "):
                raise RuntimeError("the test %s server did not start" % kind)

    def stop_servers(self):
        for server in self.servers:
            end_served(server)
        self.servers = []

    def uploads(self):
        found = []
        for path in sorted(glob.glob(os.path.join(self.work, "management-store", "*-upload.json"))):
            with open(path, encoding="utf-8") as f:
                meta = json.load(f)
            document = ""
            if meta.get("decoded"):
                with open(path.replace(".json", ".xml"), "rb") as f:
                    document = f.read().decode("utf-16", errors="replace")
            found.append((meta, document))
        return found

    def offer_update(self, package):
        """The update server's answer: the helper from the package and the package beside it."""
        helper = os.path.join(self.work, "zemhelper")
        tree = tempfile.mkdtemp(dir=self.work)
        run(["dpkg-deb", "-x", package, tree])
        shutil.copyfile(os.path.join(tree, PROGRAM_DIR.lstrip("/"), "zemhelper"), helper)
        shutil.rmtree(tree)
        answer = {"files": [{"name": "zemhelper", "file": helper, "exec": "true"},
                            {"name": "zemengine.deb", "file": package}]}
        with open(os.path.join(self.work, "update-store", "answer.json"), "w", encoding="utf-8") as f:
            json.dump(answer, f)

    def back_to(self, name):
        """The package of that name configured again, both services running."""
        done = self.c.sh("dpkg -i /root/debs/%s.deb && systemctl start ZEMENGINE ZEMENGINEUpdater" % name,
                         check=False)
        if not (done.returncode == 0 and self.all_running()):
            raise RuntimeError("could not go back to %s: %s" % (name, done.stdout[-600:] + done.stderr[-600:]))

    def helper_units(self):
        return self.c.sh("systemctl list-units --all --no-legend --plain 'ZEMENGINEUpdateHelper-*' || true",
                         check=False).stdout

    def helper_log(self):
        return self.read(LOGS + "/ZAVIVidive_Event.log") + self.read(LOGS + "/ZAVIVidive_Error.log")

    def update_through_helper(self, package, limit=LONG_WAIT):
        """Offers the package, asks the updater for a check at once, and waits until a helper has run and
        ended. Returns the helper's unit lines seen in the journal."""
        self.offer_update(package)
        events_before = len(self.read(LOGS + "/ZAVIVidive_Event.log"))
        self.c.sh("journalctl --rotate >/dev/null 2>&1; true", check=False)
        since = self.c.sh("date +%s").stdout.strip()
        self.set_event("Global.ZEMENGINEUpdatesAvailableEvent")
        started = self.wait_for(lambda: "ZEMENGINEUpdateHelper-" in self.c.sh(
            "journalctl --no-pager -o cat --since=@%s _PID=1" % since, check=False).stdout, WAIT)
        if not started:
            return False, ""
        done = self.wait_for(lambda: not self.helper_units().strip() and "Update process completed." in
                             self.read(LOGS + "/ZAVIVidive_Event.log")[events_before:], limit, step=1)
        journal = self.c.sh("journalctl --no-pager -o cat --since=@%s _PID=1 | grep ZEMENGINEUpdateHelper- || true"
                            % since, check=False).stdout
        return done, journal


def prepare(report, build, work):
    out = os.path.join(work, "out")
    run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")], timeout=900)
    packages = glob.glob(os.path.join(out, "zem-site-agent_*.deb"))
    assert len(packages) == 1, packages
    first = packages[0]
    version = run(["dpkg-deb", "--field", first, "Version"]).stdout.strip()
    debs = {"first": (first, version)}
    for key, step, extra in (("newer", 1, None), ("broken", 2, "zem-dependency-that-does-not-exist"),
                             ("broken-again", 3, "zem-dependency-that-does-not-exist"), ("good", 4, None)):
        v = next_version(version, step)
        debs[key] = (repack(first, work, v, extra), v)
    debs.update(daemon_packages(first, version, work))
    report.stage("packages")

    root = os.path.join(work, "root")
    prepare_base(["snmpd", "ca-certificates"] + package_dependencies(first),
                 lambda line: print("time: " + line, flush=True), root)
    report.stage("root")

    with open(os.path.join(root, "etc/snmp/snmpd.conf"), "w") as f:
        f.write(SNMPD_CONF)
    certs = os.path.join(work, "certs")
    os.makedirs(certs)
    run([PYTHON, os.path.join(SERVERS, "soap_server.py"), "make-ca", certs])
    os.makedirs(root + os.path.dirname(SETTINGS), mode=0o700)
    shutil.copyfile(os.path.join(certs, "ca.pem"), root + "/etc/korvane/test-ca.pem")
    os.chmod(root + "/etc/korvane/test-ca.pem", 0o644)
    # Update files are fetched with the machine's own trust store.
    shutil.copyfile(os.path.join(certs, "ca.pem"), root + "/usr/local/share/ca-certificates/zem-test-ca.crt")
    chroot_run(root, ["update-ca-certificates"])
    fd = os.open(root + SETTINGS, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(settings_text(TEST_SETTINGS))
    # A journal kept on disk: a failed run's boots can be read after the container is gone.
    os.makedirs(root + "/var/log/journal", exist_ok=True)
    os.makedirs(root + os.path.dirname(DESKTOP_DATABASE))
    database = sqlite3.connect(root + DESKTOP_DATABASE)
    database.executescript(
        "CREATE TABLE tblPrinters (PrinterId INTEGER PRIMARY KEY, CompanyId INTEGER, PrinterKey TEXT, "
        "AssetNumber TEXT, ConnectionType INTEGER, ColorDevice INTEGER, ManufacturerModel TEXT, Host TEXT, "
        "Port TEXT, Location TEXT, TotalBWCount INTEGER, TotalColorCount INTEGER);"
        "INSERT INTO tblPrinters VALUES (1, 1, '%s', NULL, 1, 0, 'Desk Jet', 'desk-pc', 'USB001', '', 40, 0);"
        % DESKTOP_PRINTER)
    database.close()
    for path, mode in ((DESKTOP_DATABASE, 0o600), (os.path.dirname(DESKTOP_DATABASE), 0o700), ("/home/desk", 0o700)):
        os.chown(root + path, 1000, 1000)
        os.chmod(root + path, mode)
    with open(os.path.join(work, "site.xml"), "w", encoding="utf-8") as f:
        f.write(SITE)
    os.makedirs(os.path.join(root, "root/debs"))
    for key, (path, _) in debs.items():
        shutil.copyfile(path, os.path.join(root, "root/debs", key + ".deb"))
    return root, debs


MISSING_LIBRARY = "libzemmissing1"


def daemon_packages(first, version, work):
    """"later": the next version; "missing-library": the one after, whose zemengine and zemupdate are programs
    linked to a shared library this machine does not have, and which depends on the package that would bring
    it (packaged nowhere the container can reach)."""
    source = os.path.join(work, "missing")
    os.makedirs(source)
    with open(os.path.join(source, "library.c"), "w") as f:
        f.write("int zem_missing(void) { return 0; }\n")
    with open(os.path.join(source, "program.c"), "w") as f:
        f.write("int zem_missing(void);\nint main(void) { return zem_missing(); }\n")
    run(["cc", "-shared", "-fPIC", "-Wl,-soname,libzemmissing.so.1", "-o", os.path.join(source, "libzemmissing.so.1"),
         os.path.join(source, "library.c")])
    program = os.path.join(source, "program")
    run(["cc", "-o", program, os.path.join(source, "program.c"), os.path.join(source, "libzemmissing.so.1")])
    later, missing = next_version(version, 5), next_version(version, 6)
    return {"later": (repack(first, work, later), later),
            "missing-library": (repack(first, work, missing, MISSING_LIBRARY,
                                       {"zemengine": program, "zemupdate": program}), missing)}


def security_scores(site):
    scores = {}
    for unit in SERVICES:
        text = site.c.sh("systemd-analyze security --no-pager %s.service 2>&1 | tail -1" % unit, check=False).stdout
        match = re.search(r"exposure level for \S+: ([0-9.]+) (\w+)", text)
        scores[unit] = (float(match.group(1)), match.group(2)) if match else (None, text.strip())
    return scores


DESK_USER = "desk"  # an ordinary account, uid 1000, its home 0700 (the desktop database's owner)
PROXY_PORT = 8445
PROGRAM_LOGPATH = "/srv/zem-logpath"


def engine_scan_now(site):
    """Asks the engine for a scan at once (its Scan Now event)."""
    site.set_event("Global.ZEMENGINEScanNowEvent")


def journal_since(site, unit, since):
    return site.c.sh("journalctl --no-pager -o cat -u %s.service --since=@%s" % (unit, since), check=False).stdout


def set_settings(site, values, remove=()):
    """Replaces (or removes) lines of the container's settings file, as a script should."""
    write_settings(site.c.root + SETTINGS, values, remove)


def logs_for_every_reader(report, site):
    """A log written by the confined engine (umask 077) is read by an ordinary account; the data folder's
    other folders stay private."""
    c = site.c
    c.sh("id %s >/dev/null 2>&1 || useradd -M -u 1000 -d /home/desk -s /bin/sh %s" % (DESK_USER, DESK_USER))
    modes = c.sh("stat -c %%a '%s' '%s/ZEMENGINE_Event.log' '%s/ZEMENGINEUpdater_Event.log'"
                 % (LOGS, LOGS, LOGS), check=False).stdout
    read = c.sh("runuser -u %s -- cat '%s/ZEMENGINE_Event.log'" % (DESK_USER, LOGS), check=False)
    report.check("logs: an ordinary account reads the confined engine's log (Logs folder 0755, logs 0644)",
                 read.returncode == 0 and "ZEM (version" in read.stdout and
                 modes.split() == ["755", "644", "644"], modes + read.stderr[-300:])
    private = c.sh("runuser -u %s -- ls '%s/Config'" % (DESK_USER, DATA), check=False)
    report.check("logs: the rest of the data folder stays private", private.returncode != 0, private.stdout)


def override_file(report, site):
    """ZEMENGINEURL.txt in the program folder (read-only to the services) replaces the endpoint."""
    url = "https://127.0.0.1:%d/Services/ZEMWebService.asmx?override=1" % MANAGEMENT_PORT
    path = site.c.root + PROGRAM_DIR + "/ZEMENGINEURL.txt"
    with open(path, "w") as f:
        f.write(url + "\r\n")
    os.chmod(path, 0o644)
    line = "Using the endpoint of ZEMENGINEURL.txt: " + url
    try:
        engine_scan_now(site)
        used = site.wait_for(lambda: line in site.read(LOGS + "/ZEMENGINE_Event.log"), WAIT, step=1)
    finally:
        os.unlink(path)
    report.check("override file: the confined engine calls the endpoint of ZEMENGINEURL.txt", used,
                 site.read(LOGS + "/ZEMENGINE_Event.log")[-600:])


def canon_debug_log(report, site):
    """krcanondebug.txt in the program folder: the plug-in's CanonPlugin.log appears in the Logs folder."""
    marker = site.c.root + PROGRAM_DIR + "/krcanondebug.txt"
    open(marker, "w").close()
    try:
        engine_scan_now(site)
        appeared = site.wait_for(lambda: site.exists(LOGS + "/CanonPlugin.log"), WAIT, step=1)
    finally:
        os.unlink(marker)
    mode = site.c.sh("stat -c %%a '%s/CanonPlugin.log'" % LOGS, check=False).stdout.strip()
    report.check("Canon debug log: CanonPlugin.log appears in the Logs folder, readable by all (%s)" % mode,
                 appeared and mode == "644" and not site.exists(PROGRAM_DIR + "/CanonPlugin.log"),
                 " ".join(os.listdir(site.c.root + LOGS)))


def logged_in_user_proxy(report, site):
    """"Logged in user": the updater takes the proxy from the account's environment.d in its 0700 home, as
    the engine does, and its update check goes through that proxy (tinyproxy in the container's network)."""
    c = site.c
    c.sh("id %s >/dev/null 2>&1 || useradd -M -u 1000 -d /home/desk -s /bin/sh %s" % (DESK_USER, DESK_USER))
    c.sh("install -d -o desk -g desk -m 0700 /home/desk/.config /home/desk/.config/environment.d && "
         "printf 'https_proxy=http://127.0.0.1:%d\\n' >/home/desk/.config/environment.d/50-proxy.conf && "
         "chown desk:desk /home/desk/.config/environment.d/50-proxy.conf && "
         "chmod 0600 /home/desk/.config/environment.d/50-proxy.conf" % PROXY_PORT)
    proxy_log = os.path.join(site.work, "tinyproxy.log")
    config = os.path.join(site.work, "tinyproxy.conf")
    with open(config, "w") as f:
        f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                % PROXY_PORT)
    proxy = c.in_network(["/usr/bin/tinyproxy", "-d", "-c", config], stdout=open(proxy_log, "ab"),
                         stderr=subprocess.STDOUT)
    login = run([PYTHON, os.path.join(os.path.dirname(HERE), "tools", "cipher_kat.py"), "encipher", "settings",
                 "/dev/stdin", "/dev/stdout"], input=DESK_USER).stdout
    try:
        set_settings(site, [("ProxyType", 3), ("ProxyLogin", login.replace("\n", "\\n"))])
        site.set_event("Global.ZEMENGINEUpdatesAvailableEvent")
        through = site.wait_for(lambda: "CONNECT 127.0.0.1:%d" % UPDATE_PORT in site.read_host(proxy_log), WAIT,
                                step=1)
        report.check("Logged in user: the confined updater reads the account's proxy in its 0700 home and "
                     "checks for updates through it", through,
                     site.read_host(proxy_log)[-400:] + site.read(LOGS + "/ZEMENGINEUpdater_Error.log")[-400:])
        engine_scan_now(site)
        engine = site.wait_for(lambda: "CONNECT 127.0.0.1:%d" % MANAGEMENT_PORT in site.read_host(proxy_log),
                               LONG_WAIT, step=1)
        report.check("Logged in user: the engine uses the same proxy", engine, site.read_host(proxy_log)[-400:])
    finally:
        set_settings(site, [], remove=("ProxyType", "ProxyLogin"))
        proxy.terminate()
        proxy.wait()


START_LINES = {"ZEMENGINE": "ZEM (version", "ZEMENGINEUpdater": "Updater service (version"}


def logpath_fallback(report, site, kind, restart):
    """After `restart`, both services start under units written before LogPath changed, which do not let them
    write the new folder: their lines go on in the default Logs folder, and its error log and the journal name
    the new folder and why."""
    c = site.c
    notice = ("Logs folder %s/ cannot be written (Read-only file system): the logs are in %s/ instead."
              % (PROGRAM_LOGPATH, LOGS))
    counts = lambda unit: (site.read(LOGS + "/%s_Error.log" % unit).count(notice),
                           site.read(LOGS + "/%s_Event.log" % unit).count(START_LINES[unit]))
    before = {unit: counts(unit) for unit in SERVICES}
    since = c.sh("date +%s").stdout.strip()
    restart()
    site.all_running()
    for unit in SERVICES:
        def arrived():
            grown = all(now > then for now, then in zip(counts(unit), before[unit]))
            return grown and notice in journal_since(site, unit, since)
        report.check("LogPath, %s: %s logs in the default Logs folder, where its error log and the journal name "
                     "the new folder and why" % (kind, unit), site.wait_for(arrived, WAIT),
                     (before[unit], counts(unit), site.read(LOGS + "/%s_Error.log" % unit)[-300:],
                      journal_since(site, unit, since)[-300:]))


def logpath_restarts(report, site):
    """LogPath changed: a plain systemctl restart and a reboot keep the units as they were, and each service
    logs in the default folder, saying why; each of the product's own restarts (-Restart, -Stop and -Start)
    brings the unit up to date first, and the log lines arrive in the new folder."""
    c = site.c
    set_settings(site, [("LogPath", PROGRAM_LOGPATH)])
    logpath_fallback(report, site, "systemctl restart",
                     lambda: c.sh("systemctl restart ZEMENGINE ZEMENGINEUpdater"))

    def reboot():
        site.stop_servers()
        c.reboot()
        site.start_servers()

    logpath_fallback(report, site, "reboot", reboot)
    restarted = c.sh("%s/zemengine -Restart" % PROGRAM_DIR, check=False).returncode
    report.check("LogPath, zemengine -Restart: its lines arrive in the new folder", restarted == 0 and site.wait_for(
        lambda: "ZEM (version" in site.read(PROGRAM_LOGPATH + "/ZEMENGINE_Event.log"), WAIT),
        site.read(PROGRAM_LOGPATH + "/ZEMENGINE_Error.log")[-300:])
    c.sh("%s/zemupdate -Stop" % PROGRAM_DIR, check=False)
    site.wait_for(lambda: site.show("ZEMENGINEUpdater").get("ActiveState") == "inactive", WAIT)
    started = c.sh("%s/zemupdate -Start" % PROGRAM_DIR, check=False).returncode
    report.check("LogPath, zemupdate -Stop and -Start: its lines arrive in the new folder", started == 0 and
                 site.wait_for(lambda: "Updater service (version" in
                               site.read(PROGRAM_LOGPATH + "/ZEMENGINEUpdater_Event.log"), WAIT),
                 site.read(PROGRAM_LOGPATH + "/ZEMENGINEUpdater_Error.log")[-300:])
    set_settings(site, [], remove=("LogPath",))
    for unit in SERVICES:
        c.sh("%s/%s -Restart" % (PROGRAM_DIR, PROGRAMS[unit]), check=False)
    site.all_running()


HAND_VALUE = "EditedByHand"  # a value of the editor's own, which no program reads
SERVICE_VALUES = ("LastScanDate", "SiteId", "AutomaticUpdates", "Version")


def editor_saves_in_place(report, site, seconds=30):
    """An administrator's editor that saves the settings in place (it empties the file, then writes it, with a
    pause between, as nano or a script's open(path, "w") does), again and again while both services write the
    file: the engine its LastScanDate after each scan (Scan Now every second), the updater the defaults of
    values it finds missing when it starts (restarted every few seconds). Each save sets a value of the
    editor's own to the save's number. Nothing is lost: at every save the file holds the value of the save
    before, the test's values and the services' own; afterwards it holds the last save's value, and the
    engine's next scan of another second writes its date beside it."""
    path = site.c.root + SETTINGS
    own = [name.lower() for name in SERVICE_VALUES]
    expected = settings_values(settings_text(TEST_SETTINGS))
    ready = site.wait_for(lambda: all(name in settings_values(site.read(SETTINGS)) for name in own), WAIT, step=1)
    if not report.check("editor saving in place: the services wrote their own values before it", ready,
                        sorted(settings_values(site.read(SETTINGS)))):
        return

    def missed(values, saved):
        lost = [name for name in own if name not in values]
        lost += [name for name, value in expected.items() if values.get(name) != value]
        if saved and values.get(HAND_VALUE.lower()) != "dword:%d" % saved:
            lost.append("%s (%s, not %d)" % (HAND_VALUE, values.get(HAND_VALUE.lower()), saved))
        return lost

    stop = threading.Event()

    def stir():
        turn = 0
        while not stop.is_set():
            engine_scan_now(site)
            if turn % 5 == 4:  # apart enough for systemd's start rate limit
                site.c.sh("systemctl restart ZEMENGINEUpdater", check=False)
            turn += 1
            stop.wait(1)

    stirrer = threading.Thread(target=stir, daemon=True)
    stirrer.start()
    saves = 0
    lost = []
    try:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            gone = missed(settings_values(text), saves)
            if gone:
                lost.append("save %d: %s" % (saves + 1, ", ".join(gone)))
            saves += 1
            kept = [line for line in text.splitlines(True) if line.split("=", 1)[0].strip() != HAND_VALUE]
            with open(path, "w", encoding="utf-8") as f:  # emptied here, written when closed
                time.sleep(0.1)
                f.write("".join(kept) + settings_text([(HAND_VALUE, saves)]))
            time.sleep(0.05)
    finally:
        stop.set()
        stirrer.join()
    site.all_running()
    report.check("editor saving in place: %d saves in %d s beside scans and updater restarts, none met a value "
                 "lost" % (saves, seconds), not lost, lost[:5])
    final = settings_values(site.read(SETTINGS))
    after = missed(final, saves)
    report.check("editor saving in place: afterwards the file holds the last save's value, the test's values "
                 "and the services' own", not after, (after, sorted(final)))
    if after:
        set_settings(site, TEST_SETTINGS)  # the next steps need them: a failure here must not hide theirs

    # The engine's next write meets a file that was saved in place last. A scan within the same second writes
    # the same date, which leaves the file as it is: Scan Now until the date is another.
    last_date = lambda: settings_values(site.read(SETTINGS)).get("lastscandate")
    deadline = time.monotonic() + LONG_WAIT
    while time.monotonic() < deadline:
        engine_scan_now(site)
        if site.wait_for(lambda: last_date() not in (None, final.get("lastscandate")), 15, step=1):
            break
    now = settings_values(site.read(SETTINGS))
    report.check("editor saving in place: the engine's next scan wrote its date beside the editor's last value",
                 now.get("lastscandate") not in (None, final.get("lastscandate")) and
                 now.get(HAND_VALUE.lower()) == "dword:%d" % saves,
                 (final.get("lastscandate"), now.get("lastscandate"), now.get(HAND_VALUE.lower()),
                  site.read(LOGS + "/ZEMENGINE_Error.log")[-600:]))
    set_settings(site, [], remove=(HAND_VALUE,))


def behaviours_under_confinement(report, site):
    """What the services do besides scanning and delivery, each under the units' confinement."""
    logs_for_every_reader(report, site)
    override_file(report, site)
    canon_debug_log(report, site)
    logged_in_user_proxy(report, site)
    logpath_restarts(report, site)


def scenario(report, site, debs):
    c = site.c
    version = debs["first"][1]

    # Install.
    c.sh("apt-get install -y -q --no-install-recommends /root/debs/first.deb", timeout=600)
    enabled = all(site.show(s).get("UnitFileState") == "enabled" for s in SERVICES)
    report.check("install: both services enabled", enabled)
    status = c.sh("systemctl status --no-pager ZEMENGINE ZEMENGINEUpdater", check=False).stdout
    report.check("install: both services active (running)",
                 site.all_running() and status.count("active (running)") == 2, status[-600:])
    report.check("install: both services log", site.wait_for(lambda: all(
        site.read(LOGS + "/%s_Event.log" % s) for s in SERVICES), WAIT), " ".join(os.listdir(c.root + LOGS)))
    report.check("install: the start lines name the installed version %s" % version,
                 site.wait_for(lambda: site.start_lines(version), WAIT),
                 re.findall(r"(?:ZEM|Updater service) \(version [^)]*\)",
                            site.read(LOGS + "/ZEMENGINE_Event.log") +
                            site.read(LOGS + "/ZEMENGINEUpdater_Event.log"))[:2])
    report.stage("install")

    # Confinement, and the confined engine's job: ping, scan, delivery.
    scores = security_scores(site)
    for unit, (score, level) in scores.items():
        report.check("confined: %s rated %s %s by systemd-analyze security" % (unit, score, level),
                     level in ("SAFE", "OK"), level)
    delivered = site.wait_for(lambda: any(meta.get("answer", "").lower() == "true" and PRINTER_MAC in document
                                          for meta, document in site.uploads()), LONG_WAIT, step=2)
    engine_log = site.read(LOGS + "/ZEMENGINE_Event.log") + site.read(LOGS + "/ZEMENGINE_Error.log")
    # The site asks for a ping first: no reply (the container's ping_group_range leaves raw ICMP, which needs
    # CAP_NET_RAW) and the address would not have been scanned.
    report.check("confined engine: pinged and scanned the SNMP agent on the loopback, delivered it to the "
                 "management server", delivered, engine_log[-1500:])
    report.check("confined engine: read another account's desktop database in its home, delivered its printer",
                 any(DESKTOP_PRINTER in document for _, document in site.uploads()), engine_log[-800:])
    denied = [line for s in SERVICES for line in site.read(LOGS + "/%s_Error.log" % s).splitlines()
              if re.search(r"Read-only file system|Permission denied|Operation not permitted|Failed to open map", line)]
    report.check("confined: neither service was refused anything it does", not denied, denied[:3])
    report.stage("confined engine")

    editor_saves_in_place(report, site)
    report.stage("editor saving in place")

    # Stop and start through systemctl, then through the programs' own commands.
    c.sh("systemctl stop ZEMENGINE ZEMENGINEUpdater")
    report.check("systemctl stop: both services stopped, no processes left", site.all_stopped(), site.processes())
    c.sh("systemctl start ZEMENGINE ZEMENGINEUpdater")
    report.check("systemctl start: both services running", site.all_running())
    for unit in SERVICES:
        c.sh("%s/%s -Stop" % (PROGRAM_DIR, PROGRAMS[unit]), check=False)
    report.check("-Stop: both services stopped", site.all_stopped(), site.processes())
    started = [c.sh("%s/%s -Start" % (PROGRAM_DIR, PROGRAMS[u]), check=False).returncode for u in SERVICES]
    report.check("-Start: both services running", started == [0, 0] and site.all_running(), started)
    report.stage("stop and start")

    # A LogPath folder: -Restart makes it writable for the confined services, which log there.
    set_settings(site, [("LogPath", "/srv/zem logs")])
    restarted = [c.sh("%s/%s -Restart" % (PROGRAM_DIR, PROGRAMS[u]), check=False).returncode for u in SERVICES]
    moved = site.wait_for(lambda: all(site.read("/srv/zem logs/%s_Event.log" % s) for s in SERVICES), WAIT)
    report.check("LogPath: after -Restart both confined services log in its folder", restarted == [0, 0] and moved,
                 (restarted, site.read("/srv/zem logs/ZEMENGINE_Error.log")[-300:]))
    set_settings(site, [], remove=("LogPath",))
    for unit in SERVICES:
        c.sh("%s/%s -Restart" % (PROGRAM_DIR, PROGRAMS[unit]), check=False)
    site.all_running()
    report.stage("LogPath")

    behaviours_under_confinement(report, site)
    report.stage("behaviours under confinement")

    # A reboot of the container.
    site.stop_servers()
    before = site.main_pids()
    c.reboot()
    site.start_servers()
    report.check("reboot: both services running again", site.all_running() and site.main_pids() != before)
    report.stage("reboot")

    # An upgrade to a newer build.
    newer = debs["newer"][1]
    before = site.main_pids()
    upgraded = c.sh("dpkg -i /root/debs/newer.deb", check=False)
    report.check("upgrade to %s: installed" % newer, upgraded.returncode == 0 and
                 site.installed_version() == newer + " installed", upgraded.stdout[-600:] + upgraded.stderr[-600:])
    report.check("upgrade: both services stopped and started again", site.all_running() and
                 all(site.main_pids()[s] != before[s] for s in SERVICES), (before, site.main_pids()))
    report.check("upgrade: the start lines name %s" % newer, site.wait_for(lambda: site.start_lines(newer), WAIT))
    report.stage("upgrade")

    # An upgrade that fails in dpkg: a Depends that cannot be met.
    failed = c.sh("dpkg -i /root/debs/broken.deb", check=False)
    report.check("failed upgrade (dpkg -i, Depends not met): dpkg reports the failure", failed.returncode != 0,
                 failed.stdout[-400:])
    report.check("failed upgrade (dpkg -i): both services running again", site.all_running(),
                 {s: site.show(s).get("ActiveState") for s in SERVICES})
    # The next steps start from a configured package with both services running: a failure above must not
    # hide theirs.
    site.back_to("newer")
    report.stage("failed upgrade")

    # The same failure through the update helper, started by the updater in a unit of its own.
    ran, journal = site.update_through_helper(debs["broken-again"][0])
    report.check("failed update through the helper: the updater started the helper through systemd-run",
                 ran and "ZEMENGINEUpdateHelper-" in journal, journal[-400:] or site.helper_log()[-400:])
    report.check("failed update through the helper: the failure is logged (1603) and reported",
                 "1603" in site.helper_log() and
                 bool(glob.glob(os.path.join(site.work, "update-store", "*-ReportUpdateFailure.json"))),
                 site.helper_log()[-600:])
    report.check("failed update through the helper: both services running again", site.all_running(),
                 {s: site.show(s).get("ActiveState") for s in SERVICES})
    site.back_to("newer")
    report.stage("failed update through the helper")

    # A good package through the helper: it outlives the updater's stop and installs the package.
    path, good = debs["good"]
    before = site.main_pids()
    stops = site.read(LOGS + "/ZEMENGINEUpdater_Event.log").count("Updater service shutting down.")
    ran, journal = site.update_through_helper(path)
    report.check("update through the helper: started in a unit of its own (systemd-run)",
                 ran and "ZEMENGINEUpdateHelper-" in journal, journal[-400:] or site.helper_log()[-400:])
    stopped = site.read(LOGS + "/ZEMENGINEUpdater_Event.log").count("Updater service shutting down.") > stops
    report.check("update through the helper: it stopped the updater and went on to install %s" % good,
                 stopped and site.installed_version() == good + " installed",
                 "%s, updater stopped: %s; %s" % (site.installed_version(), stopped, site.helper_log()[-600:]))
    report.check("update through the helper: both services running again, restarted", site.all_running() and
                 all(site.main_pids()[s] != before[s] for s in SERVICES), (before, site.main_pids()))
    report.stage("update through the helper")

    daemon_scenarios(report, site, debs)

    # Remove: the services go, settings and data stay; purge: those go as well.
    removed = c.sh("dpkg -r zem-site-agent", check=False)
    gone = [p for p in ("/etc/systemd/system/ZEMENGINE.service", "/etc/systemd/system/ZEMENGINEUpdater.service",
                        "/etc/systemd/system/ZEMENGINE.service.d", "/etc/systemd/system/ZEMENGINEUpdater.service.d",
                        PROGRAM_DIR + "/zemengine", PROGRAM_DIR + "/zemupdate") if site.exists(p)]
    report.check("remove: units and programs gone", removed.returncode == 0 and not gone,
                 str(gone) + removed.stderr[-300:])
    report.check("remove: no processes, systemd knows no unit", not site.processes() and
                 all(site.show(s).get("LoadState") == "not-found" for s in SERVICES),
                 (site.processes(), [site.show(s).get("LoadState") for s in SERVICES]))
    report.check("remove: settings and data kept", site.exists(SETTINGS) and site.exists(DATA + "/Config"))
    purged = c.sh("dpkg --purge zem-site-agent", check=False)
    left = [p for p in (SETTINGS, DATA, LOGS) if site.exists(p)]
    report.check("purge: settings, data and logs gone", purged.returncode == 0 and not left,
                 str(left) + purged.stderr[-300:])
    report.stage("remove and purge")
    return scores


def crash_restarts_the_engine(report, site):
    """SIGSEGV of the engine: systemd starts it again after its pause, and it scans."""
    before = site.main_pids()["ZEMENGINE"]
    # The test's own starts count against the rate limit; a site's do not come this thick.
    site.c.sh("systemctl reset-failed ZEMENGINE")
    killed = time.time()
    # systemd signals the main process it knows, not a pid the test read before.
    site.c.sh("systemctl kill --kill-who=main --signal=SEGV ZEMENGINE")
    back = site.wait_for(lambda: site.running("ZEMENGINE") and site.main_pids()["ZEMENGINE"] not in
                         (before, "0", "?"), WAIT)
    report.check("SIGSEGV of the engine: systemd started it again (a new process, active)", back,
                 site.c.sh("systemctl status --no-pager ZEMENGINE; systemctl cat ZEMENGINE", check=False).stdout)
    site.set_event("Global.ZEMENGINEScanNowEvent")

    def delivered_since():
        # The server numbers its files afresh after each reboot: new ones are told by their time.
        for path in glob.glob(os.path.join(site.work, "management-store", "*-upload.xml")):
            if os.path.getmtime(path) >= killed:
                with open(path, "rb") as f:
                    if PRINTER_MAC in f.read().decode("utf-16", errors="replace"):
                        return True
        return False
    scanned = site.wait_for(delivered_since, LONG_WAIT, step=2)
    report.check("SIGSEGV of the engine: the restarted engine scanned and delivered again", scanned,
                 site.read(LOGS + "/ZEMENGINE_Error.log")[-600:])
    report.stage("crash")


def disabled_service_across_upgrade(report, site, debs):
    """An engine the administrator disabled stays disabled and stopped through an upgrade; the updater, still
    enabled, is restarted."""
    c = site.c
    c.sh("systemctl disable --now ZEMENGINE")
    before = site.main_pids()
    upgraded = c.sh("dpkg -i /root/debs/later.deb", check=False)
    engine = site.show("ZEMENGINE")
    report.check("disabled engine across an upgrade: still disabled and stopped",
                 upgraded.returncode == 0 and engine.get("UnitFileState") == "disabled" and
                 engine.get("ActiveState") == "inactive", (engine, upgraded.stderr[-400:]))
    report.check("disabled engine across an upgrade: the enabled updater restarted",
                 site.running("ZEMENGINEUpdater") and site.main_pids()["ZEMENGINEUpdater"] !=
                 before["ZEMENGINEUpdater"])
    c.sh("systemctl enable --now ZEMENGINE")
    site.all_running()
    report.stage("disabled across an upgrade")


def reinstall_restarts(report, site, debs):
    """A reinstall of the same version, through apt and through dpkg, restarts both services on the new
    files."""
    for how in ("apt-get install -y -q --reinstall /root/debs/later.deb", "dpkg -i /root/debs/later.deb"):
        before = site.main_pids()
        done = site.c.sh(how, check=False)
        programs = site.programs_of()
        report.check("reinstall of the same version (%s): both services restarted on the installed programs"
                     % how.split()[0], done.returncode == 0 and site.all_running() and
                     all(site.main_pids()[s] != before[s] for s in SERVICES) and
                     all(p == PROGRAM_DIR + "/" + PROGRAMS[s] for s, p in programs.items()),
                     (before, site.main_pids(), programs, done.stderr[-300:]))
    report.stage("reinstall")


def policy_refuses_start(report, site, debs):
    """A policy-rc.d that refuses (exit 101, as image builders set) keeps the package from starting the
    services."""
    c = site.c
    policy = c.root + "/usr/sbin/policy-rc.d"
    with open(policy, "w") as f:
        f.write("#!/bin/sh\nexit 101\n")
    os.chmod(policy, 0o755)
    try:
        c.sh("systemctl stop ZEMENGINE ZEMENGINEUpdater")
        done = c.sh("dpkg -i /root/debs/later.deb", check=False)
        states = {s: site.show(s).get("ActiveState") for s in SERVICES}
        report.check("policy-rc.d refusing: a reinstall left both services stopped",
                     done.returncode == 0 and all(state == "inactive" for state in states.values()),
                     (states, done.stderr[-300:]))
    finally:
        os.unlink(policy)
    c.sh("systemctl start ZEMENGINE ZEMENGINEUpdater")
    site.all_running()
    report.stage("policy-rc.d")


def missing_library_update(report, site, debs):
    """An update whose programs need a library this machine lacks, through the updater and the helper: apt
    refuses it before unpacking anything, the helper's log says why (the report gives only the code), both
    services run the old programs, also after a reboot."""
    c = site.c
    installed = site.installed_version()
    logs = [LOGS + "/ZAVIVidive_Event.log", LOGS + "/ZAVIVidive_Error.log"]
    before = [len(site.read(path)) for path in logs]
    ran, journal = site.update_through_helper(debs["missing-library"][0])
    log = "".join(site.read(path)[length:] for path, length in zip(logs, before))
    report.check("missing-library update through the helper: the helper ran", ran, journal[-300:] or log[-300:])
    report.check("missing-library update: refused before unpacking, the installed version configured",
                 site.installed_version() == installed and
                 c.sh("grep -c zem_missing %s/zemengine %s/zemupdate || true" % (PROGRAM_DIR, PROGRAM_DIR),
                      check=False).stdout.split() == ["%s/zemengine:0" % PROGRAM_DIR, "%s/zemupdate:0" % PROGRAM_DIR],
                 site.installed_version())
    report.check("missing-library update: apt's words in the helper's log", "The installer said:" in log and
                 MISSING_LIBRARY in log and "could not be started again" not in log, log[-800:])
    reports = sorted(glob.glob(os.path.join(site.work, "update-store", "*-ReportUpdateFailure.json")))
    desc = ""
    if reports:
        with open(reports[-1], encoding="utf-8") as f:
            desc = json.load(f).get("ErrorDesc", "")
    report.check("missing-library update: reported, the report's ErrorDesc empty", bool(reports) and desc == "",
                 desc or reports)
    programs = site.programs_of()
    report.check("missing-library update: both services run the installed programs", site.all_running() and
                 all(p == PROGRAM_DIR + "/" + PROGRAMS[s] for s, p in programs.items()), programs)
    site.stop_servers()
    c.reboot()
    site.start_servers()
    report.check("missing-library update, then a reboot: both services running", site.all_running(),
                 {s: site.show(s).get("ActiveState") for s in SERVICES})
    report.stage("missing-library update and reboot")


def daemon_scenarios(report, site, debs):
    """The package as Debian's daemons behave, and an update that cannot run: one booted container."""
    crash_restarts_the_engine(report, site)
    disabled_service_across_upgrade(report, site, debs)
    reinstall_restarts(report, site, debs)
    policy_refuses_start(report, site, debs)
    missing_library_update(report, site, debs)


class Stopped(BaseException):
    """A signal asked the test to end (CTest's timeout, Ctrl-C); the teardown still runs."""


def stop_on_signals(action):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, action)


def raise_stopped(number, _):
    raise Stopped("stopped by %s" % signal.Signals(number).name)


def tail(text, lines):
    return "\n".join(text.splitlines()[-lines:])


def keep_record(work, name):
    """Keeps what tells why a run failed in a folder of its own, the work folder's root copy left out: the
    console of the container's boots (nspawn.log), its journal of every boot (journal.txt, the boots apart by
    their "-- Boot" lines), the programs' logs, the settings file and the test servers' logs; prints the last
    lines of the console and of the last boot's journal, and the folder."""
    root = os.path.join(work, "root")
    kept = tempfile.mkdtemp(prefix="zem-systemd-failed-", dir="/var/tmp")
    for entry in os.listdir(work):
        if entry.endswith(".log"):
            shutil.copyfile(os.path.join(work, entry), os.path.join(kept, entry))
    for path in (LOGS, "/srv/zem logs", PROGRAM_LOGPATH, SETTINGS):
        if os.path.isdir(root + path):
            shutil.copytree(root + path, kept + "/container" + path, dirs_exist_ok=True)
        elif os.path.isfile(root + path):
            os.makedirs(kept + "/container" + os.path.dirname(path), exist_ok=True)
            shutil.copyfile(root + path, kept + "/container" + path)
    journal = ""
    if os.path.isdir(root + "/var/log/journal"):
        read = run(["journalctl", "--root=" + root, "--no-pager", "-o", "short-monotonic"], check=False)
        journal = read.stdout + read.stderr
    with open(os.path.join(kept, "journal.txt"), "w") as f:
        f.write(journal)
    console = re.sub(r"\x1b\[[0-9;]*m", "", Site.read_host(os.path.join(work, "nspawn.log")))
    console = "\n".join(line for line in console.splitlines() if line.strip())
    print("---- %s: the container's console, last lines\n%s" % (name, tail(console, 40)))
    last_boot = journal[journal.rfind("-- Boot "):] if "-- Boot " in journal else journal
    print("---- %s: the journal of its last boot, last lines\n%s" % (name, tail(last_boot, 80)))
    print("kept: %s" % kept, flush=True)
    return kept


def end_run(work, name, failed):
    """Kills whatever of the container and of the programs in its network is left, keeps the record of a
    failed run, and removes the work folder (ZEM_SYSTEMD_TEST_KEEP keeps it whole). Returns the pids that
    would not go."""
    left = kill_cgroups(cgroups_of(name) + cgroups_of(name + "-helpers"))
    keep_all = bool(os.environ.get("ZEM_SYSTEMD_TEST_KEEP"))
    if failed or left:
        try:
            keep_record(work, name)
        except Exception:  # then the whole work folder is the record
            traceback.print_exc()
            keep_all = True
    if keep_all:
        print("kept: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return left


def main(argv):
    if os.geteuid() != 0:
        print("skipped: needs root for systemd-nspawn")
        return 77
    for tool in ("systemd-nspawn", "debootstrap", "nsenter"):
        if shutil.which(tool) is None:
            print("skipped: %s is missing (install systemd-container and debootstrap without recommends)" % tool)
            return 77
    report = Report()
    work = tempfile.mkdtemp(prefix="zem-systemd-", dir="/var/tmp")
    name = "zemsysd-%d" % os.getpid()
    # Killed with SIGKILL (CTest's timeout), this process runs no teardown: the guard does it then.
    guard = Guard(lambda: end_run(work, name, True), os.path.join(work, "guard.log"))
    stop_on_signals(raise_stopped)
    container = None
    site = None
    failure = None
    try:
        try:
            root, debs = prepare(report, argv[1], work)
        except Unavailable as reason:
            print("skipped: %s" % reason)
            return 77
        container = Container(root, name, os.path.join(work, "nspawn.log"))
        container.boot()
        report.stage("boot")
        site = Site(container, work, report)
        site.start_servers()
        scenario(report, site, debs)
    except BaseException as error:  # a signal (Stopped) too: the teardown below, then a failure
        failure = error
        traceback.print_exc()
    finally:
        stop_on_signals(signal.SIG_IGN)  # a second signal must not cut the teardown short
        left = set()
        try:
            if site:
                site.stop_servers()
            if container:
                left = container.stop()  # a clean power-off first, which also writes out the journal
        except Exception:
            traceback.print_exc()
        left |= end_run(work, name, failure is not None or bool(report.failed))
        guard.dismiss()
    if left:
        print("FAIL: processes of the container left after its stop: %s" % sorted(left))
    print("time: total %.0f s" % (time.monotonic() - report.started))
    if failure is not None:
        print("the run ended early: %s" % (failure,))
        return 1
    if report.failed or left:
        print("%d check(s) failed" % len(report.failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
