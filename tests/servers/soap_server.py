#!/usr/bin/python3
"""Scripted HTTP/HTTPS test server for the SOAP client and the server operations.

  soap_server.py serve --routes ROUTES.json --record DIR [--cert PEM --key PEM] [--port N]
  soap_server.py make-ca DIR          # ca.pem, server.pem/.key (127.0.0.1, localhost), selfsigned.pem/.key

`serve` listens on 127.0.0.1 only, prints "PORT <n>" on stdout once it listens, and runs until SIGTERM,
SIGINT or its stdin closes. Every request is written to DIR/NNNN.raw (the exact bytes) before it is answered.

ROUTES.json is read again for every request, so a test may change it while the server runs:
  {"/path": REPLY or [REPLY, ...], "*": REPLY}
A list gives its replies in turn, the last one repeating. Routes match the path with its query first, then
without it, then "*"; no match gives 404. REPLY fields, all optional:
  status (200), reason, headers {name: value}, body (text) or body_file (path), content_type,
  silent (seconds to hold the connection without answering), close (close after answering),
  trickle (seconds between the body's bytes, sent one at a time; only the client can cut it short),
  delay (seconds to wait before the whole answer goes out at once: a slow but healthy peer),
  basic_auth "user:password" (401 with WWW-Authenticate: Basic when the request does not carry it)
"{base}" in header values and bodies becomes this server's own base URL (http[s]://127.0.0.1:port).

Python users import it: SoapServer(routes, record_dir, cert, key).start() / .stop(), or subclass
Handler.reply() for computed answers.
"""
import base64
import json
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading

MAX_HEADER = 64 * 1024
MAX_BODY = 64 * 1024 * 1024


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(30)
        buffered = b""
        try:
            while not self.server.stopping.is_set():
                request, buffered = self.read_request(conn, buffered)
                if request is None:
                    return
                self.server.record(request["raw"])
                keep = self.answer(conn, request)
                if not keep:
                    return
        except (OSError, ssl.SSLError, ValueError):
            return

    def read_request(self, conn, buffered):
        while b"\r\n\r\n" not in buffered:
            if len(buffered) > MAX_HEADER:
                raise ValueError("header too long")
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            buffered += chunk
        head, rest = buffered.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _version = lines[0].split(" ", 2)
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
        length = 0
        for name, value in headers:
            if name.lower() == "content-length":
                length = int(value)
        if length > MAX_BODY:
            raise ValueError("body too long")
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            rest += chunk
        body, remaining = rest[:length], rest[length:]
        raw = head + b"\r\n\r\n" + body
        return {"method": method, "target": target, "headers": headers, "body": body, "raw": raw}, remaining

    def reply(self, request):
        """Returns the REPLY dict for a request; subclasses may compute answers."""
        return self.server.scripted_reply(request["target"])

    def answer(self, conn, request):
        spec = self.reply(request) or {"status": 404}
        if spec.get("silent"):
            self.server.stopping.wait(float(spec["silent"]))
            return False
        auth = spec.get("basic_auth")
        if auth:
            expected = "Basic " + base64.b64encode(auth.encode()).decode()
            given = [v for n, v in request["headers"] if n.lower() == "authorization"]
            if given != [expected]:
                spec = {"status": 401, "headers": {"WWW-Authenticate": 'Basic realm="zem"'}, "body": "denied"}
        status = int(spec.get("status", 200))
        reason = spec.get("reason", {200: "OK", 301: "Moved Permanently", 302: "Found", 401: "Unauthorized",
                                     404: "Not Found", 407: "Proxy Authentication Required",
                                     500: "Internal Server Error"}.get(status, "Status"))
        if "body_file" in spec:
            with open(spec["body_file"], "rb") as f:
                body = f.read()
        else:
            body = self.server.expand(spec.get("body", "")).encode("utf-8")
        headers = {"Content-Type": spec.get("content_type", "text/xml; charset=utf-8")}
        for name, value in spec.get("headers", {}).items():
            headers[name] = self.server.expand(value)
        headers["Content-Length"] = str(len(body))
        close = bool(spec.get("close"))
        if close:
            headers["Connection"] = "close"
        out = "HTTP/1.1 %d %s\r\n" % (status, reason)
        out += "".join("%s: %s\r\n" % item for item in headers.items()) + "\r\n"
        body = body if request["method"] != "HEAD" else b""
        if spec.get("delay") and self.server.stopping.wait(float(spec["delay"])):
            return False
        trickle = float(spec.get("trickle", 0))
        if not trickle:
            conn.sendall(out.encode("latin-1") + body)
            return not close
        conn.sendall(out.encode("latin-1"))
        for at in range(len(body)):
            if self.server.stopping.wait(trickle):
                return False
            conn.sendall(body[at:at + 1])
        return not close


class SoapServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, routes_path, record_dir, cert=None, key=None, port=0, handler=Handler):
        super().__init__(("127.0.0.1", port), handler)
        self.routes_path = routes_path
        self.record_dir = record_dir
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.counter = 0
        self.turns = {}
        self.tls = None
        if cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(cert, key)
        self.port = self.server_address[1]
        self.base = "%s://127.0.0.1:%d" % ("https" if cert else "http", self.port)

    def get_request(self):
        conn, addr = super().get_request()
        if self.tls:
            conn.settimeout(10)
            try:
                conn = self.tls.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                raise OSError("handshake failed")
        return conn, addr

    def handle_error(self, request, client_address):
        pass

    def expand(self, text):
        return text.replace("{base}", self.base)

    def record(self, raw):
        with self.lock:
            self.counter += 1
            path = os.path.join(self.record_dir, "%04d.raw" % self.counter)
        with open(path + ".tmp", "wb") as f:
            f.write(raw)
        os.rename(path + ".tmp", path)

    def scripted_reply(self, target):
        with open(self.routes_path, encoding="utf-8") as f:
            routes = json.load(f)
        path = target
        if "://" in path:  # absolute form, as a proxy would get it
            path = "/" + path.split("://", 1)[1].partition("/")[2]
        for key in (path, path.split("?", 1)[0], "*"):
            if key in routes:
                replies = routes[key]
                if isinstance(replies, list):
                    with self.lock:
                        turn = self.turns.get(key, 0)
                        self.turns[key] = turn + 1
                    return replies[min(turn, len(replies) - 1)]
                return replies
        return None

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()


def make_ca(folder):
    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ZEM Test CA",
        "-keyout", "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
        "-out", "server.csr")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-out", "server.pem", "-extfile", "server.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "selfsigned.key", "-out", "selfsigned.pem")


def serve_until_told(server):
    """Prints the port, then serves until SIGTERM, SIGINT or the end of standard input (the test went away)."""
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        done.set()
    threading.Thread(target=watch_stdin, daemon=True).start()
    print("PORT %d" % server.port, flush=True)
    done.wait()
    server.stop()
    return 0


def end_served(process, limit=10):
    """Ends a server process started with `serve` by closing its standard input; killed after limit seconds."""
    process.stdin.close()
    try:
        process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main(argv):
    if len(argv) == 3 and argv[1] == "make-ca":
        make_ca(argv[2])
        return 0
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["serve"])
    parser.add_argument("--routes", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv[1:])
    server = SoapServer(args.routes, args.record, args.cert, args.key, args.port).start()
    return serve_until_told(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
