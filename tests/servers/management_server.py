#!/usr/bin/python3
"""Test management server: the two SOAP operations zemengine calls, over HTTP or HTTPS on 127.0.0.1.

  management_server.py serve --site SITE.xml --store DIR [--script SCRIPT.json] [--cert PEM --key PEM]
                             [--port N]

`serve` prints "PORT <n>" on stdout once it listens and runs until SIGTERM, SIGINT or its stdin closes.
Certificates: soap_server.py make-ca DIR.

CheckForUpdates answers the site configuration SITE.xml (read at every call), as zemengine expects it:
Base64, in 72-character lines, of the document's UTF-16LE text and a NUL unit. The decoded request record is
kept as DIR/NNNN-CheckForUpdates.xml.

UploadZEMScanData decodes the XMLDataFile text with the reference cipher (tests/tools/cipher_kat.py:
Base64 -> Blowfish-CBC -> gunzip), independently of the code under test, and keeps every upload, refused
ones too: DIR/NNNN-upload.xml (the document's bytes, when it decoded) and DIR/NNNN-upload.json
({"LicenseKey", "ZEMVersion", "answer", "decoded", "error", "size"}).

SCRIPT.json, read again whenever its content changes, scripts the answers in turn; the last one repeats, and
a changed script starts again at its first answer:
  {"upload": ["false", "false", "true"], "config": ["site"]}
Upload answers: any text is sent as the operation's result ("true", "TRUE", "false", ...); "fault" gives
HTTP 500 with a SOAP fault; "drop" closes the connection without an answer. Config answers: "site" (the
default), "blank" (an empty result), "fault", "drop", or "text:<anything>" (Base64 of that text instead of
the site). "trickle" (either kind) sends what the default would, one byte a second; "slow:<seconds>" sends it
whole after that many seconds. Without a script every upload is answered "true" and every config request with
the site.
"""
import base64
import json
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import cipher_kat  # noqa: E402
from soap_server import Handler, SoapServer, serve_until_told  # noqa: E402

SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"


def encode_utf16_document(text):
    """What zemengine decodes: UTF-16LE with a NUL unit, Base64 in 72-character lines."""
    raw = base64.b64encode(text.encode("utf-16-le") + b"\0\0").decode("ascii")
    return "".join(raw[i:i + 72] + "\n" for i in range(0, len(raw), 72))


def decode_utf16_bytes(text):
    """The bytes of a Base64 UTF-16LE document, its closing NUL unit included."""
    data = base64.b64decode("".join(text.split()), validate=True)
    if len(data) < 2 or data[-2:] != b"\0\0":
        raise ValueError("document does not end with a NUL unit")
    return data


def decode_utf16_record(text):
    return decode_utf16_bytes(text)[:-2].decode("utf-16-le")


def parse_call(body):
    """(operation, namespace, {child: text}) of a SOAP request body."""
    envelope = ET.fromstring(body)
    soap_body = envelope.find("{%s}Body" % SOAP_NS)
    if soap_body is None or len(soap_body) == 0:
        raise ValueError("no SOAP body")
    operation = soap_body[0]
    namespace, _, name = operation.tag[1:].partition("}") if operation.tag.startswith("{") else ("", "", operation.tag)
    params = {}
    for child in operation:
        params[child.tag.rpartition("}")[2]] = child.text or ""
    return name, namespace, params


def result_body(operation, namespace, text):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body>'
            '<%sResponse xmlns="%s"><%sResult>%s</%sResult></%sResponse></soap:Body></soap:Envelope>'
            % (SOAP_NS, operation, escape(namespace, {'"': "&quot;"}), operation, escape(text), operation,
               operation))


def fault_body(text):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body><soap:Fault>'
            '<faultcode>soap:Server</faultcode><faultstring>%s</faultstring></soap:Fault></soap:Body>'
            '</soap:Envelope>' % (SOAP_NS, escape(text)))


class StoreHandler(Handler):
    """Answers SOAP calls of a StoreServer: call() gets each call parsed, with its number in the store."""

    def reply(self, request):
        try:
            operation, namespace, params = parse_call(request["body"])
        except (ET.ParseError, ValueError) as error:
            return {"status": 400, "body": "bad request: %s" % error}
        return self.call(self.server.next_number(), operation, namespace, params)


class ManagementHandler(StoreHandler):
    def call(self, number, operation, namespace, params):
        server = self.server
        if operation == "UploadZEMScanData":
            answer = server.next_answer("upload", "true")
            server.keep_upload(number, params, answer)
        elif operation == "CheckForUpdates":
            answer = server.next_answer("config", "site")
            server.keep_config_request(number, params)
        else:
            return {"status": 500, "body": fault_body("unknown operation %s" % operation)}
        if answer == "fault":
            return {"status": 500, "body": fault_body("Server was unable to process request.")}
        if answer == "drop":
            return {"silent": 0.01}
        trickle = answer == "trickle"
        delay = float(answer[len("slow:"):]) if answer.startswith("slow:") else 0
        if trickle or delay:
            answer = "true" if operation == "UploadZEMScanData" else "site"
        if operation == "CheckForUpdates":
            if answer == "blank":
                text = ""
            elif answer.startswith("text:"):
                text = encode_utf16_document(answer[len("text:"):])
            else:
                with open(server.site_path, encoding="utf-8") as f:
                    text = encode_utf16_document(f.read())
        else:
            text = answer
        return {"body": result_body(operation, namespace, text), "trickle": 1 if trickle else 0, "delay": delay}


class StoreServer(SoapServer):
    """Keeps every call decoded in its store folder, numbered in arrival order, in place of the raw record."""

    def __init__(self, store, cert, key, port, handler):
        super().__init__(None, store, cert, key, port, handler=handler)
        self.store = store
        self.number = 0

    def record(self, raw):
        pass  # every call is kept in its decoded form instead

    def next_number(self):
        with self.lock:
            self.number += 1
            return self.number

    def write(self, name, data):
        path = os.path.join(self.store, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.rename(path + ".tmp", path)


class ManagementServer(StoreServer):
    def __init__(self, site_path, store, script_path=None, cert=None, key=None, port=0):
        super().__init__(store, cert, key, port, ManagementHandler)
        self.site_path = site_path
        self.script_path = script_path
        self.script_text = None
        self.script_turns = {}

    def next_answer(self, kind, default):
        with self.lock:
            text = ""
            if self.script_path and os.path.exists(self.script_path):
                with open(self.script_path, encoding="utf-8") as f:
                    text = f.read()
            if text != self.script_text:
                self.script_text = text
                self.script_turns = {}
            answers = json.loads(text).get(kind) if text.strip() else None
            if not answers:
                return default
            if isinstance(answers, str):
                return answers
            turn = self.script_turns.get(kind, 0)
            self.script_turns[kind] = turn + 1
            return answers[min(turn, len(answers) - 1)]

    def keep_upload(self, number, params, answer):
        meta = {"LicenseKey": params.get("LicenseKey"), "ZEMVersion": params.get("ZEMVersion"),
                "answer": answer, "decoded": False, "error": None,
                "size": len(params.get("XMLDataFile") or "")}
        try:
            document = cipher_kat.decipher("upload", (params.get("XMLDataFile") or "").encode("ascii"))
            self.write("%04d-upload.xml" % number, document)
            meta["decoded"] = True
        except Exception as error:  # any fault of the upload is what the test wants to see
            meta["error"] = "%s: %s" % (type(error).__name__, error)
        self.write("%04d-upload.json" % number, json.dumps(meta).encode("utf-8"))

    def keep_config_request(self, number, params):
        try:
            record = decode_utf16_record(params.get("ZEMRequest") or "")
        except Exception as error:
            record = "undecodable request: %s" % error
        self.write("%04d-CheckForUpdates.xml" % number, record.encode("utf-8"))


def main(argv):
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["serve"])
    parser.add_argument("--site", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--script")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv[1:])
    os.makedirs(args.store, exist_ok=True)
    server = ManagementServer(args.site, args.store, args.script, args.cert, args.key, args.port).start()
    return serve_until_told(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
