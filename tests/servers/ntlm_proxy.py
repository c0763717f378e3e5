#!/usr/bin/python3
"""A proxy shaped like a Windows-domain one, for the HTTP client's tests.

  ntlm_proxy.py --user USER --password PASSWORD --log FILE [--record DIR]

Listens on 127.0.0.1 only, prints "PORT <n>" once it listens, and runs until SIGTERM, SIGINT or its stdin
closes. A request without a login is answered 407 offering both "Negotiate" and "NTLM"; a Negotiate token is
refused the same way (there is no Kerberos here). NTLM runs its three messages on one connection: the
challenge goes out with the second 407, and the authenticate message must carry an NTLMv2 response made
with PASSWORD and exactly the user that was configured: "jane" must arrive with an empty domain, "CORP\\jane"
as domain "CORP" and user "jane". Then the request is forwarded to its loopback origin (CONNECT opens a
tunnel). Every verdict is a line in FILE: "NEGOTIATE", "NTLM OK <domain>\\<user>" or "NTLM FAIL <why>".
"""
import base64
import hashlib
import hmac
import os
import select
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soap_server  # noqa: E402  (request reading, serving until told)

from Cryptodome.Hash import MD4  # noqa: E402

SIGNATURE = b"NTLMSSP\0"
FLAGS = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00080000 | 0x00800000  # unicode, target, ntlm,
# always sign, extended session security, target info
LOOPBACK = ("127.0.0.1", "localhost")


def hmac_md5(key, data):
    return hmac.new(key, data, hashlib.md5).digest()


def challenge_message(challenge):
    def pair(kind, text):
        value = text.encode("utf-16-le")
        return struct.pack("<HH", kind, len(value)) + value
    info = pair(2, "TESTDOM") + pair(1, "PROXY") + struct.pack("<HH", 0, 0)
    return (SIGNATURE + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48) + struct.pack("<I", FLAGS) +
            challenge + b"\0" * 8 + struct.pack("<HHI", len(info), len(info), 48) + info)


def field(message, at, unicode):
    length, _, offset = struct.unpack_from("<HHI", message, at)
    return message[offset:offset + length].decode("utf-16-le" if unicode else "latin-1")


def check_authenticate(message, challenge, user, password):
    """None when the message proves the password for exactly the configured user, else the reason."""
    if len(message) < 64 or message[:8] != SIGNATURE or struct.unpack_from("<I", message, 8)[0] != 3:
        return "not an authenticate message"
    unicode = bool(struct.unpack_from("<I", message, 60)[0] & 1)
    length, _, offset = struct.unpack_from("<HHI", message, 20)
    response = message[offset:offset + length]
    domain = field(message, 28, unicode)
    sent = field(message, 36, unicode)
    want_domain, _, want_user = user.rpartition("\\")
    if (domain, sent) != (want_domain, want_user):
        return "user %r\\%r, expected %r\\%r" % (domain, sent, want_domain, want_user)
    if len(response) <= 24:
        return "no NTLMv2 response"
    nt_hash = MD4.new(password.encode("utf-16-le")).digest()
    key = hmac_md5(nt_hash, (sent.upper() + domain).encode("utf-16-le"))
    if not hmac.compare_digest(hmac_md5(key, challenge + response[16:]), response[:16]):
        return "wrong password"
    return None


class NtlmHandler(soap_server.Handler):
    # A handler serves one connection: NTLM authenticates the connection, not one request.
    challenge = None
    allowed = False

    def answer(self, conn, request):
        """Refuses, authenticates or forwards one request; False when the connection is done."""
        try:
            return self.authenticate(conn, request)
        except struct.error:
            return False

    def authenticate(self, conn, request):
        given = [v for n, v in request["headers"] if n.lower() == "proxy-authorization"]
        token = given[0] if given else ""
        if self.allowed and not token:
            self.forward(conn, request)
            return True
        if token.startswith("Negotiate "):
            self.server.note("NEGOTIATE")
        if not token.startswith("NTLM "):
            self.refuse(conn, ["Negotiate", "NTLM"])
            return True
        message = base64.b64decode(token[5:])
        kind = struct.unpack_from("<I", message, 8)[0] if len(message) >= 12 else 0
        if kind == 1:
            self.challenge = os.urandom(8)
            self.refuse(conn, ["NTLM " + base64.b64encode(challenge_message(self.challenge)).decode()])
            return True
        why = "no challenge on this connection" if self.challenge is None else check_authenticate(
            message, self.challenge, self.server.user, self.server.password)
        if why:
            self.server.note("NTLM FAIL " + why)
            self.refuse(conn, ["Negotiate", "NTLM"], close=True)
            return False
        domain, _, user = self.server.user.rpartition("\\")
        self.server.note("NTLM OK %s\\%s" % (domain, user))
        self.allowed = True
        return self.forward(conn, request)

    def refuse(self, conn, offers, close=False):
        head = "HTTP/1.1 407 Proxy Authentication Required\r\n"
        head += "".join("Proxy-Authenticate: %s\r\n" % offer for offer in offers)
        head += "Content-Length: 0\r\n" + ("Connection: close\r\n" if close else "") + "\r\n"
        conn.sendall(head.encode("latin-1"))

    def forward(self, conn, request):
        """Passes the request on; False when the connection is done."""
        target = request["target"]
        if request["method"] == "CONNECT":
            host, _, port = target.rpartition(":")
            if host not in LOOPBACK:
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return False
            with socket.create_connection((host, int(port)), timeout=10) as origin:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.relay(conn, origin)
            return False
        rest = target.split("://", 1)[1] if "://" in target else ""
        authority, _, path = rest.partition("/")
        host, _, port = authority.partition(":")
        if host not in LOOPBACK:
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return False
        head = "%s /%s HTTP/1.1\r\n" % (request["method"], path)
        for name, value in request["headers"]:
            if name.lower() not in ("proxy-authorization", "proxy-connection"):
                head += "%s: %s\r\n" % (name, value)
        head += "Via: 1.1 ntlm-proxy\r\n\r\n"
        with socket.create_connection((host, int(port or 80)), timeout=10) as origin:
            origin.sendall(head.encode("latin-1") + request["body"])
            answer, _ = self.read_request_like_answer(origin)
        conn.sendall(answer)
        return True

    def read_request_like_answer(self, origin):
        # An answer has the same framing as a request: a head, then Content-Length bytes.
        answer, rest = self.read_request(origin, b"")
        if answer is None:
            raise OSError("origin closed")
        return answer["raw"], rest

    @staticmethod
    def relay(a, b):
        while True:
            ready, _, _ = select.select([a, b], [], [], 30)
            if not ready:
                return
            for source in ready:
                data = source.recv(65536)
                if not data:
                    return
                (b if source is a else a).sendall(data)


class NtlmProxy(soap_server.SoapServer):
    def __init__(self, user, password, log_path, record_dir):
        super().__init__(None, record_dir, handler=NtlmHandler)
        self.user = user
        self.password = password
        self.log_path = log_path

    def note(self, line):
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line + "\n")


def main(argv):
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--record")
    args = parser.parse_args(argv[1:])
    record = args.record or os.path.dirname(os.path.abspath(args.log))
    server = NtlmProxy(args.user, args.password, args.log, record).start()
    return soap_server.serve_until_told(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
