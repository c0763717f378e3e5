#!/usr/bin/python3
"""The main job on a simulated site; scripts/demo runs it inside simsite.py's network namespace.

    demo_site.py ZEMENGINE

Starts the test management server (HTTPS, a test authority of its own) on 127.0.0.1 of the namespace, sets
zemengine up in a private temporary folder (settings, data, logs: never the machine's own) to download its
site configuration from that server, runs one `zemengine -Discovery`, and prints what was found and what
the server received and decoded. Exit code 0 only when printers were found and the upload was accepted.
"""
import ipaddress
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SERVERS = os.path.join(REPO, "tests", "servers")
PYTHON = "/usr/bin/python3"
sys.path.insert(0, SERVERS)

from soap_server import end_served  # noqa: E402
PRODUCT = os.path.join("Korvane Inc", "Dalmoor", "2.0")
# Demo values; a real site gets its key from the service provider.
SITE_KEY = "DEMO-SITE-KEY"
SITE_ID = 1001


def printers():
    """(name, address) of the simulated printers."""
    items = [p.split("=", 1) for p in os.environ.get("ZEM_SIM_PRINTERS", "").split(",") if "=" in p]
    return sorted((name, address) for name, address in items)


def site_configuration(found):
    """What the server hands out: a few addresses around each printer, short time-outs."""
    ranges = ""
    for _, address in found:
        host = ipaddress.IPv4Address(address)
        ranges += "<ScanRange Type='Include' From='%s' To='%s' Subnet='255.255.255.0' />" % (host - 5, host + 5)
    return ("<Configuration><Site><SiteId>%d</SiteId><SiteName>Demo site</SiteName><SiteType>custom</SiteType>"
            "<Communities>public</Communities><SNMPDiscoveryTimeout>500</SNMPDiscoveryTimeout>"
            "<SNMPRequestTimeout>2000</SNMPRequestTimeout><SNMPRetries>1</SNMPRetries>"
            "<PingTimeout>250</PingTimeout><PingRetries>1</PingRetries><LastModified>1</LastModified>"
            "<ScanRanges>%s</ScanRanges></Site></Configuration>" % (SITE_ID, ranges))


def settings_line(name, value):
    """One line of the settings store: name=sz:text or name=dword:n."""
    if isinstance(value, int):
        return "%s=dword:%d\n" % (name, value)
    escaped = value.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")
    return "%s=sz:%s\n" % (name, escaped)


def text(node, name):
    found = node.find(name)
    return (found.text or "").strip() if found is not None else ""


def show_document(document):
    root = ET.fromstring(document)
    scan = root.find("Site/Scan")
    devices = scan.findall("Devices/Device")
    print("  site %s, %s addresses scanned, %d printer(s):" % (text(root, "Site/SiteId"), text(scan, "IPsScanned"),
                                                              len(devices)))
    for device in devices:
        print("  - %s  %s" % (text(device, "IPAddress"), text(device, "Name") or text(device, "ProductId")))
        print("      serial %s, MAC %s, life count %s" % (text(device, "SerialNumber") or "-",
                                                          text(device, "MACAddress") or "-",
                                                          text(device, "LifeCount")))
        for supply in device.findall("Consumables/Consumable"):
            level = text(supply, "Level")
            shown = text(supply, "LevelDesc") or (level + " %" if text(supply, "LevelTypeDesc") == "Percentage"
                                                  else level)
            print("      %-34s %s" % ((text(supply, "Name") or text(supply, "TypeDesc"))[:34], shown))
    return len(devices)


def engine_lines(log_path, data_folder):
    """The scan cycle's own lines of the event log, without the per-address detail; paths below the data
    folder shortened."""
    wanted = ("Successfully download", "Successfully loaded the configuration", "devices to be scanned",
              "Successfully scanned", "Successfully uploaded", "Could not upload")
    lines = []
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            message = line.rstrip("\r\n").split("\t", 1)[-1]
            if any(w in message for w in wanted):
                lines.append(message.replace(data_folder + os.sep, ""))
    return lines


def main(argv):
    if len(argv) != 2 or not os.environ.get("ZEM_SIM_NETNS"):
        print("usage: run through scripts/demo", file=sys.stderr)
        return 2
    engine = os.path.abspath(argv[1])
    found = printers()
    work = tempfile.mkdtemp(prefix="zemdemo-")
    server = None
    try:
        certs = os.path.join(work, "certs")
        store = os.path.join(work, "server-store")
        os.makedirs(certs)
        subprocess.run([PYTHON, os.path.join(SERVERS, "soap_server.py"), "make-ca", certs], check=True)
        with open(os.path.join(work, "site.xml"), "w", encoding="utf-8") as f:
            f.write(site_configuration(found))
        server = subprocess.Popen(
            [PYTHON, os.path.join(SERVERS, "management_server.py"), "serve", "--site",
             os.path.join(work, "site.xml"), "--store", store, "--cert", os.path.join(certs, "server.pem"),
             "--key", os.path.join(certs, "server.key")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(os.path.join(work, "server.log"), "wb"))
        line = server.stdout.readline().decode()
        if not line.startswith("PORT "):
            print("demo: the test management server did not start", file=sys.stderr)
            return 1
        url = "https://127.0.0.1:%d/Services/ZEMWebService.asmx" % int(line.split()[1])

        for name in ("common", "home", "run"):
            os.makedirs(os.path.join(work, name), mode=0o700)
        settings = os.path.join(work, "ZEM.reg")
        fd = os.open(settings, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(settings_line("SiteKey", SITE_KEY) + settings_line("WebServiceURL", url) +
                    settings_line("ServerCAFile", os.path.join(certs, "ca.pem")) +
                    settings_line("UseLocalConfig", 0) + settings_line("LoggingLevel", 1) +
                    settings_line("Version", "2.0.1.0"))

        print("Simulated site: %s" % ", ".join("%s at %s" % p for p in found))
        print("Management server: %s" % url)
        print()
        print("zemengine -Discovery ...")
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(work, "home"), "TMPDIR": os.path.join(work, "home"),
               "ZEM_COMMON_APPDATA": os.path.join(work, "common"), "ZEM_SETTINGS_FILE": settings,
               "ZEM_RUN_DIR": os.path.join(work, "run"), "ZEM_SERVICE_BACKEND": "process"}
        output = os.path.join(work, "zemengine.out")
        with open(output, "wb") as out:
            code = subprocess.run([engine, "-Discovery"], env=env, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=300).returncode
        logs = os.path.join(work, "common", PRODUCT, "Logs")
        for message in engine_lines(os.path.join(logs, "ZEMENGINE_Event.log"), os.path.join(work, "common", PRODUCT)):
            print("  " + message)
        errors = os.path.join(logs, "ZEMENGINE_Error.log")
        if code != 0 or not os.path.exists(os.path.join(logs, "ZEMENGINE_Event.log")):
            print("demo: zemengine failed (exit code %d)" % code, file=sys.stderr)
            with open(output, errors="replace") as f:
                sys.stderr.write(f.read()[-4000:])
            return 1

        print()
        print("The management server received:")
        requests = sorted(n for n in os.listdir(store) if n.endswith("-CheckForUpdates.xml"))
        print("  %d configuration request(s) (CheckForUpdates), answered with the demo site" % len(requests))
        accepted = 0
        count = 0
        for name in sorted(n for n in os.listdir(store) if n.endswith("-upload.json")):
            with open(os.path.join(store, name), encoding="utf-8") as f:
                meta = json.load(f)
            key_matches = "the site key" if meta["LicenseKey"] == SITE_KEY else "a wrong site key"
            print("  upload (UploadZEMScanData): %d characters of packed data, version %s, %s; answered %s"
                  % (meta["size"], meta["ZEMVersion"], key_matches, meta["answer"]))
            if not meta["decoded"]:
                print("  it could not be decoded: %s" % meta["error"])
                continue
            with open(os.path.join(store, name.replace(".json", ".xml")), "rb") as f:
                document = f.read()
            print("  decoded (Base64, Blowfish-CBC, gzip) into a scan document of %d bytes:" % len(document))
            count += show_document(document)
            accepted += meta["answer"].lower() == "true"
        spool = os.path.join(work, "common", PRODUCT, "Spool")
        left = [n for n in os.listdir(spool) if n.endswith(".gzip")] if os.path.isdir(spool) else []
        print()
        print("Pending upload files left on the site: %d" % len(left))
        if os.path.exists(errors) and os.path.getsize(errors) > 0:
            with open(errors, encoding="utf-8", errors="replace") as f:
                problems = [l.rstrip() for l in f if "Nothing at this IP address" not in l]
            if problems:
                print("zemengine's error log:")
                for l in problems[-10:]:
                    print("  " + l)
        if accepted == 0 or count == 0:
            print("demo: FAILED: no printer was delivered", file=sys.stderr)
            return 1
        print("demo: OK")
        return 0
    finally:
        if server:
            end_served(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
