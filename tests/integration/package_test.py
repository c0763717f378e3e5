#!/usr/bin/python3
"""The product's Debian package as a Debian administrator meets it: cpack -G DEB packs the build, lintian
finds no error and no warning, the real dpkg installs it into a test root (dpkg --root) with the expected
files, stripped and (in builds with Debian's flags) hardened programs, the documentation Debian asks for, the
dependencies of the desktop entries and of the programs (ca-certificates, apt), and no debug symbol package;
then remove keeps the settings and data there and purge removes them. The maintainer scripts see DPKG_ROOT and leave this machine's services and files alone.
The installed logrotate rules, forced again and again while writers built from the programs' logger go on
writing (one in a shared sticky LogPath folder), keep every line and exit 0.

  package_test.py BUILD_DIR --hardened|--not-hardened

Exits 77 (skipped) without root, which dpkg --root needs to give the files their owners.
"""
import glob
import gzip
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PACKAGE = "zem-site-agent"
PROGRAMS = ["zemengine", "zemupdate", "zemhelper", "zemadmin", "zemlogview"]
EXPECTED = [
    "/usr/lib/zem/devices.dat",
    "/etc/logrotate.d/zem-site-agent",
    "/usr/share/doc/zem-site-agent/copyright",
    "/usr/share/doc/zem-site-agent/changelog.gz",
    "/usr/share/applications/zemadmin.desktop",
] + ["/usr/lib/zem/" + program for program in PROGRAMS]
# What desktop entries and window programs run that the package does not ship, and the package bringing it.
RUNS = {"pkexec": "pkexec", "xdg-open": "xdg-utils"}
# What the programs cannot work without besides their libraries: the authorities for HTTPS, apt for updates.
NEEDS = ["ca-certificates", "apt"]
SETTINGS = "etc/korvane/dalmoor/2.0/ZEM.reg"
DATA = "var/lib/Korvane Inc/Dalmoor/2.0"
# A LogPath folder that other accounts may write, as the guide recommends one to be made.
SHARED_LOGS = "var/lib/zemshared"
# An XML or HTML entity, which a Debian field would show as it stands.
ENTITY = re.compile(r"&(#[0-9]+|#x[0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);")


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stderr.write("%s failed (%d):\n%s%s" % (" ".join(argv), result.returncode, result.stdout,
                                                     result.stderr))
        sys.exit(1)
    return result.stdout


def check_lintian(package):
    output = run(["lintian", "--allow-root", "--display-level", ">=warning", package])
    findings = [line for line in output.splitlines() if re.match(r"^[EW]: ", line)]
    assert not findings, "lintian:\n" + "\n".join(findings)


def check_control(package, version):
    every_field = run(["dpkg-deb", "--field", package])
    assert not ENTITY.search(every_field), "an XML entity in the fields:\n" + every_field
    fields = run(["dpkg-deb", "--field", package, "Package", "Version", "Depends", "Description"])
    assert "Package: %s\n" % PACKAGE in fields and "Version: %s\n" % version in fields, fields
    depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
    assert "libcurl4" in depends and "libc6" in depends, depends  # from the shared libraries
    for needed in list(RUNS.values()) + NEEDS:
        assert re.search(r"(^|[ ,|])%s([ ,(|]|$)" % re.escape(needed), depends), "%s not in %s" % (needed, depends)
    long_description = fields.split("Description:", 1)[1].splitlines()[1:]
    assert len(long_description) >= 4, fields
    control = run(["dpkg-deb", "--info", package])
    for name in ("postinst", "prerm", "postrm", "conffiles"):
        assert name in control, control


def readelf(*arguments):
    return run(["readelf", "--wide"] + list(arguments), env={"LC_ALL": "C", "PATH": os.environ["PATH"]})


def check_elf(path, program, hardened):
    """Stripped: no symbol table and no debug sections. Hardened: full RELRO, BIND_NOW, PIE, stack
    protector and _FORTIFY_SOURCE (the last two seen as the checking functions the code calls)."""
    sections = readelf("--sections", path)
    assert ".symtab" not in sections and ".debug_" not in sections, path + " is not stripped"
    if not hardened:
        return
    assert "GNU_RELRO" in readelf("--program-headers", path), path + ": no RELRO"
    dynamic = readelf("--dynamic", path)
    assert re.search(r"\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b", dynamic), path + ": no BIND_NOW"
    if program:
        assert re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic), path + ": not PIE"
        symbols = readelf("--dyn-syms", path)
        assert "__stack_chk_fail" in symbols, path + ": no stack protector"
        assert re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")), path + ": not fortified"


def dpkg(root, *arguments):
    # The libraries the package depends on are this machine's, not the test root's.
    run(["dpkg", "--root=" + root, "--log=" + os.path.join(root, "var/log/dpkg.log"), "--force-script-chrootless",
         "--force-depends"] + list(arguments))


def check_desktop_entries(root, listed):
    for entry in glob.glob(os.path.join(root, "usr/share/applications/*.desktop")):
        with open(entry) as f:
            command = re.search(r"^Exec=(\S+)", f.read(), re.M).group(1)
        name = os.path.basename(command)
        assert command in listed or name in RUNS, "%s runs %s, which nothing provides" % (entry, command)


def numbers_in(text):
    return [int(number) for number in re.findall(r"\tline ([0-9]+)\r\n", text)]


def lines_kept(log):
    """The line numbers in a log, its older file and any rotated copy of either, plain or compressed."""
    kept = []
    for path in glob.glob(log[:-len(".log")] + ".*"):
        if not path.endswith(".lock"):
            opener = gzip.open if path.endswith(".gz") else open
            with opener(path, "rt", newline="") as f:
                kept += numbers_in(f.read())
    return kept


def check_rotation(root, build, work):
    """Runs the installed rules (their folders taken into the test root, below Debian's global "create") with
    logrotate -f each time the writers have rolled over, while they go on writing: no line may be lost, and
    every run exits 0, also over the sticky folder other accounts may write."""
    rules = ["create\n"]  # as Debian's logrotate.conf says for every rule
    for name in ("zem-site-agent", "zem-site-agent-logpath"):
        with open(os.path.join(root, "etc/logrotate.d", name)) as f:
            rules.append(f.read().replace('"/', '"%s/' % root))
    assert SHARED_LOGS + "/ZEMENGINE*.old.log" in rules[2], rules[2]
    config = os.path.join(work, "logrotate.conf")
    with open(config, "w") as f:
        f.write("".join(rules))
    logs = [os.path.join(root, SHARED_LOGS, "ZEMENGINE_Event.log"),
            os.path.join(root, DATA, "Logs/ZEMENGINEUpdater_Event.log")]
    os.makedirs(os.path.dirname(logs[1]), exist_ok=True)
    # A roll-over every two seconds or so; each older file is rotated as soon as it appears, long before the
    # writer's next roll-over would replace it.
    writers = [subprocess.Popen([os.path.join(build, "tests/zem_log_writer"), log, str(512 * 1024), "100"],
                                stdout=subprocess.PIPE, text=True) for log in logs]
    copies = {log: 0 for log in logs}
    runs = 0
    try:
        for writer in writers:
            assert writer.stdout.readline() == "ready\n", "the writer did not start"
        deadline = time.monotonic() + 120
        # Fewer rotations than the rule keeps copies (7), so that every line is still there.
        while min(copies.values()) < 3 and max(copies.values()) < 6 and runs < 12:
            assert time.monotonic() < deadline, "copies %s" % copies
            if not any(os.path.exists(log[:-len(".log")] + ".old.log") for log in logs):
                time.sleep(0.005)
                continue
            result = subprocess.run(["logrotate", "--force", "--state", os.path.join(work, "logrotate.state"),
                                     config], capture_output=True, text=True)
            assert result.returncode == 0 and not result.stderr, "logrotate failed (%d): %s" % (
                result.returncode, result.stderr)
            runs += 1
            for log in logs:
                copies[log] = len(glob.glob(log[:-len(".log")] + ".old.log.*"))
    finally:
        for writer in writers:
            writer.send_signal(signal.SIGTERM)
    for writer, log in zip(writers, logs):
        written, _ = writer.communicate(timeout=60)
        assert writer.returncode == 0, "the writer of %s failed" % log
        kept = lines_kept(log)
        last = int(written)
        missing = sorted(set(range(1, last + 1)) - set(kept))
        assert not missing and len(kept) == last, "%s: %d of %d lines lost (the first %s)" % (
            log, len(missing), last, missing[:5])
        # Every copy compressed, the newest first.
        base = log[:-len(".log")] + ".old.log"
        names = sorted(os.path.basename(path) for path in glob.glob(base + ".*"))
        expected = ["%s.%d.gz" % (os.path.basename(base), number) for number in range(1, len(names) + 1)]
        assert len(names) >= 2 and names == sorted(expected), names


def main(argv):
    if os.geteuid() != 0:
        print("needs root for dpkg --root")
        return 77
    build, hardened = argv[1], argv[2] == "--hardened"
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="zem-package-") as work:
        out = os.path.join(work, "out")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")])
        packages = glob.glob(os.path.join(out, PACKAGE + "_*.deb"))
        assert len(packages) == 1, packages
        package = packages[0]
        version = os.path.basename(package).split("_")[1]
        packed = time.monotonic()

        check_lintian(package)
        linted = time.monotonic()
        check_control(package, version)
        # No debug symbol package: none that lintian would accept comes out of CPack.
        assert not glob.glob(os.path.join(out, "*.ddeb")), os.listdir(out)

        root = os.path.join(work, "root")
        for folder in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "var/log"):
            os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        os.makedirs(os.path.join(root, os.path.dirname(SETTINGS)))
        with open(os.path.join(root, SETTINGS), "w") as f:
            f.write("LogPath=sz:/%s/\n" % SHARED_LOGS)
        os.makedirs(os.path.join(root, SHARED_LOGS))
        os.chmod(os.path.join(root, SHARED_LOGS), 0o1777)
        dpkg(root, "--install", package)

        admin = "--admindir=" + os.path.join(root, "var/lib/dpkg")
        listed = run(["dpkg-query", admin, "--listfiles", PACKAGE]).split("\n")
        status = run(["dpkg-query", admin, "--show", "--showformat=${db:Status-Status}", PACKAGE])
        assert status == "installed", status
        for path in EXPECTED:
            assert path in listed, "%s not listed" % path
            assert os.path.isfile(root + path), "%s not installed" % path
        for path in listed:
            assert not path.startswith(("/usr/local", "/tmp", build)), path
        for path in [p for p in listed if p.startswith("/usr/lib/zem/") and os.path.isfile(root + p)]:
            with open(root + path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    check_elf(root + path, os.path.basename(path) in PROGRAMS, hardened)
        with gzip.open(root + "/usr/share/doc/zem-site-agent/changelog.gz", "rt") as f:
            assert f.readline().startswith("%s (%s) " % (PACKAGE, version)), "changelog of another version"
        with open(root + "/usr/share/doc/zem-site-agent/copyright") as f:
            copyright = f.read()
        assert "License:" in copyright
        # The LGPL libraries the programs link are named with their licence.
        for library in ("pacparser (libpacparser1): GNU Lesser General Public License, version 3",
                        "Qt 6 (libqt6core6, libqt6gui6, libqt6widgets6): GNU Lesser General"):
            assert library in copyright, library
        check_desktop_entries(root, listed)
        with open(os.path.join(root, SETTINGS)) as f:
            assert "Version=sz:%s\n" % version in f.read(), "the version is not in the settings file"
        rotating = time.monotonic()
        check_rotation(root, build, work)
        rotated = time.monotonic()

        # What the programs write at a site: remove keeps it, purge takes it away.
        written = [os.path.join(root, DATA, relative) for relative in ("Spool/1.xml", "Logs/ZEMENGINE_Event.log")]
        not_ours = os.path.join(root, SHARED_LOGS, "notes.log")
        open(not_ours, "w").close()
        for path in written:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        dpkg(root, "--remove", PACKAGE)
        for path in written + [os.path.join(root, SETTINGS)]:
            assert os.path.exists(path), "remove took %s" % path
        assert not os.path.exists(os.path.join(root, "usr/lib/zem/zemengine")), "remove kept the programs"
        dpkg(root, "--purge", PACKAGE)
        for folder in ("etc/korvane", "var/lib/Korvane Inc", "etc/logrotate.d/zem-site-agent",
                       "etc/logrotate.d/zem-site-agent-logpath"):
            assert not os.path.lexists(os.path.join(root, folder)), "purge left %s" % folder
        # The LogPath folder is shared: only the programs' logs and their rotated copies go.
        left = os.listdir(os.path.join(root, SHARED_LOGS))
        assert left == [os.path.basename(not_ours)], left
        print("%s: %d paths; cpack %.1f s, lintian %.1f s, rotation %.1f s, all %.1f s" %
              (os.path.basename(package), len([p for p in listed if p]), packed - started, linted - packed,
               rotated - rotating, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
