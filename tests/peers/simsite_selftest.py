#!/usr/bin/python3
"""Checks the simulated site: what every SNMP test relies on.

Run without arguments: it builds a site through simsite.py's command line and
runs itself inside it (the checks use net-snmp's tools against the agents),
then checks that the harness cleans up after a normal end, an interrupt and a
bad argument. Exit code 77 when the site cannot be built here.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import simsite

HERE = os.path.dirname(os.path.abspath(__file__))
SIMSITE = os.path.join(HERE, "simsite.py")
PYTHON = "/usr/bin/python3"
SYS_DESCR = "1.3.6.1.2.1.1.1.0"
SYS_OBJECT_ID = "1.3.6.1.2.1.1.2.0"
SNMPD_DESCR = "zem simulated agent"
# A user that snmpd could only take as localized keys, as the engine's placeholder pass phrases are.
EXTRA_USER = "zem-extra:SHA:abcde:AES-192:abcde"


def snmpget(*args, oid=SYS_DESCR, timeout="0.5"):
    """(exit code, stdout, stderr) of one snmpget with numeric output."""
    res = subprocess.run(["snmpget", "-On", "-Oq", "-t", timeout, "-r", "0"] + list(args) + [oid],
                         capture_output=True, text=True)
    return res.returncode, res.stdout.strip(), res.stderr.strip()


def value_of(out):
    """The value part of one `-Oq` line, quotes removed."""
    return out.split(" ", 1)[1].strip('"') if " " in out else ""


def recorded_value(path, oid):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("|", 2)
            if parts[0] == oid:
                return parts[2]
    return None


def v3_args(user, keys=False, **override):
    """snmpget arguments for a user, by pass phrases or by its localized keys."""
    u = dict(user, **override)
    args = ["-v3", "-u", u["name"], "-l", u["level"]]
    if u["auth"] != "none":
        args += ["-a", u["auth"]]
        args += ["-3k", u["auth_key"]] if keys else ["-A", u["auth_passphrase"]]
    if u["priv"] != "none":
        args += ["-x", {"AES-128": "AES"}.get(u["priv"], u["priv"])]
        args += ["-3K", u["priv_key"]] if keys else ["-X", u["priv_passphrase"]]
    return args


class InsideSite(unittest.TestCase):
    """Runs inside the namespace the harness made."""

    @classmethod
    def setUpClass(cls):
        with open(os.environ["ZEM_SIM_USERS"]) as f:
            cls.site = json.load(f)
        cls.agent = os.environ["ZEM_SIM_SNMPD"]
        cls.users = {u["name"]: u for u in cls.site["users"]}

    def assertAnswers(self, args, expected, oid=SYS_DESCR):
        rc, out, err = snmpget(*args, oid=oid)
        self.assertEqual(rc, 0, err)
        self.assertEqual(value_of(out), expected)

    def assertSilent(self, args, oid=SYS_DESCR):
        rc, out, err = snmpget(*args, oid=oid)
        self.assertNotEqual(rc, 0, out)
        self.assertIn("Timeout", err)

    def test_env_matches_users_file(self):
        printers = dict(p.split("=") for p in os.environ["ZEM_SIM_PRINTERS"].split(","))
        self.assertEqual(printers, {p["name"]: p["address"] for p in self.site["printers"]})
        # Every recording of the folder, each served where it was recorded, so its own address table matches.
        recorded = {name[:-len(".snmprec")] for name in os.listdir(simsite.RECORDINGS) if name.endswith(".snmprec")}
        self.assertEqual(set(printers), recorded)
        self.assertEqual(printers["hp-lj500"], "192.168.1.36")
        self.assertEqual(os.environ["ZEM_SIM_SNMPD"], self.site["snmpd"]["address"])
        self.assertEqual(os.environ["ZEM_SIM_BLACKHOLE"], self.site["blackhole"]["address"])
        self.assertEqual(os.stat(os.environ["ZEM_SIM_USERS"]).st_mode & 0o077, 0)

    def test_each_printer_answers_at_its_address_with_its_own_identity(self):
        for p in self.site["printers"]:
            expected = recorded_value(p["recording"], SYS_OBJECT_ID)
            for version, community in (("1", p["community"]), ("2c", p["community"]),
                                       ("2c", p["shared_community"])):
                with self.subTest(printer=p["name"], version=version, community=community):
                    rc, out, err = snmpget("-v" + version, "-c", community, p["address"],
                                           oid=SYS_OBJECT_ID)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(value_of(out).lstrip("."), expected)

    def test_printer_community_is_not_answered_elsewhere(self):
        first, second = self.site["printers"][:2]
        self.assertSilent(["-v2c", "-c", first["community"], second["address"]])
        # A neighbour on a printer's subnet is as silent as an empty LAN address.
        a, b, c, d = first["address"].split(".")
        self.assertSilent(["-v2c", "-c", "public", "%s.%s.%s.%d" % (a, b, c, int(d) % 250 + 1)])

    def test_every_user_reads_sysdescr(self):
        readers = [u for u in self.site["users"] if u["access"] == "read"]
        pairs = {(u["auth"], u["priv"]) for u in readers}
        for auth in ("MD5", "SHA"):
            for priv in ("none", "DES", "AES-128", "AES-192", "AES-256"):
                self.assertIn((auth, priv), pairs)
        for user in readers:
            # net-snmp's tools refuse short pass phrases too; their keys still work.
            ways = [True] if user["created_with"] == "localized-key" else [False, True]
            for keys in ways:
                with self.subTest(user=user["name"], by_keys=keys):
                    self.assertAnswers(["-e", self.site["snmpd"]["engine_id"]] + v3_args(user, keys)
                                       + [self.agent], SNMPD_DESCR)

    def test_contexts_reach_the_printers(self):
        user = self.users["zem-sha-aes128"]
        for p in self.site["printers"]:
            with self.subTest(context=p["name"]):
                self.assertIn(p["name"], self.site["snmpd"]["contexts"])
                self.assertAnswers(v3_args(user) + ["-n", p["name"], self.agent],
                                   "." + recorded_value(p["recording"], SYS_OBJECT_ID),
                                   oid=SYS_OBJECT_ID)

    def test_agent_reports_authorisation_failures(self):
        md5 = self.users["zem-md5"]
        cases = [
            ("wrong auth pass phrase", v3_args(md5, auth_passphrase="wrong-pass-phrase"),
             "Authentication failure"),
            ("wrong auth key", v3_args(md5, keys=True, auth_key="00" * 16), "Authentication failure"),
            ("unknown user", v3_args(md5, name="zem-nobody"), "Unknown user name"),
            ("level above the user's", v3_args(md5, level="authPriv", priv="DES",
                                               priv_passphrase="whatever-pass"),
             "Unsupported security level"),
            ("user outside every access group", v3_args(self.users["zem-noaccess"]),
             "authorizationError"),
        ]
        for label, args, expected in cases:
            with self.subTest(label):
                rc, out, err = snmpget(*(args + [self.agent]))
                self.assertNotEqual(rc, 0, out)
                self.assertIn(expected, out + err)

    def test_agent_drops_what_it_cannot_decrypt_or_place(self):
        user = self.users["zem-md5-des"]
        self.assertSilent(v3_args(user, priv_passphrase="wrong-pass-phrase") + [self.agent])
        self.assertSilent(v3_args(user) + ["-n", "no-such-context", self.agent])

    def test_v1_only_agent(self):
        v1 = self.site["snmpd_v1"]
        self.assertEqual(os.environ["ZEM_SIM_SNMPD_V1"], v1["address"])
        rc, out, err = snmpget("-v1", "-c", v1["community"], v1["address"])
        self.assertEqual(rc, 0, err)
        self.assertSilent(["-v2c", "-c", v1["community"], v1["address"]])
        self.assertSilent(v3_args(self.users["zem-noauth"]) + [v1["address"]])

    def test_blackhole_is_silent(self):
        self.assertSilent(["-v2c", "-c", "public", os.environ["ZEM_SIM_BLACKHOLE"]])
        self.assertSilent(["-v1", "-c", "public", "198.51.100.200"])


def run_harness(*args, **kwargs):
    return subprocess.Popen([PYTHON, SIMSITE, "run"] + list(args), **kwargs)


def namespaces(pid):
    """Namespaces made by the harness process `pid` (other runs may be going on)."""
    res = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    names = {line.split()[0] for line in res.stdout.splitlines() if line.strip()}
    return {n for n in names if n.startswith("zemtest-%d-" % pid)}


def workdirs(pid):
    return [d for d in os.listdir(simsite.WORK_BASE) if d.startswith("zemsim-%d-" % pid)]


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class HarnessLifecycle(unittest.TestCase):
    """Runs on the host side: the harness itself, not the agents."""

    def test_inside_checks_pass_and_nothing_is_left(self):
        proc = run_harness("--snmpd", "--snmpd-v1", "--user", EXTRA_USER, "--", PYTHON,
                           os.path.abspath(__file__), "--inside")
        self.assertEqual(proc.wait(), 0)
        self.assertEqual(namespaces(proc.pid), set())
        self.assertEqual(workdirs(proc.pid), [])

    def test_interrupt_tears_the_site_down(self):
        proc = run_harness("--printers", "hp-lj500", "--snmpd", "--", "sleep", "60",
                           start_new_session=True)
        deadline = time.monotonic() + 30
        made = set()
        while not made and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
            made = namespaces(proc.pid)
        self.assertTrue(made, "no namespace appeared")
        ns = made.pop()
        pids = []
        # Wait for the command itself (the agents start before it).
        while time.monotonic() < deadline:
            pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                                  text=True).stdout.split()
            if any(open("/proc/%s/comm" % p).read().strip() == "sleep" for p in pids
                   if os.path.exists("/proc/%s/comm" % p)):
                break
            time.sleep(0.2)
        os.kill(proc.pid, signal.SIGINT)
        self.assertEqual(proc.wait(30), 130)
        self.assertEqual(namespaces(proc.pid), set())
        self.assertEqual(workdirs(proc.pid), [])
        for pid in pids:
            self.assertFalse(alive(int(pid)), "pid %s survived" % pid)

    def test_bad_site_fails_before_the_command(self):
        proc = run_harness("--printers", "no-such-printer", "--", "true",
                           stderr=subprocess.PIPE, text=True)
        _, err = proc.communicate()
        self.assertEqual(proc.returncode, 99)
        self.assertIn("no-such-printer", err)
        self.assertEqual(namespaces(proc.pid), set())

    def test_unprivileged_run_is_a_skip(self):
        # The account may not reach the clone (one in a 0700 home): it runs a copy in a folder it can read.
        with tempfile.TemporaryDirectory(dir=simsite.WORK_BASE) as folder:
            os.chmod(folder, 0o755)
            harness = shutil.copy(SIMSITE, folder)
            res = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  PYTHON, harness, "run", "--", "true"], capture_output=True, text=True)
        self.assertEqual(res.returncode, 77, res.stderr)
        self.assertIn("root", res.stderr)


def main():
    if sys.argv[1:] == ["--inside"]:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(InsideSite)
        return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1
    probe = run_harness("--printers", "none", "--", "true", stderr=subprocess.PIPE, text=True)
    _, err = probe.communicate()
    if probe.returncode == 77:
        sys.stderr.write(err)
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(HarnessLifecycle)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
