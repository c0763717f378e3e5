#!/usr/bin/python3
"""Two private network namespaces joined by a veth pair.

Runs one command in the near namespace; the far one holds a peer with a fixed
MAC address that answers ICMP echo on a few addresses, and answers echo to two
more addresses with ICMP errors: one sent by the device at the address itself,
one sent by a router about it. Both namespaces are removed on every exit (also
Ctrl-C, SIGTERM, SIGHUP or a failed start).

    vethpair.py run -- COMMAND [ARGS...]
    vethpair.py cleanup     (namespaces of runs that were killed with SIGKILL)

Environment of the command:
    ZEM_VETH_NETNS      name of the namespace the command runs in
    ZEM_VETH_LOCAL      the command's own address (10.77.0.1, on a /24)
    ZEM_VETH_PEERS      comma-separated addresses the peer answers on
    ZEM_VETH_PEER_MAC   the peer's MAC address (upper case, colons)
    ZEM_VETH_ABSENT     comma-separated addresses on the subnet that nobody holds
    ZEM_VETH_ERROR_TARGET  answers echo with protocol unreachable sent from itself
    ZEM_VETH_ROUTER_ERROR  echo to it gets host unreachable from the peer's first
                           address, as a router sends it

Exit codes: the command's own, 77 when namespaces cannot be made here (not
root, no `ip netns`), 130 when interrupted.
"""

import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import time

SKIP_CODE = 77
PREFIX = "zemveth-"
LOCAL = "10.77.0.1"
PEERS = ["10.77.0.2", "10.77.0.3", "10.77.0.4"]
PEER_MAC = "02:5A:45:4D:00:02"
ABSENT = ["10.77.0.97", "10.77.0.98", "10.77.0.99"]
ERROR_TARGET = "10.77.0.5"
ROUTER_ERROR = "10.77.0.6"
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
    # The two error addresses are held by nobody: their frames reach the far side, whose kernel drops them,
    # and only the error responder answers.
    for address in (ERROR_TARGET, ROUTER_ERROR):
        _ip("-n", near, "neigh", "add", address, "lladdr", PEER_MAC.lower(), "dev", "va", "nud", "permanent")
    deadline = time.monotonic() + 5
    while "LOWER_UP" not in _ip("-n", near, "link", "show", "va").stdout:
        if time.monotonic() > deadline:
            raise RuntimeError("veth link did not come up")
        time.sleep(0.05)


def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def icmp_error(packet, sender, icmp_type, code):
    """IPv4 packet carrying an ICMP error from sender about packet (its header and first 8 bytes after it)."""
    ihl = (packet[0] & 0x0F) * 4
    body = bytearray(struct.pack("!BBHI", icmp_type, code, 0, 0) + packet[:ihl + 8])
    body[2:4] = struct.pack("!H", _checksum(bytes(body)))
    header = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 0, 0, 64, 1, 0,
                                   socket.inet_aton(sender), packet[12:16]))
    header[10:12] = struct.pack("!H", _checksum(bytes(header)))
    return bytes(header) + bytes(body)


def answer_with_errors():
    """Runs in the far namespace: answers echo requests to the error addresses with ICMP errors."""
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
    sock.bind(("vb", 0))
    own_mac = bytes.fromhex(PEER_MAC.replace(":", ""))
    print("ready", flush=True)
    while True:
        frame, where = sock.recvfrom(2048)
        if where[2] == socket.PACKET_OUTGOING or len(frame) < 14 + 20 + 8:
            continue
        packet = frame[14:]
        ihl = (packet[0] & 0x0F) * 4
        if packet[9] != 1 or len(packet) < ihl + 8 or packet[ihl] != 8:
            continue
        destination = socket.inet_ntoa(packet[16:20])
        if destination == ERROR_TARGET:
            answer = icmp_error(packet, ERROR_TARGET, 3, 2)  # protocol unreachable, from the device
        elif destination == ROUTER_ERROR:
            answer = icmp_error(packet, PEERS[0], 3, 1)  # host unreachable, from a router
        else:
            continue
        sock.send(frame[6:12] + own_mac + b"\x08\x00" + answer)


def start_responder(far):
    responder = subprocess.Popen([IP, "netns", "exec", far, sys.executable, os.path.abspath(__file__),
                                  "answer-with-errors"], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([responder.stdout], [], [], 10)
    if not ready or responder.stdout.readline().strip() != "ready":
        responder.kill()
        responder.wait()
        raise RuntimeError("the ICMP error responder did not start")
    return responder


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
    responder = None
    try:
        try:
            build(near, far)
        except subprocess.CalledProcessError as e:
            _log("skipped: cannot build namespaces: %s" % e.stderr.strip())
            return SKIP_CODE
        responder = start_responder(far)
        env = dict(os.environ, ZEM_VETH_NETNS=near, ZEM_VETH_LOCAL=LOCAL, ZEM_VETH_PEERS=",".join(PEERS),
                   ZEM_VETH_PEER_MAC=PEER_MAC, ZEM_VETH_ABSENT=",".join(ABSENT),
                   ZEM_VETH_ERROR_TARGET=ERROR_TARGET, ZEM_VETH_ROUTER_ERROR=ROUTER_ERROR)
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
        for process in (child, responder):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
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
    if args == ["answer-with-errors"]:
        try:
            answer_with_errors()
        except KeyboardInterrupt:
            pass
        return 0
    if args == ["cleanup"]:
        return cleanup_stale() if os.geteuid() == 0 else SKIP_CODE
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
