"""A Debian root booted under the real systemd in a container (systemd-nspawn), for the package test.

The root is made with debootstrap from the Debian archive this machine uses (its suites as the root's
sources) and kept below CACHE between runs; each run boots a copy. The container has no network of its own
beyond its loopback: packages are fetched into the root while it is still a chroot. Each container runs in
cgroups of its own, so that two runs at once do not see each other's processes, and so does every program of
this machine started in its network: stopping a container kills everything in those groups. A Guard, a process
of its own, does the same when the test ends without its own teardown (SIGKILL, as CTest's timeout sends).
"""
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback

SUITE = "bookworm"
CACHE = os.environ.get("ZEM_SYSTEMD_TEST_CACHE", "/var/cache/zem-systemd-test")
ROOT_PACKAGES = "systemd,systemd-sysv,dbus"
CONTAINER_PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class Unavailable(Exception):
    """What the test needs is missing here (the reason is the message)."""


def run(argv, timeout=600, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s%s" % (" ".join(argv), result.returncode, result.stdout[-3000:],
                                                     result.stderr[-3000:]))
    return result


def host_debian_sources():
    """(uri, suite, components) of this machine's Debian suites of SUITE (main, updates, security)."""
    entries = []
    paths = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*"))
    for path in paths:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if path.endswith(".sources"):
            for block in text.split("\n\n"):
                fields = {}
                for line in block.splitlines():
                    if ":" in line and not line.startswith(("#", " ")):
                        name, _, value = line.partition(":")
                        fields[name.strip().lower()] = value.split()
                if "deb" not in fields.get("types", []):
                    continue
                for uri in fields.get("uris", []):
                    for suite in fields.get("suites", []):
                        entries.append((uri, suite, fields.get("components", ["main"])))
        else:
            for line in text.splitlines():
                words = line.split("#", 1)[0].split()
                if words[:1] == ["deb"]:
                    words = [w for w in words[1:] if not w.startswith("[")]
                    if len(words) >= 3:
                        entries.append((words[0], words[1], words[2:]))
    ours = [(u, s, c) for u, s, c in entries if "debian" in u and (s == SUITE or s.startswith(SUITE + "-"))]
    if not ours:
        ours = [("http://deb.debian.org/debian", SUITE, ["main"]),
                ("http://deb.debian.org/debian", SUITE + "-updates", ["main"]),
                ("http://deb.debian.org/debian-security", SUITE + "-security", ["main"])]
    return ours


def chroot_run(root, argv, **kwargs):
    """argv run in the root, with none of this process's environment: TMPDIR, HOME and the like name places
    of this machine, not of the root."""
    env = dict({"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C"}, **kwargs.pop("env", {}))
    return run(["chroot", root] + argv, env=env, **kwargs)


def chroot_apt(root, arguments, timeout=900):
    return chroot_run(root, ["apt-get", "-q", "-y", "--no-install-recommends"] + arguments, timeout=timeout,
                      check=False, env={"DEBIAN_FRONTEND": "noninteractive"})


def prepare_base(packages, log, copy_to):
    """The cached root, made when missing, with the packages installed (daemons not started in the chroot),
    copied to copy_to. The copy is made under the cache's lock: another run may be installing into the cached
    root meanwhile, with a policy-rc.d in it that would keep the copy's services from starting.
    Raises Unavailable when the archive cannot be reached for what is missing."""
    os.makedirs(CACHE, mode=0o700, exist_ok=True)
    base = os.path.join(CACHE, SUITE)
    with open(os.path.join(CACHE, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        sources = host_debian_sources()
        if not os.path.exists(os.path.join(base, ".zem-complete")):
            partial = base + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            shutil.rmtree(base, ignore_errors=True)
            mirror = next((u for u, s, _ in sources if s == SUITE), "http://deb.debian.org/debian")
            started = time.monotonic()
            made = run(["debootstrap", "--variant=minbase", "--include=" + ROOT_PACKAGES, SUITE, partial, mirror],
                       timeout=1800, check=False)
            if made.returncode != 0:
                shutil.rmtree(partial, ignore_errors=True)
                raise Unavailable("debootstrap could not make a %s root from %s (the Debian archive is not "
                                  "reachable?): %s" % (SUITE, mirror, made.stdout[-500:] + made.stderr[-500:]))
            with open(os.path.join(partial, "etc/apt/sources.list"), "w") as f:
                for uri, suite, components in sources:
                    f.write("deb %s %s %s\n" % (uri, suite, " ".join(components)))
            open(os.path.join(partial, ".zem-complete"), "w").close()
            os.rename(partial, base)
            log("debootstrap: %.0f s" % (time.monotonic() - started))
        # Package scripts must not start daemons in the chroot: they would run in this machine's network.
        policy = os.path.join(base, "usr/sbin/policy-rc.d")
        with open(policy, "w") as f:
            f.write("#!/bin/sh\nexit 101\n")
        os.chmod(policy, 0o755)
        try:
            shutil.copyfile("/etc/resolv.conf", os.path.join(base, "etc/resolv.conf"))
            started = time.monotonic()
            installed = chroot_apt(base, ["install"] + packages)
            if installed.returncode != 0:
                updated = chroot_apt(base, ["update"])
                installed = chroot_apt(base, ["install"] + packages) if updated.returncode == 0 else updated
            if installed.returncode != 0:
                raise Unavailable("the packages the test needs could not be fetched into the root (the Debian "
                                  "archive is not reachable?): %s" % (installed.stdout[-500:] +
                                                                      installed.stderr[-500:]))
            chroot_apt(base, ["clean"])
            log("packages in the root: %.0f s" % (time.monotonic() - started))
        finally:
            os.unlink(policy)
        run(["cp", "-a", "--reflink=auto", base, copy_to], timeout=900)


def package_dependencies(deb):
    """The names of a package's Depends (the first of each alternative)."""
    depends = run(["dpkg-deb", "--field", deb, "Depends"]).stdout
    names = []
    for item in depends.split(","):
        name = item.split("|")[0].split("(")[0].strip()
        if name:
            names.append(name)
    return names


def cgroups_of(name):
    """The cgroup folders of that name in each hierarchy a process belongs to here (v1's named systemd one and
    the unified one on a hybrid machine, or the unified one alone)."""
    groups = []
    for hierarchy in ("/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"):
        if os.path.exists(os.path.join(hierarchy, "cgroup.procs")):
            groups.append(os.path.join(hierarchy, name))
            if hierarchy == "/sys/fs/cgroup":
                break
    return groups


def enter_cgroups(groups):
    """Moves the calling process into the groups (made when missing); for preexec_fn."""
    for group in groups:
        os.makedirs(group, exist_ok=True)
        with open(os.path.join(group, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))


def processes_in(groups):
    """The pids in the groups and their sub-groups."""
    pids = set()
    for group in groups:
        for folder, _, _ in os.walk(group):
            try:
                with open(os.path.join(folder, "cgroup.procs")) as f:
                    pids.update(int(pid) for pid in f.read().split())
            except OSError:
                pass
    return pids


def kill_cgroups(groups, limit=120):
    """Kills every process in the groups, new ones forked meanwhile too, and removes the groups. Returns
    the pids still there after `limit` seconds (none, unless one hangs in the kernel)."""
    deadline = time.monotonic() + limit
    while True:
        for group in groups:
            try:
                with open(os.path.join(group, "cgroup.kill"), "w") as f:
                    f.write("1")
            except OSError:
                pass  # a v1 hierarchy, or the group is gone: the pids one by one below
        left = processes_in(groups)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for group in groups:
            # The container's own sub-groups first; they empty once its processes are gone.
            for folder, _, _ in os.walk(group, topdown=False):
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
        if not left and not any(os.path.exists(group) for group in groups):
            return set()
        if time.monotonic() >= deadline:
            return left
        time.sleep(0.2)


class Guard:
    """A process of its own (its own session, so a signal to this one's group does not reach it) that runs
    `cleanup` when this process ends without dismissing it: killed by SIGKILL, say, which leaves no teardown
    of its own. `cleanup` is a function of this program as it stood when the guard was made (a fork); what
    it prints goes to `log_path`."""

    def __init__(self, cleanup, log_path):
        read, self._write = os.pipe()  # not inherited by the programs started later: only we hold it open
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(self._write)
                os.setsid()
                for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                    signal.signal(number, signal.SIG_IGN)
                out = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
                null = os.open(os.devnull, os.O_RDONLY)
                os.dup2(null, 0)
                os.dup2(out, 1)
                os.dup2(out, 2)
                said = b""
                while True:
                    chunk = os.read(read, 64)
                    if not chunk:
                        break
                    said += chunk
                if said != b"dismissed":
                    print("the test ended without its teardown: cleaning up", flush=True)
                    cleanup()
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(0)
        os.close(read)
        self.pid = pid

    def dismiss(self):
        """This process has cleaned up itself: the guard ends without doing anything."""
        if self._write is not None:
            os.write(self._write, b"dismissed")
            os.close(self._write)
            self._write = None
            os.waitpid(self.pid, 0)


class Container:
    """A booted copy of the root: systemd as its PID 1, commands run inside with nsenter. The programs of this
    machine started in its network run in cgroups of their own, `helper_cgroups`."""

    def __init__(self, root, name, log_path):
        self.root = root
        self.name = name
        self.log_path = log_path
        self.process = None
        self.leader = None
        self.cgroups = cgroups_of(name)
        self.helper_cgroups = cgroups_of(name + "-helpers")

    def boot(self, limit=900):
        """Starts the container and waits until its systemd has finished starting: however long that takes on
        a loaded machine, up to `limit`; at once when nspawn ends or systemd says it will not get there."""
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            ["systemd-nspawn", "--quiet", "-D", self.root, "--boot", "--private-network", "--register=no",
             "--keep-unit", "--machine=" + self.name],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=lambda: enter_cgroups(self.cgroups),
            start_new_session=True)
        log.close()
        started = time.monotonic()
        state = "not started"
        while time.monotonic() < started + limit:
            if self.process.poll() is not None:
                raise RuntimeError("systemd-nspawn ended (%d); see %s" % (self.process.returncode, self.log_path))
            if self.leader is None:
                try:
                    with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as f:
                        children = f.read().split()
                    self.leader = int(children[0]) if children else None
                except OSError:
                    pass
            if self.leader is not None:
                state = self.sh("systemctl is-system-running", check=False).stdout.strip() or state
                if state in ("running", "degraded"):
                    return state
                if state in ("maintenance", "stopping"):
                    break
            time.sleep(0.5)
        raise RuntimeError("the container's systemd did not finish starting: %s after %.0f s"
                           % (state, time.monotonic() - started))

    def sh(self, command, check=True, timeout=300):
        """A shell command inside the container (all its namespaces, its root), with a clean environment."""
        return run(["nsenter", "-t", str(self.leader), "-a", "/usr/bin/env", "-i", CONTAINER_PATH, "LC_ALL=C",
                    "/bin/sh", "-c", command], timeout=timeout, check=check)

    def in_network(self, argv, **kwargs):
        """Starts one of this machine's programs in the container's network (loopback) only."""
        return subprocess.Popen(["nsenter", "-t", str(self.leader), "-n"] + argv,
                                preexec_fn=lambda: enter_cgroups(self.helper_cgroups), **kwargs)

    def reboot(self, limit=600):
        self.sh("systemctl reboot", check=False)
        try:
            self.process.wait(limit)
        except subprocess.TimeoutExpired:
            raise RuntimeError("the container did not go down for its reboot within %d s" % limit)
        self.leader = None
        return self.boot()

    def stop(self, limit=120):
        """Powers the container off, then kills whatever of it and of the programs started in its network is
        left, nspawn included, and removes their cgroups. Returns the pids that would not go (none)."""
        if self.process is not None and self.process.poll() is None and self.leader is not None:
            try:
                self.sh("systemctl poweroff", check=False, timeout=30)
                self.process.wait(limit)
            except subprocess.TimeoutExpired:
                pass
        left = kill_cgroups(self.cgroups + self.helper_cgroups)
        if self.process is not None:
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                left.add(self.process.pid)
        return left
