#!/usr/bin/python3
"""A simulated printer site inside a private network namespace.

Builds a fresh namespace with its own addresses, serves printer recordings
with snmpsim, optionally runs snmpd (SNMPv3 users, a v1-only agent), runs one
command inside the namespace and always tears everything down again.

    simsite.py run [--printers all|none|NAME[@ADDR],...] [--snmpd] [--snmpd-v1]
                   [--user NAME:AUTH:AUTHPASS[:PRIV:PRIVPASS]] -- COMMAND [ARGS...]
    simsite.py cleanup      (namespaces of runs that were killed with SIGKILL)

Exit codes: the command's own, 77 when the site cannot be built here (not
root, no `ip netns`, peer programs missing), 99 when the site failed to start.
"""

import argparse
import hashlib
import ipaddress
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP_CODE = 77
HARNESS_FAILED = 99

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
RECORDINGS = os.environ.get(
    "ZEM_SIM_RECORDINGS",
    os.path.join(REPO, "tests", "recordings"))

# The sites' folders: snmpsim runs as nobody, and every account reaches /tmp, while TMPDIR may be private.
WORK_BASE = "/tmp"

SINK_IF = "zemsim0"
SNMPD_ADDR = "192.0.2.10"
SNMPD_V1_ADDR = "192.0.2.11"
BLACKHOLE_NET = "198.51.100.0/24"
BLACKHOLE_ADDR = "198.51.100.7"
# Recordings without an address of their own get one from here.
SPARE_NET = "203.0.113.0/24"

SHARED_COMMUNITY = "public"
SNMPD_COMMUNITY = "zem-ro"
SNMPD_V1_COMMUNITY = "public"
SNMPD_ENGINE_TEXT = "zemsimd"
SNMPD_V1_ENGINE_TEXT = "zemsimd1"
# Further SNMPv3 agents (--snmpd-count): same users, engine IDs of their own.
SNMPD_EXTRA_ADDRS = ["192.0.2.%d" % n for n in range(12, 20)]

SNMPSIM = "/usr/bin/snmpsimd"
SNMPD = "/usr/sbin/snmpd"
SNMPGET = "/usr/bin/snmpget"
SNMPGETNEXT = "/usr/bin/snmpgetnext"

SYS_DESCR = "1.3.6.1.2.1.1.1.0"

# Codes of the scan engine's security settings, so tests need no table of their own.
LEVEL_CODES = {"noAuthNoPriv": 1, "authNoPriv": 2, "authPriv": 3}
AUTH_CODES = {"none": 1, "MD5": 2, "SHA": 3}
PRIV_CODES = {"none": 1, "DES": 2, "AES-128": 4, "AES-192": 20, "AES-256": 21}
PRIV_KEY_LENGTH = {"DES": 16, "AES-128": 16, "AES-192": 24, "AES-256": 32}
# Names snmpd's createUser and net-snmp's tools accept.
PRIV_NET_SNMP = {"DES": "DES", "AES-128": "AES", "AES-192": "AES-192", "AES-256": "AES-256"}
HASHES = {"MD5": hashlib.md5, "SHA": hashlib.sha1}

# snmpd refuses pass phrases shorter than this; such users are given as localized keys.
MIN_PASSPHRASE = 8


class SiteSkip(Exception):
    """The site cannot be built on this machine."""


class SiteError(Exception):
    """The site was built but a peer did not come up."""


# --- USM keys -----------------------------------------------------------------


def engine_id_from_text(text):
    """The engine ID snmpd builds from `engineID TEXT` (net-snmp enterprise, text format)."""
    return bytes.fromhex("80001f8804") + text.encode()


def password_to_key(auth, passphrase):
    """Master key: the hash of one megabyte of the repeated pass phrase."""
    data = passphrase.encode()
    if not data:
        raise ValueError("empty pass phrase")
    repeated = (data * (1048576 // len(data) + 1))[:1048576]
    return HASHES[auth](repeated).digest()


def localize_key(auth, master, engine_id):
    h = HASHES[auth]
    return h(master + engine_id + master).digest()


def localized_auth_key(auth, passphrase, engine_id):
    return localize_key(auth, password_to_key(auth, passphrase), engine_id)


def localized_priv_key(auth, priv, passphrase, engine_id):
    """Privacy key cut or extended to the cipher's length.

    Longer AES keys are extended by hashing the key so far (the plain AES-192/256
    variant, not the one that runs password-to-key again).
    """
    key = localized_auth_key(auth, passphrase, engine_id)
    need = PRIV_KEY_LENGTH[priv]
    while len(key) < need:
        key += HASHES[auth](key).digest()
    return key[:need]


# --- users ----------------------------------------------------------------------


def make_user(name, auth="none", auth_pass="", priv="none", priv_pass="", access="read"):
    """One USM user as written to the users file."""
    if auth not in AUTH_CODES:
        raise ValueError("unknown authentication protocol %r" % auth)
    if priv not in PRIV_CODES:
        raise ValueError("unknown privacy protocol %r" % priv)
    if auth == "none" and priv != "none":
        raise ValueError("user %s: privacy needs authentication" % name)
    if auth != "none" and not auth_pass:
        raise ValueError("user %s: authentication pass phrase missing" % name)
    if priv != "none" and not priv_pass:
        raise ValueError("user %s: privacy pass phrase missing" % name)
    level = "noAuthNoPriv" if auth == "none" else ("authNoPriv" if priv == "none" else "authPriv")
    return {
        "name": name,
        "level": level,
        "security_level": LEVEL_CODES[level],
        "auth": auth,
        "auth_protocol": AUTH_CODES[auth],
        "auth_passphrase": auth_pass if auth != "none" else "",
        "priv": priv,
        "privacy_protocol": PRIV_CODES[priv],
        "priv_passphrase": priv_pass if priv != "none" else "",
        "access": access,
    }


def default_users():
    users = [make_user("zem-noauth")]
    for auth in ("MD5", "SHA"):
        low = auth.lower()
        users.append(make_user("zem-%s" % low, auth, "auth-%s-pass" % low))
        for priv in ("DES", "AES-128", "AES-192", "AES-256"):
            tag = "%s-%s" % (low, priv.lower().replace("-", ""))
            users.append(make_user("zem-" + tag, auth, "auth-%s-pass" % tag, priv, "priv-%s-pass" % tag))
    # Shorter than snmpd accepts as pass phrases: served as localized keys.
    users.append(make_user("zem-short-md5", "MD5", "abcde", "DES", "fghij"))
    users.append(make_user("zem-short-sha", "SHA", "short", "AES-256", "tiny"))
    # Known to the agent but in no access group: requests get authorizationError.
    users.append(make_user("zem-noaccess", "SHA", "noaccess-pass", access="none"))
    return users


def parse_user_option(text):
    """NAME:AUTH:AUTHPASS[:PRIV:PRIVPASS] or NAME for a noAuthNoPriv user."""
    parts = text.split(":")
    if len(parts) not in (1, 3, 5):
        raise ValueError("user %r: expected NAME[:AUTH:AUTHPASS[:PRIV:PRIVPASS]]" % text)
    args = [parts[0]]
    if len(parts) >= 3:
        args += [parts[1].upper(), parts[2]]
    if len(parts) == 5:
        args += [parts[3].upper(), parts[4]]
    return make_user(*args)


def finish_user_keys(user, engine_id):
    """Adds the keys localized for one agent and how snmpd got them."""
    user = dict(user)
    user["auth_key"] = ""
    user["priv_key"] = ""
    if user["auth"] != "none":
        user["auth_key"] = localized_auth_key(user["auth"], user["auth_passphrase"], engine_id).hex()
    if user["priv"] != "none":
        user["priv_key"] = localized_priv_key(user["auth"], user["priv"], user["priv_passphrase"],
                                              engine_id).hex()
    short = any(0 < len(user[k]) < MIN_PASSPHRASE for k in ("auth_passphrase", "priv_passphrase"))
    user["created_with"] = "localized-key" if short else "passphrase"
    return user


def create_user_line(user):
    if user["auth"] == "none":
        return "createUser %s" % user["name"]
    if user["created_with"] == "localized-key":
        line = "createUser %s %s -l 0x%s" % (user["name"], user["auth"], user["auth_key"])
        if user["priv"] != "none":
            line += " %s -l 0x%s" % (PRIV_NET_SNMP[user["priv"]], user["priv_key"])
        return line
    line = "createUser %s %s %s" % (user["name"], user["auth"], user["auth_passphrase"])
    if user["priv"] != "none":
        line += " %s %s" % (PRIV_NET_SNMP[user["priv"]], user["priv_passphrase"])
    return line


# --- recordings -------------------------------------------------------------------


def recorded_address(path):
    """The first non-loopback ipAdEntAddr of a recording: where the device lived."""
    prefix = "1.3.6.1.2.1.4.20.1.1."
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(prefix):
                addr = line.split("|", 1)[0][len(prefix):]
                try:
                    ip = ipaddress.IPv4Address(addr)
                except ValueError:
                    continue
                if not ip.is_loopback and not ip.is_unspecified:
                    return str(ip)
    return None


def resolve_printers(spec):
    """[(name, path, address)] from 'all', 'none' or NAME[@ADDR]/PATH[@ADDR],..."""
    if spec in ("none", ""):
        return []
    if spec == "all":
        if not os.path.isdir(RECORDINGS):
            raise SiteError("no recordings folder %s" % RECORDINGS)
        items = sorted(f[:-len(".snmprec")] for f in os.listdir(RECORDINGS) if f.endswith(".snmprec"))
    else:
        items = [s.strip() for s in spec.split(",") if s.strip()]
    spare = ipaddress.IPv4Network(SPARE_NET).hosts()
    result, used = [], set()
    for item in items:
        ref, _, addr = item.partition("@")
        path = ref if ref.endswith(".snmprec") else os.path.join(RECORDINGS, ref + ".snmprec")
        if not os.path.isfile(path):
            raise SiteError("no recording %s" % path)
        name = os.path.basename(path)[:-len(".snmprec")]
        if not addr:
            addr = recorded_address(path)
        while not addr or addr in used:
            addr = str(next(spare))
        ipaddress.IPv4Address(addr)
        if name in (n for n, _, _ in result):
            raise SiteError("recording %s given twice" % name)
        used.add(addr)
        result.append((name, os.path.abspath(path), addr))
    return result


# --- the site ---------------------------------------------------------------------


def _log(msg):
    print("simsite: " + msg, file=sys.stderr, flush=True)


class SimSite:
    """One simulated site; use as a context manager or call start()/stop()."""

    _serial = 0

    def __init__(self, printers="all", snmpd=False, snmpd_v1=False, users=None,
                 ready_timeout=30.0, verbose=False, snmpd_count=1):
        self.printer_spec = printers
        self.want_snmpd = snmpd
        self.want_snmpd_v1 = snmpd_v1
        if snmpd_count < 1 or snmpd_count > len(SNMPD_EXTRA_ADDRS) + 1:
            raise ValueError("snmpd count must lie between 1 and %d" % (len(SNMPD_EXTRA_ADDRS) + 1))
        # (address, engine text) of each agent beyond the first
        self.snmpd_extra = [(SNMPD_EXTRA_ADDRS[i], "%s%d" % (SNMPD_ENGINE_TEXT, i + 2))
                            for i in range(snmpd_count - 1)] if snmpd else []
        self.extra_users = list(users or [])
        self.ready_timeout = ready_timeout
        self.verbose = verbose
        SimSite._serial += 1
        self.tag = "%d-%d" % (os.getpid(), SimSite._serial)
        self.netns = "zemtest-" + self.tag
        self.netns_made = False
        self.workdir = None
        self.procs = []  # (label, Popen, log path)
        self.printers = []
        self.users = []
        self.users_file = None

    # -- checks and commands

    @staticmethod
    def check_host():
        if os.geteuid() != 0:
            raise SiteSkip("network namespaces need root")
        if shutil.which("ip") is None:
            raise SiteSkip("`ip` (iproute2) is missing")
        for prog in (SNMPSIM, SNMPD, SNMPGET, SNMPGETNEXT):
            if not os.access(prog, os.X_OK):
                raise SiteSkip("%s is missing" % prog)
        probe = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
        if probe.returncode != 0:
            raise SiteSkip("`ip netns` is unavailable: %s" % probe.stderr.strip())

    def ns_argv(self, argv):
        return ["ip", "netns", "exec", self.netns] + list(argv)

    def _ip(self, *args):
        res = subprocess.run(["ip", "-n", self.netns] + list(args), capture_output=True, text=True)
        if res.returncode != 0:
            raise SiteError("ip %s: %s" % (" ".join(args), res.stderr.strip()))

    def tool_env(self):
        """Environment that keeps net-snmp tools off /etc/snmp and /var/lib/snmp."""
        env = dict(os.environ)
        env["SNMPCONFPATH"] = os.path.join(self.workdir, "client-conf")
        env["SNMP_PERSISTENT_DIR"] = os.path.join(self.workdir, "client-state")
        env["MIBS"] = ""
        return env

    # -- life cycle

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.check_host()
        try:
            self.printers = resolve_printers(self.printer_spec)
            self.workdir = tempfile.mkdtemp(prefix="zemsim-%s-" % self.tag, dir=WORK_BASE)
            os.chmod(self.workdir, 0o711)  # snmpsim runs as nobody and must reach its folders
            for d in ("client-conf", "client-state"):
                os.makedirs(os.path.join(self.workdir, d), mode=0o700)
            self._make_netns()
            if self.printers:
                self._start_snmpsim()
            if self.want_snmpd:
                self._start_snmpd()
            if self.want_snmpd_v1:
                self._start_snmpd_v1()
            self._write_users_file()
            self._wait_ready()
        except BaseException:
            self.stop()
            raise

    def _make_netns(self):
        res = subprocess.run(["ip", "netns", "add", self.netns], capture_output=True, text=True)
        if res.returncode != 0:
            raise SiteSkip("cannot create a network namespace: %s" % res.stderr.strip())
        self.netns_made = True
        self._ip("link", "set", "lo", "up")
        self._make_sink()
        addrs = [a for _, _, a in self.printers]
        if self.want_snmpd:
            addrs.append(SNMPD_ADDR)
            addrs += [a for a, _ in self.snmpd_extra]
        if self.want_snmpd_v1:
            addrs.append(SNMPD_V1_ADDR)
        for a in addrs:
            self._ip("addr", "add", a + "/32", "dev", SINK_IF)
        # Routed into the sink interface: packets there vanish, as on a LAN with
        # nobody at that address (no reply, no ICMP error).
        silent = {BLACKHOLE_NET}
        silent.update(str(ipaddress.IPv4Network(a + "/24", strict=False)) for a in addrs)
        for net in sorted(silent):
            self._ip("route", "add", net, "dev", SINK_IF)

    def _make_sink(self):
        """An interface that swallows what is routed to it, without ARP or ICMP errors.

        A dummy interface where the kernel has one, else an ifb (its transmit path
        drops everything), else a veth pair without ARP whose peer discards
        frames that are not addressed to it.
        """
        kinds = [["type", "dummy"], ["type", "ifb"], ["type", "veth", "peer", "name", SINK_IF + "p"]]
        errors = []
        for kind in kinds:
            res = subprocess.run(["ip", "-n", self.netns, "link", "add", SINK_IF] + kind,
                                 capture_output=True, text=True)
            if res.returncode == 0:
                break
            errors.append("%s: %s" % (kind[1], res.stderr.strip()))
        else:
            raise SiteSkip("cannot make a sink interface: %s" % "; ".join(errors))
        if kind[1] == "veth":
            self._ip("link", "set", SINK_IF + "p", "up")
            self._ip("link", "set", SINK_IF, "arp", "off")
        self._ip("link", "set", SINK_IF, "up")

    def _spawn(self, label, argv, env=None):
        logpath = os.path.join(self.workdir, label + ".log")
        log = open(logpath, "wb")
        try:
            proc = subprocess.Popen(self.ns_argv(argv), stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env=env, start_new_session=True)
        finally:
            log.close()
        self.procs.append((label, proc, logpath))
        if self.verbose:
            _log("%s started, pid %d" % (label, proc.pid))
        return proc

    def _start_snmpsim(self):
        data = os.path.join(self.workdir, "snmpsim-data")
        cache = os.path.join(self.workdir, "snmpsim-cache")
        os.makedirs(cache)
        # Transport IDs follow the order of the endpoints. Each printer answers its own
        # community (the file name) and the shared one, only at its own address.
        for idx, (name, path, _) in enumerate(self.printers):
            tid = "1.3.6.1.6.1.1.%d" % idx
            for community in (name, SHARED_COMMUNITY):
                folder = os.path.join(data, community)
                os.makedirs(folder, exist_ok=True)
                shutil.copyfile(path, os.path.join(folder, tid + ".snmprec"))
        for root, dirs, files in os.walk(data):
            os.chmod(root, 0o755)
            for f in files:
                os.chmod(os.path.join(root, f), 0o644)
        shutil.chown(cache, "nobody", "nogroup")
        argv = [SNMPSIM, "--v2c-arch", "--data-dir=" + data, "--cache-dir=" + cache,
                "--process-user=nobody", "--process-group=nogroup", "--logging-method=stderr"]
        argv += ["--agent-udpv4-endpoint=%s:161" % a for _, _, a in self.printers]
        env = dict(os.environ, HOME=self.workdir)
        self._spawn("snmpsim", argv, env)

    def _snmpd_env(self, state):
        env = dict(os.environ)
        env["SNMP_PERSISTENT_DIR"] = state
        env["SNMPCONFPATH"] = state
        env["MIBS"] = ""
        return env

    def _start_snmpd(self):
        self.users = self._snmpd_instance("snmpd", SNMPD_ADDR, SNMPD_ENGINE_TEXT)
        for addr, engine_text in self.snmpd_extra:
            self._snmpd_instance("snmpd-" + engine_text, addr, engine_text)

    def _snmpd_instance(self, label, address, engine_text):
        """Starts one SNMPv3 snmpd; returns its users with keys localized for its engine."""
        state = os.path.join(self.workdir, label + "-state")
        os.makedirs(state, mode=0o700)
        engine = engine_id_from_text(engine_text)
        users = [finish_user_keys(u, engine) for u in default_users() + self.extra_users]
        names = [u["name"] for u in users]
        if len(set(names)) != len(names):
            raise SiteError("user names must be unique")
        lines = [
            "agentaddress udp:%s:161" % address,
            "engineID %s" % engine_text,
            "dontLogTCPWrappersConnects yes",
            "sysDescr zem simulated agent",
            "view zemall included .1",
            "rocommunity %s default -V zemall" % SNMPD_COMMUNITY,
        ]
        for u in users:
            lines.append(create_user_line(u))
            if u["access"] == "read":
                lines.append("group zemread usm %s" % u["name"])
        # The empty prefix matches every context, so readers reach the printer contexts too.
        lines.append('access zemread "" usm noauth prefix zemall none none')
        for name, _, addr in self.printers:
            lines.append("proxy -Cn %s -v 2c -c %s -t 2 -r 1 %s:161 .1.3" % (name, name, addr))
        conf = os.path.join(self.workdir, label + ".conf")
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(conf, 0o600)
        self._spawn(label, [SNMPD, "-f", "-Lo", "-C", "-c", conf, "-I",
                            "-smux,mteTrigger,mteTriggerConf"], self._snmpd_env(state))
        return users

    def _start_snmpd_v1(self):
        state = os.path.join(self.workdir, "snmpd-v1-state")
        os.makedirs(state, mode=0o700)
        lines = [
            "agentaddress udp:%s:161" % SNMPD_V1_ADDR,
            "engineID %s" % SNMPD_V1_ENGINE_TEXT,
            "dontLogTCPWrappersConnects yes",
            "sysDescr zem simulated SNMPv1 agent",
            "[snmp] disableSNMPv2c yes",
            "[snmp] disableSNMPv3 yes",
            "rocommunity %s default" % SNMPD_V1_COMMUNITY,
        ]
        conf = os.path.join(self.workdir, "snmpd-v1.conf")
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self._spawn("snmpd-v1", [SNMPD, "-f", "-Lo", "-C", "-c", conf, "-I",
                                 "-smux,mteTrigger,mteTriggerConf"], self._snmpd_env(state))

    def _write_users_file(self):
        doc = {"printers": [{"name": n, "address": a, "community": n, "recording": p,
                             "shared_community": SHARED_COMMUNITY} for n, p, a in self.printers],
               "blackhole": {"address": BLACKHOLE_ADDR, "network": BLACKHOLE_NET}}
        if self.want_snmpd:
            doc["snmpd"] = {"address": SNMPD_ADDR, "port": 161, "community": SNMPD_COMMUNITY,
                            "engine_id": engine_id_from_text(SNMPD_ENGINE_TEXT).hex(),
                            "contexts": [""] + [n for n, _, _ in self.printers]}
            doc["users"] = self.users
            doc["snmpd_extra"] = [{"address": a, "port": 161, "engine_id": engine_id_from_text(t).hex()}
                                  for a, t in self.snmpd_extra]
        if self.want_snmpd_v1:
            doc["snmpd_v1"] = {"address": SNMPD_V1_ADDR, "port": 161,
                               "community": SNMPD_V1_COMMUNITY}
        self.users_file = os.path.join(self.workdir, "site.json")
        fd = os.open(self.users_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(doc, f, indent=1)

    # -- readiness

    def _answers(self, argv):
        res = subprocess.run(self.ns_argv(argv), capture_output=True, text=True, env=self.tool_env())
        return res.returncode == 0 and "Timeout" not in res.stderr

    def _probes(self):
        probes = []
        for name, _, addr in self.printers:
            probes.append(("printer %s at %s" % (name, addr),
                           [SNMPGETNEXT, "-v2c", "-c", name, "-t", "0.5", "-r", "0", addr, "1.3.6.1"]))
        if self.want_snmpd:
            probes.append(("snmpd at %s" % SNMPD_ADDR,
                           [SNMPGET, "-v2c", "-c", SNMPD_COMMUNITY, "-t", "0.5", "-r", "0",
                            SNMPD_ADDR, SYS_DESCR]))
            for addr, _ in self.snmpd_extra:
                probes.append(("snmpd at %s" % addr,
                               [SNMPGET, "-v2c", "-c", SNMPD_COMMUNITY, "-t", "0.5", "-r", "0",
                                addr, SYS_DESCR]))
        if self.want_snmpd_v1:
            probes.append(("SNMPv1 snmpd at %s" % SNMPD_V1_ADDR,
                           [SNMPGET, "-v1", "-c", SNMPD_V1_COMMUNITY, "-t", "0.5", "-r", "0",
                            SNMPD_V1_ADDR, SYS_DESCR]))
        return probes

    def _wait_ready(self):
        pending = self._probes()
        deadline = time.monotonic() + self.ready_timeout
        while pending:
            for label, proc, logpath in self.procs:
                if proc.poll() is not None:
                    raise SiteError("%s exited with %s during start:\n%s"
                                    % (label, proc.returncode, self._tail(logpath)))
            pending = [(label, argv) for label, argv in pending if not self._answers(argv)]
            if pending and time.monotonic() > deadline:
                logs = "\n".join("--- %s\n%s" % (l, self._tail(p)) for l, _, p in self.procs)
                raise SiteError("no answer from %s within %.0f s\n%s"
                                % (", ".join(l for l, _ in pending), self.ready_timeout, logs))
            if pending:
                time.sleep(0.2)

    @staticmethod
    def _tail(path, lines=15):
        try:
            with open(path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    # -- for tests

    def env(self):
        """Variables that tell a command inside the namespace where everything is."""
        env = self.tool_env()
        env["ZEM_SIM_NETNS"] = self.netns
        env["ZEM_SIM_PRINTERS"] = ",".join("%s=%s" % (n, a) for n, _, a in self.printers)
        env["ZEM_SIM_COMMUNITY"] = SHARED_COMMUNITY
        env["ZEM_SIM_BLACKHOLE"] = BLACKHOLE_ADDR
        env["ZEM_SIM_BLACKHOLE_NET"] = BLACKHOLE_NET
        env["ZEM_SIM_USERS"] = self.users_file
        for key in ("ZEM_SIM_SNMPD", "ZEM_SIM_SNMPD_COMMUNITY", "ZEM_SIM_SNMPD_V1", "ZEM_SIM_SNMPD_EXTRA"):
            env.pop(key, None)
        if self.want_snmpd:
            env["ZEM_SIM_SNMPD"] = SNMPD_ADDR
            env["ZEM_SIM_SNMPD_COMMUNITY"] = SNMPD_COMMUNITY
            if self.snmpd_extra:
                env["ZEM_SIM_SNMPD_EXTRA"] = ",".join(a for a, _ in self.snmpd_extra)
        if self.want_snmpd_v1:
            env["ZEM_SIM_SNMPD_V1"] = SNMPD_V1_ADDR
        return env

    def run(self, argv):
        """Runs argv inside the namespace; returns its exit code."""
        proc = subprocess.Popen(self.ns_argv(argv), env=self.env())
        try:
            return proc.wait()
        except BaseException:
            _stop_process(proc)
            raise

    def stop(self):
        for label, proc, logpath in reversed(self.procs):
            _stop_process(proc)
            if self.verbose:
                _log("%s stopped (%s); log:\n%s" % (label, proc.returncode, self._tail(logpath)))
        self.procs = []
        if self.netns_made:
            # Anything a command left behind in our namespace dies with it.
            res = subprocess.run(["ip", "netns", "pids", self.netns], capture_output=True, text=True)
            for pid in res.stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            res = subprocess.run(["ip", "netns", "del", self.netns], capture_output=True, text=True)
            if res.returncode != 0:
                _log("could not delete namespace %s: %s" % (self.netns, res.stderr.strip()))
            self.netns_made = False
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.workdir = None


def _stop_process(proc, grace=3.0):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM) if os.getpgid(proc.pid) == proc.pid else proc.terminate()
    except ProcessLookupError:
        return
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# --- command line -----------------------------------------------------------------


def cleanup_stale():
    """Removes namespaces and folders of harness runs whose process is gone (SIGKILL)."""
    res = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    removed = 0
    for line in res.stdout.splitlines():
        name = line.split()[0] if line.strip() else ""
        parts = name.split("-")
        if len(parts) != 3 or parts[0] != "zemtest" or not parts[1].isdigit():
            continue
        if os.path.exists("/proc/%s" % parts[1]):
            continue
        pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True)
        for pid in pids.stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
        _log("removed stale namespace %s" % name)
        removed += 1
    tmp = WORK_BASE
    for d in os.listdir(tmp):
        parts = d.split("-")
        if len(parts) >= 3 and parts[0] == "zemsim" and parts[1].isdigit() \
                and not os.path.exists("/proc/%s" % parts[1]):
            shutil.rmtree(os.path.join(tmp, d), ignore_errors=True)
            _log("removed stale folder %s" % d)
            removed += 1
    return removed


class _Terminated(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _on_signal(signum, frame):
    raise _Terminated(signum)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="simsite.py", description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="verb", required=True)
    run = sub.add_parser("run", help="build the site, run a command in it, tear it down")
    run.add_argument("--printers", default="all",
                     help="all, none, or NAME[@ADDR] / PATH.snmprec[@ADDR], comma-separated")
    run.add_argument("--snmpd", action="store_true", help="SNMPv3 agent with the test users")
    run.add_argument("--snmpd-v1", action="store_true", help="an agent that speaks only SNMPv1")
    run.add_argument("--snmpd-count", type=int, default=1,
                     help="number of SNMPv3 agents (with --snmpd); the others get engine IDs of their own")
    run.add_argument("--user", action="append", default=[],
                     help="extra snmpd user NAME[:AUTH:AUTHPASS[:PRIV:PRIVPASS]]")
    run.add_argument("--ready-timeout", type=float, default=30.0)
    run.add_argument("-v", "--verbose", action="store_true")
    run.add_argument("command", nargs=argparse.REMAINDER)
    sub.add_parser("cleanup", help="remove namespaces left by harness runs that were killed")
    args = parser.parse_args(argv)
    if args.verb == "cleanup":
        try:
            SimSite.check_host()
        except SiteSkip as e:
            _log("skipped: %s" % e)
            return SKIP_CODE
        cleanup_stale()
        return 0
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given (put it after --)")
    try:
        users = [parse_user_option(u) for u in args.user]
    except ValueError as e:
        parser.error(str(e))

    signal.signal(signal.SIGTERM, _on_signal)
    signal.signal(signal.SIGHUP, _on_signal)
    if args.snmpd_count != 1 and not args.snmpd:
        parser.error("--snmpd-count needs --snmpd")
    try:
        site = SimSite(args.printers, args.snmpd, args.snmpd_v1, users, args.ready_timeout, args.verbose,
                       args.snmpd_count)
    except ValueError as e:
        parser.error(str(e))
    try:
        site.start()
        return site.run(command)
    except SiteSkip as e:
        _log("skipped: %s" % e)
        return SKIP_CODE
    except SiteError as e:
        _log("site failed: %s" % e)
        return HARNESS_FAILED
    except KeyboardInterrupt:
        _log("interrupted")
        return 128 + signal.SIGINT
    except _Terminated as e:
        _log("terminated by signal %d" % e.signum)
        return 128 + e.signum
    finally:
        # A second Ctrl-C must not cut the teardown short.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        site.stop()


if __name__ == "__main__":
    sys.exit(main())
