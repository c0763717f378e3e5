#!/usr/bin/python3
"""Test update server: the update web service's two SOAP operations and the files it offers, over HTTPS on
127.0.0.1.

  update_server.py serve --store DIR [--cert PEM --key PEM] [--port N]

`serve` prints "PORT <n>" on stdout once it listens and runs until SIGTERM, SIGINT or its stdin closes.
Certificates: soap_server.py make-ca DIR.

DIR/answer.json, read at every call, says what CheckForUpdates offers:
  {"files": [{"name": "a.sh", "content": "text", "exec": "true", "parameters": "",
              "size": "12", "checksum": "...", "location": "{base}/files/a.sh", "extra": "more"}],
   "xml": "<raw answer document>"}
Size, Checksum (upper case SHA-256) and Location ("{base}/files/<name>") are computed from the content unless
given (null leaves Size or Checksum out; Checksum "lower" is the digest in lower case); "file" (a path) gives
the content as bytes in place of "content"; "extra" is sent after the content without being counted; "redirect"
answers the file's GET with a 302 to that address ({base} expanded); "endless": true sends zero bytes for as long
as the client reads; "trickle" (seconds) sends "content" one byte at a time, that long apart; "exec" and
"parameters" are left out when not given. "xml" replaces the whole document.
Without answer.json no DownloadFiles element is sent. Hostile endpoints: "endpoint_redirect" answers every SOAP
call with a 302 to that address; "trickle" (seconds) sends the CheckForUpdates answer one byte at a time, that
long apart.

Every CheckForUpdates request is kept decoded: DIR/NNNN-CheckForUpdates.bin (the exact UTF-16LE bytes of the
document, NUL unit included). Every ReportUpdateFailure is kept as DIR/NNNN-ReportUpdateFailure.bin (the same)
and DIR/NNNN-ReportUpdateFailure.json ({element: text} of the Data document), and answered with Base64 of an
8-bit text document and a NUL byte. Every GET of a file is counted in DIR/downloads.log, one name a line.
"""
import base64
import hashlib
import json
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from management_server import (StoreHandler, StoreServer, decode_utf16_bytes, encode_utf16_document,  # noqa: E402
                               fault_body, result_body)
from soap_server import serve_until_told  # noqa: E402


class UpdateHandler(StoreHandler):
    def reply(self, request):
        if request["method"] == "GET":
            return self.server.file_reply(request["target"])
        redirect = (self.server.answer() or {}).get("endpoint_redirect")
        if redirect:
            return {"status": 302, "headers": {"Location": redirect}, "body": ""}
        return super().reply(request)

    def answer(self, conn, request):
        spec = self.reply(request) or {"status": 404}
        if "stream" not in spec:
            self.reply = lambda _request: spec  # answered once, for this request only
            try:
                return super().answer(conn, request)
            finally:
                del self.reply
        # A body that trickles in or never ends: only the client can cut it short.
        body = spec["stream"].get("body", "").encode("utf-8")
        interval = float(spec["stream"].get("interval", 0))
        head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n"
        if body:
            head += "Content-Length: %d\r\n" % len(body)
        conn.sendall((head + "\r\n").encode("latin-1"))
        sent = 0
        while not self.server.stopping.is_set() and (not body or sent < len(body)):
            conn.sendall(body[sent:sent + 1] if body else b"\0" * 65536)
            sent += 1
            if interval:
                self.server.stopping.wait(interval)
        return False

    def call(self, number, operation, namespace, params):
        server = self.server
        if operation == "CheckForUpdates":
            server.keep(number, operation, params.get("UpdateRequest") or "")
            body = result_body(operation, namespace, encode_utf16_document(server.answer_xml()))
            trickle = (server.answer() or {}).get("trickle")
            if trickle:
                return {"stream": {"body": body, "interval": trickle}}
            return {"body": body}
        if operation == "ReportUpdateFailure":
            data = server.keep(number, operation, params.get("UpdateHelperRequest") or "")
            fields = {}
            try:
                document = ET.fromstring(data[:-2].decode("utf-16-le").lstrip("\ufeff"))
                fields = {child.tag: child.text or "" for child in document}
            except (ET.ParseError, UnicodeDecodeError) as error:
                fields = {"error": str(error)}
            server.write("%04d-ReportUpdateFailure.json" % number, json.dumps(fields).encode("utf-8"))
            answer = base64.b64encode(b"<Result>Received</Result>\0").decode("ascii")
            return {"body": result_body(operation, namespace, answer)}
        return {"status": 500, "body": fault_body("unknown operation %s" % operation)}


class UpdateServer(StoreServer):
    def __init__(self, store, cert=None, key=None, port=0):
        super().__init__(store, cert, key, port, UpdateHandler)

    def keep(self, number, operation, text):
        try:
            data = decode_utf16_bytes(text)
        except ValueError as error:
            data = ("undecodable: %s" % error).encode("utf-8")
        self.write("%04d-%s.bin" % (number, operation), data)
        return data

    def answer(self):
        path = os.path.join(self.store, "answer.json")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def answer_xml(self):
        answer = self.answer()
        if answer is None:
            return "<UpdateResponse/>"
        if "xml" in answer:
            return self.expand(answer["xml"])
        parts = []
        for entry in answer.get("files", []):
            content = self.content(entry)
            attributes = [
                ("Location", self.expand(entry.get("location", "{base}/files/" + entry["name"]))),
                ("Size", entry.get("size", str(len(content)))),
                ("Checksum", entry.get("checksum", "upper")),
                ("Exec", entry.get("exec")),
                ("Parameters", entry.get("parameters")),
            ]
            attributes = [(name, value) for name, value in attributes if value is not None]
            digest = hashlib.sha256(content).hexdigest()
            attributes = [(name, {"upper": digest.upper(), "lower": digest}.get(value, value))
                          if name == "Checksum" else (name, value) for name, value in attributes]
            text = " ".join('%s="%s"' % (name, value.replace("&", "&amp;").replace('"', "&quot;"))
                            for name, value in attributes)
            parts.append("<File %s/>" % text)
        return "<UpdateResponse><DownloadFiles>%s</DownloadFiles></UpdateResponse>" % "".join(parts)

    @staticmethod
    def content(entry):
        if "file" in entry:
            with open(entry["file"], "rb") as f:
                return f.read()
        return entry.get("content", "").encode("utf-8")

    def file_reply(self, target):
        name = target.split("?", 1)[0].rpartition("/")[2]
        with self.lock:
            with open(os.path.join(self.store, "downloads.log"), "a", encoding="utf-8") as f:
                f.write(name + "\n")
        for entry in (self.answer() or {}).get("files", []):
            if entry["name"] == name and "redirect" in entry:
                return {"status": 302, "headers": {"Location": entry["redirect"]}, "body": ""}
            if entry["name"] == name and entry.get("endless"):
                return {"stream": {}}
            if entry["name"] == name and entry.get("trickle"):
                return {"stream": {"body": entry.get("content", ""), "interval": entry["trickle"]}}
            if entry["name"] == name and "file" in entry:
                return {"body_file": entry["file"], "content_type": "application/octet-stream"}
            if entry["name"] == name:
                body = entry.get("content", "") + entry.get("extra", "")
                return {"body": body, "content_type": "application/octet-stream"}
        return {"status": 404, "body": "no such file"}


def main(argv):
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["serve"])
    parser.add_argument("--store", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv[1:])
    os.makedirs(args.store, exist_ok=True)
    server = UpdateServer(args.store, args.cert, args.key, args.port).start()
    return serve_until_told(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
