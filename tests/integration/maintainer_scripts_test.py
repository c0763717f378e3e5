#!/usr/bin/python3
"""The package's maintainer scripts, as the build writes them, with each action dpkg may pass them, against
stand-in programs, with and without systemd running the machine.

  maintainer_scripts_test.py BUILD_DIR

Each run happens in a mount namespace of its own: /etc, /var/lib and /usr/lib are overlays whose changes land
in a temporary folder (the stand-ins sit in /usr/lib/zem there), /run is an empty tmpfs that holds
/run/systemd/system when systemd is to be present, and a stand-in systemctl answers from the stand-ins'
state. Nothing of this machine changes. Exits 77 (skipped) without root, which the mounts need.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A service program: records its command line and keeps its service's state in files. A stop leaves the
# service stopping for one more state query. Like the real one it refuses to start a service that runs
# (E_FAIL, exit code 5) and reports a start asked for while it stops as not started (1).
STANDIN_PROGRAM = r"""#!/bin/sh
name=${0##*/}
echo "$name $*" >>"$ZEM_STANDIN_STATE/calls"
case "$name" in
    zemengine) state="$ZEM_STANDIN_STATE/ZEMENGINE" ;;
    *) state="$ZEM_STANDIN_STATE/ZEMENGINEUpdater" ;;
esac
case "$1" in
    -Install) touch "$state.installed" ;;
    -Uninstall) rm -f "$state.installed" "$state.running" ;;
    -Start)
        [ -e "$state.installed" ] || exit 0
        [ -e "$state.running" ] && exit 5
        [ -e "$state.stopping" ] && exit 1
        touch "$state.running" ;;
    -Restart)
        [ -e "$state.installed" ] || exit 0
        touch "$state.running" ;;
    -Stop)
        if [ -e "$state.running" ]; then
            rm -f "$state.running"
            echo 1 >"$state.stopping"
        fi ;;
esac
exit 0
"""

STANDIN_SYSTEMCTL = r"""#!/bin/sh
echo "systemctl $*" >>"$ZEM_STANDIN_STATE/calls"
[ "$1" = is-active ] || exit 1
state="$ZEM_STANDIN_STATE/${2%.service}"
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
fi
"""

NAMESPACE = r"""set -e
work=$1
shift
for folder in etc var/lib usr/lib; do
    mount -t overlay overlay -o "lowerdir=/$folder,upperdir=$work/upper/$folder,workdir=$work/work/$folder" "/$folder"
done
mount -t tmpfs tmpfs /run
if [ "$ZEM_WITH_SYSTEMD" = 1 ]; then
    mkdir -p /run/systemd/system
fi
exec "$@"
"""

SETTINGS = "etc/korvane/dalmoor/2.0/ZEM.reg"
DATA = "var/lib/Korvane Inc/Dalmoor/2.0"
LOGPATH = "var/lib/zemlogs"
LOGPATH_ROTATION = "etc/logrotate.d/zem-site-agent-logpath"

ENGINE = ["zemengine -Install", "zemengine -Start"]
UPDATER = ["zemupdate -Install", "zemupdate -Start"]
STARTED = ENGINE + UPDATER
RESTARTED = ["zemengine -Install", "zemengine -Restart", "zemupdate -Install", "zemupdate -Restart"]
INSTALLED = ["zemengine -Install", "zemupdate -Install"]
UNINSTALLED = ["zemupdate -Uninstall", "zemengine -Uninstall"]

# script, arguments dpkg passes, services before (stopped, running, stopping: a stop not yet ended), programs
# called with systemd, what the files show
# afterwards: "configured" (version and LogPath rotation written, the rest kept), "kept" (untouched),
# "purged" (the product's files gone, others kept).
CASES = [
    ("postinst", ["configure", ""], "stopped", STARTED, "configured"),
    ("postinst", ["configure", "2.0.0.0"], "running", RESTARTED, "configured"),
    ("postinst", ["configure", "@VERSION@"], "running", INSTALLED, "configured"),
    ("postinst", ["configure", "2.0.0.0"], "stopping", STARTED, "configured"),
    ("postinst", ["abort-upgrade", "2.0.9.0"], "stopped", STARTED, "configured"),
    ("postinst", ["abort-remove"], "stopped", STARTED, "configured"),
    ("postinst", ["abort-deconfigure", "in-favour", "other", "1.0", "removing", "zem-site-agent", "2.0.1.0"],
     "stopped", STARTED, "configured"),
    ("prerm", ["upgrade", "2.0.9.0"], "running", [], "kept"),
    ("prerm", ["failed-upgrade", "2.0.0.0"], "running", [], "kept"),
    ("prerm", ["remove"], "running", UNINSTALLED, "kept"),
    ("prerm", ["deconfigure", "in-favour", "other", "1.0"], "running", UNINSTALLED, "kept"),
    ("postrm", ["upgrade", "2.0.9.0"], "stopped", [], "kept"),
    ("postrm", ["failed-upgrade", "2.0.0.0"], "stopped", [], "kept"),
    ("postrm", ["abort-upgrade", "2.0.0.0"], "stopped", [], "kept"),
    ("postrm", ["abort-install"], "stopped", [], "kept"),
    ("postrm", ["remove"], "stopped", [], "kept"),
    ("postrm", ["purge"], "stopped", [], "purged"),
]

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
    LOGPATH + "/other.log": "not ours\n",
    LOGPATH_ROTATION: "# written by an earlier configuration\n",
    "run/korvane/ZEMENGINERUNNING": "",
}


def services_after(script, action):
    """State files of both services once a script with systemd has ended: after a configuration both run, an
    upgrade leaves them running for the new postinst to restart, after a removal they are gone."""
    if script == "prerm" and action in ("remove", "deconfigure"):
        return []
    states = [".installed", ".running"] if script == "postinst" or action in ("upgrade", "failed-upgrade") \
        else [".installed"]
    return sorted(s + state for s in ("ZEMENGINE", "ZEMENGINEUpdater") for state in states)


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
    for folder in ("etc", "var/lib", "usr/lib"):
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
    for service in ("ZEMENGINE", "ZEMENGINEUpdater"):
        open(os.path.join(state, service + ".installed"), "w").close()
        if before == "running":
            open(os.path.join(state, service + ".running"), "w").close()
        elif before == "stopping":
            write(os.path.join(state, service + ".stopping"), "2\n")

    environment = {"PATH": standins + ":/usr/sbin:/usr/bin:/sbin:/bin", "ZEM_STANDIN_STATE": state,
                   "ZEM_WITH_SYSTEMD": "1" if systemd else "0", "LC_ALL": "C"}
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


def check_files(upper, outcome, version, stderr):
    def exists(relative):
        return os.path.lexists(os.path.join(upper, relative))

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
    assert '"/var/lib/zemlogs/ZEMENGINE*.log" "/var/lib/zemlogs/ZAVIVidive_*.log" {' in rotation, rotation
    assert "copytruncate" in rotation and rotation.rstrip().endswith("}"), rotation


def main(argv):
    if os.geteuid() != 0:
        print("needs root for the mount namespaces")
        return 77
    build = argv[1]
    version = project_version(build)
    failures = []
    for script, arguments, before, calls_with_systemd, outcome in CASES:
        arguments = [version if argument == "@VERSION@" else argument for argument in arguments]
        for systemd in (True, False):
            name = "%s %s, %s, %s" % (script, " ".join(arguments), before, "systemd" if systemd else "no systemd")
            with tempfile.TemporaryDirectory(prefix="zem-maintscripts-") as work:
                status, stderr, calls, upper = run_script(build, work, script, arguments, systemd, before)
                try:
                    assert status == 0, "exit code %d: %s" % (status, stderr)
                    programs = [call for call in calls if not call.startswith("systemctl ")]
                    expected = calls_with_systemd if systemd else []
                    assert programs == expected, "called %s, expected %s" % (programs, expected)
                    assert not [call for call in calls if call.startswith("systemctl ") and
                                not call.startswith("systemctl is-active ")], calls
                    assert "zem-site-agent:" not in stderr, stderr
                    if systemd and script != "postrm":
                        states = sorted(f for f in os.listdir(os.path.join(work, "state")) if f != "calls")
                        assert states == services_after(script, arguments[0]), "services left %s" % states
                    check_files(upper, outcome, version, stderr)
                    print("ok   %s" % name)
                except AssertionError as error:
                    print("FAIL %s: %s" % (name, error))
                    failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
