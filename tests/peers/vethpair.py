#!/usr/bin/python3
"""Two private network namespaces joined by a veth pair.

Runs one command in the near namespace; the far one holds a peer with a fixed
MAC address that answers ICMP echo on a few addresses. Both namespaces are
removed on every exit (also Ctrl-C, SIGTERM, SIGHUP or a failed start).

    vethpair.py run -- COMMAND [ARGS...]
    vethpair.py cleanup     (namespaces of runs that were killed with SIGKILL)

Environment of the command:
    ZEM_VETH_NETNS      name of the namespace the command runs in
    ZEM_VETH_LOCAL      the command's own address (10.77.0.1, on a /24)
    ZEM_VETH_PEERS      comma-separated addresses the peer answers on
    ZEM_VETH_PEER_MAC   the peer's MAC address (upper case, colons)
    ZEM_VETH_ABSENT     comma-separated addresses on the subnet that nobody holds

Exit codes: the command's own, 77 when namespaces cannot be made here (not
root, no `ip netns`), 130 when interrupted.
"""

import os
import re
import signal
import subprocess
import sys
import time

SKIP_CODE = 77
PREFIX = "zemveth-"
LOCAL = "10.77.0.1"
PEERS = ["10.77.0.2", "10.77.0.3", "10.77.0.4"]
PEER_MAC = "02:5A:45:4D:00:02"
ABSENT = ["10.77.0.97", "10.77.0.98", "10.77.0.99"]
IP = "/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "/sbin/ip"


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _log(text):
    print("vethpair: " + text, file=sys.stderr, flush=True)


def _ip(*args, check=True):
    return subprocess.run([IP, *args], check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def _namespaces():
    result = _ip("netns", "list", check=False)
    return [line.split()[0] for line in result.stdout.splitlines() if line.strip()]


def _delete(names):
    for name in names:
        if name in _namespaces():
            _ip("netns", "del", name, check=False)


def build(near, far):
    _ip("netns", "add", near)
    _ip("netns", "add", far)
    # Made inside the near namespace, so the names never meet the machine's own interfaces.
    _ip("-n", near, "link", "add", "va", "type", "veth", "peer", "name", "vb", "netns", far)
    _ip("-n", far, "link", "set", "vb", "address", PEER_MAC.lower())
    _ip("-n", near, "addr", "add", LOCAL + "/24", "dev", "va")
    for address in PEERS:
        _ip("-n", far, "addr", "add", address + "/24", "dev", "vb")
    for ns, dev in ((near, "va"), (far, "vb")):
        _ip("-n", ns, "link", "set", "lo", "up")
        _ip("-n", ns, "link", "set", dev, "up")
    deadline = time.monotonic() + 5
    while "LOWER_UP" not in _ip("-n", near, "link", "show", "va").stdout:
        if time.monotonic() > deadline:
            raise RuntimeError("veth link did not come up")
        time.sleep(0.05)


def run(argv):
    if os.geteuid() != 0 or not os.path.exists(IP):
        _log("skipped: needs root and iproute2")
        return SKIP_CODE
    near, far = "%s%d-a" % (PREFIX, os.getpid()), "%s%d-b" % (PREFIX, os.getpid())

    def on_signal(signum, frame):
        raise Interrupted(signum)

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    child = None
    try:
        try:
            build(near, far)
        except subprocess.CalledProcessError as e:
            _log("skipped: cannot build namespaces: %s" % e.stderr.strip())
            return SKIP_CODE
        env = dict(os.environ, ZEM_VETH_NETNS=near, ZEM_VETH_LOCAL=LOCAL, ZEM_VETH_PEERS=",".join(PEERS),
                   ZEM_VETH_PEER_MAC=PEER_MAC, ZEM_VETH_ABSENT=",".join(ABSENT))
        child = subprocess.Popen([IP, "netns", "exec", near, *argv], env=env)
        return child.wait()
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    except Interrupted as e:
        _log("terminated by signal %d" % e.signum)
        return 128 + e.signum
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        if child is not None and child.poll() is None:
            child.terminate()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        _delete([near, far])


def cleanup_stale():
    for name in _namespaces():
        match = re.fullmatch(re.escape(PREFIX) + r"(\d+)-[ab]", name)
        if match and not os.path.exists("/proc/" + match.group(1)):
            _log("removing " + name)
            _ip("netns", "del", name, check=False)
    return 0


def main(args):
    if args[:1] == ["run"] and "--" in args and args.index("--") + 1 < len(args):
        return run(args[args.index("--") + 1:])
    if args == ["cleanup"]:
        return cleanup_stale() if os.geteuid() == 0 else SKIP_CODE
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
