#!/usr/bin/python3
"""The package's maintainer scripts, as the build writes them, with each action dpkg may pass them, against
stand-in programs, with and without systemd running the machine.

  maintainer_scripts_test.py BUILD_DIR

Each run happens in a mount namespace of its own: /etc, /var/lib, /usr/lib and /usr/sbin are overlays whose
changes land in a temporary folder (the stand-ins sit in /usr/lib/zem there, a policy-rc.d in /usr/sbin when
a case has one), /run is an empty tmpfs that holds /run/systemd/system when systemd is to be present, and a
stand-in systemctl answers from the stand-ins' state. The scripts start the services through this machine's
deb-systemd-invoke, which asks policy-rc.d and the stand-in systemctl. Nothing of this machine changes.
Exits 77 (skipped) without root, which the mounts need.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A service program: records its command line and keeps its service's state in files. Like the real one, its
# first -Install registers and enables the service, a later one changes neither.
STANDIN_PROGRAM = r"""#!/bin/sh
name=${0##*/}
echo "$name $*" >>"$ZEM_STANDIN_STATE/calls"
case "$name" in
    zemengine) state="$ZEM_STANDIN_STATE/ZEMENGINE" ;;
    *) state="$ZEM_STANDIN_STATE/ZEMENGINEUpdater" ;;
esac
case "$1" in
    -Install)
        if [ ! -e "$state.installed" ]; then
            touch "$state.installed" "$state.enabled"
        fi ;;
    -Uninstall) rm -f "$state.installed" "$state.enabled" "$state.running" ;;
esac
exit 0
"""

# systemctl as deb-systemd-invoke asks it: is-enabled, is-active, start and restart of units. A service that
# stops is deactivating for one more query; a start or restart of it waits until it has stopped.
STANDIN_SYSTEMCTL = r"""#!/bin/sh
words=""
for word in "$@"; do
    case "$word" in
        -*) ;;
        *) words="$words $word" ;;
    esac
done
set -- $words
echo "systemctl $*" >>"$ZEM_STANDIN_STATE/calls"
action=$1
shift
for unit in "$@"; do
    state="$ZEM_STANDIN_STATE/${unit%.service}"
    case "$action" in
        is-enabled)
            if [ -e "$state.enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
        is-active)
            if [ -e "$state.stopping" ]; then
                left=$(($(cat "$state.stopping") - 1))
                if [ "$left" -gt 0 ]; then echo "$left" >"$state.stopping"; else rm "$state.stopping"; fi
                echo deactivating
                exit 3
            elif [ -e "$state.running" ]; then
                echo active
            else
                echo inactive
                exit 3
            fi ;;
        start | restart)
            [ -e "$state.installed" ] || exit 5
            rm -f "$state.stopping"
            touch "$state.running" ;;
        *) exit 1 ;;
    esac
done
exit 0
"""

NAMESPACE = r"""set -e
work=$1
shift
for folder in etc var/lib usr/lib usr/sbin; do
    mount -t overlay overlay -o "lowerdir=/$folder,upperdir=$work/upper/$folder,workdir=$work/work/$folder" "/$folder"
done
mount -t tmpfs tmpfs /run
# Only a case's own policy-rc.d, none where the case has none (this machine may have one).
if [ "$ZEM_POLICY" != 1 ]; then
    rm -f /usr/sbin/policy-rc.d
fi
if [ "$ZEM_WITH_SYSTEMD" = 1 ]; then
    mkdir -p /run/systemd/system
fi
exec "$@"
"""

SETTINGS = "etc/korvane/dalmoor/2.0/ZEM.reg"
DATA = "var/lib/Korvane Inc/Dalmoor/2.0"
LOGPATH = "var/lib/zemlogs"
LOGPATH_ROTATION = "etc/logrotate.d/zem-site-agent-logpath"

INSTALLED = ["zemengine -Install", "zemupdate -Install"]
UNINSTALLED = ["zemupdate -Uninstall", "zemengine -Uninstall"]
START = ["systemctl start ZEMENGINE.service ZEMENGINEUpdater.service"]
RESTART = ["systemctl restart ZEMENGINE.service ZEMENGINEUpdater.service"]
BOTH = ("ZEMENGINE", "ZEMENGINEUpdater")

# script, arguments dpkg passes, services before, what is called with systemd (the programs' commands and
# systemctl's actions, its queries left out), the services' state afterwards with systemd, what the files show
# afterwards: "configured" (version and LogPath rotation written, the rest kept), "kept" (untouched),
# "purged" (the product's files gone, others kept).
# Services before: "new" (not registered), "stopped" and "running" (registered and enabled), "stopping" (a
# stop not yet ended), "disabled" (registered, disabled and stopped by the administrator), "refused" (running,
# and a policy-rc.d that refuses every action, as image builders and containers set).
CASES = [
    ("postinst", ["configure", ""], "new", INSTALLED + START, "installed enabled running", "configured"),
    ("postinst", ["configure", "2.0.0.0"], "running", INSTALLED + RESTART, "installed enabled running",
     "configured"),
    # A reinstall of the same version restarts too: the programs on disk are new files.
    ("postinst", ["configure", "@VERSION@"], "running", INSTALLED + RESTART, "installed enabled running",
     "configured"),
    ("postinst", ["configure", "2.0.0.0"], "stopping", INSTALLED + RESTART, "installed enabled running",
     "configured"),
    ("postinst", ["configure", "2.0.0.0"], "disabled", INSTALLED, "installed", "configured"),
    ("postinst", ["configure", ""], "disabled", INSTALLED, "installed", "configured"),
    ("postinst", ["configure", "2.0.0.0"], "refused", INSTALLED, "installed enabled running", "configured"),
    ("postinst", ["configure", ""], "refused", INSTALLED, "installed enabled running", "configured"),
    ("postinst", ["abort-upgrade", "2.0.9.0"], "stopped", INSTALLED + RESTART, "installed enabled running",
     "configured"),
    ("postinst", ["abort-remove"], "stopped", INSTALLED + START, "installed enabled running", "configured"),
    ("postinst", ["abort-deconfigure", "in-favour", "other", "1.0", "removing", "zem-site-agent", "2.0.1.0"],
     "stopped", INSTALLED + RESTART, "installed enabled running", "configured"),
    ("prerm", ["upgrade", "2.0.9.0"], "running", [], "installed enabled running", "kept"),
    ("prerm", ["failed-upgrade", "2.0.0.0"], "running", [], "installed enabled running", "kept"),
    ("prerm", ["remove"], "running", UNINSTALLED, "", "kept"),
    ("prerm", ["deconfigure", "in-favour", "other", "1.0"], "running", UNINSTALLED, "", "kept"),
    ("postrm", ["upgrade", "2.0.9.0"], "stopped", [], "installed enabled", "kept"),
    ("postrm", ["failed-upgrade", "2.0.0.0"], "stopped", [], "installed enabled", "kept"),
    ("postrm", ["abort-upgrade", "2.0.0.0"], "stopped", [], "installed enabled", "kept"),
    ("postrm", ["abort-install"], "stopped", [], "installed enabled", "kept"),
    ("postrm", ["remove"], "stopped", [], "installed enabled", "kept"),
    ("postrm", ["purge"], "stopped", [], "installed enabled", "purged"),
]

# The units the programs write, with the enable links: postrm removes them when systemd did not run prerm.
# An administrator's own drop-in stays.
UNITS = "etc/systemd/system"
UNIT_FILES = [UNITS + "/%s.service" % s for s in BOTH] + [UNITS + "/%s.service.d/zem.conf" % s for s in BOTH]
UNIT_LINKS = [UNITS + "/multi-user.target.wants/%s.service" % s for s in BOTH]
ADMIN_DROP_IN = UNITS + "/ZEMENGINE.service.d/site.conf"

SEEDED_SETTINGS = ("SiteKey=sz:secret\n version = sz : 1.0.0.0\nLogPath=sz:/var/lib/zem\\x6cogs/\n"
                   "LoggingLevel=dword:2\n")
SEEDED_FILES = {
    SETTINGS: SEEDED_SETTINGS,
    SETTINGS + ".lock": "",
    DATA + "/Spool/1.xml": "<scan/>",
    DATA + "/Logs/ZEMENGINE_Event.log": "started\n",
    DATA + "/Config/ZEMConfig.xml": "<config/>",
    LOGPATH + "/ZEMENGINE_Event.log": "started\n",
    LOGPATH + "/ZEMENGINE_Event.log.1.gz": "",
    LOGPATH + "/ZAVIVidive_Error.log": "failed\n",
    LOGPATH + "/CanonPlugin.log": "debug\n",
    LOGPATH + "/CanonPlugin.old.log": "debug\n",
    LOGPATH + "/ZEMENGINE_Error.old.log.2.gz": "",
    LOGPATH + "/other.log": "not ours\n",
    LOGPATH_ROTATION: "# written by an earlier configuration\n",
    "run/korvane/ZEMENGINERUNNING": "",
}


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no project version in the build")


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def run_script(build, work, script, arguments, systemd, before):
    """Runs one script in a namespace of its own; returns (exit code, stderr, calls, upper folder)."""
    upper = os.path.join(work, "upper")
    for folder in ("etc", "var/lib", "usr/lib", "usr/sbin"):
        os.makedirs(os.path.join(upper, folder))
        os.makedirs(os.path.join(work, "work", folder))
    for relative, text in SEEDED_FILES.items():
        if relative.startswith("run/"):
            continue  # /run is an empty tmpfs; the run folder is seeded below
        write(os.path.join(upper, relative), text, 0o600)
    shutil.copy(os.path.join(SOURCE, "packaging/logrotate/zem-site-agent"),
                os.path.join(upper, "etc/logrotate.d/zem-site-agent"))
    state = os.path.join(work, "state")
    standins = os.path.join(work, "bin")
    os.makedirs(state)
    write(os.path.join(standins, "systemctl"), STANDIN_SYSTEMCTL, 0o755)
    for program in ("zemengine", "zemupdate"):
        write(os.path.join(upper, "usr/lib/zem", program), STANDIN_PROGRAM, 0o755)
    for relative in UNIT_FILES + [ADMIN_DROP_IN]:
        write(os.path.join(upper, relative), "[Service]\n")
    for relative in UNIT_LINKS:
        os.makedirs(os.path.dirname(os.path.join(upper, relative)), exist_ok=True)
        os.symlink("/" + relative.replace("multi-user.target.wants/", ""), os.path.join(upper, relative))
    if before == "refused":
        write(os.path.join(upper, "usr/sbin/policy-rc.d"), "#!/bin/sh\nexit 101\n", 0o755)
    states = {"new": [], "stopped": ["installed", "enabled"], "running": ["installed", "enabled", "running"],
              "stopping": ["installed", "enabled"], "disabled": ["installed"],
              "refused": ["installed", "enabled", "running"]}[before]
    for service in BOTH:
        for name in states:
            open(os.path.join(state, service + "." + name), "w").close()
        if before == "stopping":
            write(os.path.join(state, service + ".stopping"), "2\n")

    environment = {"PATH": standins + ":/usr/sbin:/usr/bin:/sbin:/bin", "ZEM_STANDIN_STATE": state,
                   "ZEM_WITH_SYSTEMD": "1" if systemd else "0", "ZEM_POLICY": "1" if before == "refused" else "0",
                   "LC_ALL": "C"}
    # The run folder lives in the namespace's /run: seed it there and report whether the script left it.
    command = ("mkdir -p /run/korvane && touch /run/korvane/ZEMENGINERUNNING && \"$@\"; status=$?; "
               "[ -e /run/korvane ] && echo run-folder-kept >&2; exit $status")
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", NAMESPACE,
                             "namespace", work, "/bin/sh", "-c", command, "run",
                             os.path.join(build, "packaging", script)] + arguments,
                            env=environment, capture_output=True, text=True, timeout=60)
    calls_file = os.path.join(state, "calls")
    calls = open(calls_file).read().splitlines() if os.path.exists(calls_file) else []
    return result.returncode, result.stderr, calls, upper


def present(path):
    """Whether the script left path in the overlay's upper folder: a whiteout (a character device 0/0) says it
    removed what the machine itself has there, as on a machine with the package installed."""
    try:
        st = os.lstat(path)
    except (FileNotFoundError, NotADirectoryError):  # a folder above it was removed
        return False
    return not (stat.S_ISCHR(st.st_mode) and st.st_rdev == 0)


def check_units(upper, script, action):
    """postrm remove and purge take the programs' units and enable links; all else leaves them."""
    gone = script == "postrm" and action in ("remove", "purge")
    for relative in UNIT_FILES + UNIT_LINKS:
        assert present(os.path.join(upper, relative)) != gone, "%s %s" % (relative, "left" if gone else
                                                                                 "removed")
    assert os.path.exists(os.path.join(upper, ADMIN_DROP_IN)), "the administrator's drop-in removed"


def check_files(upper, outcome, version, stderr):
    def exists(relative):
        return present(os.path.join(upper, relative))

    def text(relative):
        with open(os.path.join(upper, relative)) as f:
            return f.read()

    if outcome == "purged":
        for relative in SEEDED_FILES:
            expected = relative == LOGPATH + "/other.log"
            assert exists(relative) == expected, "%s %s" % (relative, "gone" if expected else "left")
        for folder in ("etc/korvane", "var/lib/Korvane Inc"):
            assert not exists(folder), folder + " left"
        assert "run-folder-kept" not in stderr, "run folder left"
        return
    assert "run-folder-kept" in stderr, "run folder removed"
    for relative, seeded in SEEDED_FILES.items():
        if relative.startswith("run/"):
            continue
        assert exists(relative), relative + " removed"
        changed = outcome == "configured" and relative in (SETTINGS, LOGPATH_ROTATION)
        assert (text(relative) != seeded) == changed, relative
    if outcome != "configured":
        return
    settings = text(SETTINGS)
    assert settings.startswith("SiteKey=sz:secret\n") and "LoggingLevel=dword:2\n" in settings, settings
    assert re.findall(r"(?im)^\s*version\s*=.*$", settings) == ["Version=sz:" + version], settings
    assert stat.S_IMODE(os.stat(os.path.join(upper, SETTINGS)).st_mode) == 0o600
    rotation = text(LOGPATH_ROTATION)
    # Only the older files, which no program writes, renamed; "su" for a folder other accounts may write.
    assert ('"/var/lib/zemlogs/ZEMENGINE*.old.log" "/var/lib/zemlogs/ZAVIVidive_*.old.log" '
            '"/var/lib/zemlogs/CanonPlugin*.old.log" {') in rotation, rotation
    assert "copytruncate" not in rotation and "nocreate" in rotation and "su root root" in rotation, rotation
    assert rotation.rstrip().endswith("}"), rotation


def main(argv):
    if os.geteuid() != 0:
        print("needs root for the mount namespaces")
        return 77
    build = argv[1]
    version = project_version(build)
    failures = []
    for script, arguments, before, calls_with_systemd, after, outcome in CASES:
        arguments = [version if argument == "@VERSION@" else argument for argument in arguments]
        for systemd in (True, False):
            name = "%s %s, %s, %s" % (script, " ".join(arguments), before, "systemd" if systemd else "no systemd")
            with tempfile.TemporaryDirectory(prefix="zem-maintscripts-") as work:
                status, stderr, calls, upper = run_script(build, work, script, arguments, systemd, before)
                try:
                    assert status == 0, "exit code %d: %s" % (status, stderr)
                    acted = [call for call in calls if not call.startswith(("systemctl is-active ",
                                                                            "systemctl is-enabled "))]
                    expected = calls_with_systemd if systemd else []
                    assert acted == expected, "called %s, expected %s; %s" % (acted, expected, stderr)
                    assert "zem-site-agent:" not in stderr, stderr
                    if systemd:
                        states = sorted(f for f in os.listdir(os.path.join(work, "state")) if f != "calls")
                        wanted = sorted("%s.%s" % (s, word) for s in BOTH for word in after.split())
                        assert states == wanted, "services left %s, expected %s" % (states, wanted)
                    check_units(upper, script, arguments[0])
                    check_files(upper, outcome, version, stderr)
                    print("ok   %s" % name)
                except AssertionError as error:
                    print("FAIL %s: %s" % (name, error))
                    failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
