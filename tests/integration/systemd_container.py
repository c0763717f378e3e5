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
import select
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


def kill_if_in(pid, groups):
    """SIGKILL to the process of that pid if it is still in one of the groups: held by a pidfd while that is
    checked, since the pid read from the group may have ended and been given to another process since."""
    try:
        pidfd = os.pidfd_open(pid)
    except OSError:
        return
    try:
        names = ["/" + os.path.basename(group) for group in groups]
        with open("/proc/%d/cgroup" % pid) as f:
            paths = [line.rstrip("\n").split(":", 2)[-1] for line in f]
        if any(path == name or path.startswith(name + "/") for path in paths for name in names):
            signal.pidfd_send_signal(pidfd, signal.SIGKILL)
    except OSError:
        pass
    finally:
        os.close(pidfd)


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
            kill_if_in(pid, groups)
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


def stat_of(pid):
    """(state, ppid, start time in clock ticks since boot) of a process, or None when there is none of that pid."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()  # the name, in parentheses, may hold anything
    return fields[0], int(fields[1]), int(fields[19])


def read_proc(pid, name):
    try:
        if name.startswith("ns/"):
            return os.readlink("/proc/%d/%s" % (pid, name))
        with open("/proc/%d/%s" % (pid, name)) as f:
            return f.read().strip()
    except OSError:
        return "?"


def children_of(pid):
    children = []
    for path in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(path) as f:
                children += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return children


# The container's namespaces as nsenter names them; a time namespace nspawn does not make.
NAMESPACES = (("mnt", "--mount"), ("uts", "--uts"), ("ipc", "--ipc"), ("net", "--net"), ("pid", "--pid"),
              ("cgroup", "--cgroup"))


class Init:
    """A container's init as the test holds it: a pidfd, and its namespaces and root opened while its pid was
    still that process (its start time the same before and after). What is entered through them is that
    container, whoever has the pid later: pids wrap round, nspawn's own children come and go beside the init."""

    def __init__(self, pid, comm, pidfd, fds):
        self.pid = pid
        self.comm = comm
        self._pidfd = pidfd
        self._fds = fds  # {namespace or "root": fd}

    @staticmethod
    def find(nspawn):
        """(the init, None) when a child of nspawn (a pid the test holds: nspawn is its own unreaped child) is
        PID 1 of a pid namespace other than ours and no longer nspawn itself (it has started the init), else
        (None, what its children were)."""
        ours = os.readlink("/proc/self/ns/pid")
        seen = []
        for pid in children_of(nspawn):
            stat = stat_of(pid)
            comm = read_proc(pid, "comm")
            namespace = read_proc(pid, "ns/pid")
            nspid = read_proc(pid, "status").rpartition("NSpid:")[2].split("\n")[0].split()
            where = "this machine's pid namespace" if namespace == ours else "pid namespace %s" % namespace
            seen.append("pid %d %s (%s)" % (pid, comm, where))
            if stat is None or stat[1] != nspawn or namespace in (ours, "?") or nspid[-1:] != ["1"] or \
                    comm in ("systemd-nspawn", "?"):
                continue
            init = Init.open(pid, comm, stat[2], namespace)
            if init is not None:
                return init, None
        return None, "children of systemd-nspawn: %s" % (", ".join(seen) or "none")

    @staticmethod
    def open(pid, comm, started, namespace):
        fds = {}
        pidfd = None
        try:
            pidfd = os.pidfd_open(pid)
            for kind, _ in NAMESPACES:
                fds[kind] = os.open("/proc/%d/ns/%s" % (pid, kind), os.O_RDONLY | os.O_CLOEXEC)
            fds["root"] = os.open("/proc/%d/root" % pid, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            init = Init(pid, comm, pidfd, fds)
        except OSError:
            for fd in list(fds.values()) + ([pidfd] if pidfd is not None else []):
                os.close(fd)
            return None
        stat = stat_of(pid)
        pid_namespace = "pid:[%d]" % os.fstat(fds["pid"]).st_ino
        if stat is None or stat[2] != started or pid_namespace != namespace or not init.alive():
            init.close()
            return None
        return init

    def alive(self):
        """Whether the init has not ended: its pidfd turns readable when it does."""
        return self._pidfd is not None and not select.select([self._pidfd], [], [], 0)[0]

    def nsenter(self, kinds=None):
        """nsenter's words for entering the namespaces (all, or those of `kinds`) and the root, and the fds to
        pass it."""
        argv = ["nsenter"]
        for kind, option in NAMESPACES:
            if kinds is None or kind in kinds:
                argv.append("%s=/proc/self/fd/%d" % (option, self._fds[kind]))
        if kinds is None:
            argv += ["--root=/proc/self/fd/%d" % self._fds["root"], "--wd=/proc/self/fd/%d" % self._fds["root"]]
        return argv, tuple(self._fds.values())

    def signal(self, number):
        signal.pidfd_send_signal(self._pidfd, number)

    def close(self):
        for fd in self._fds.values():
            os.close(fd)
        self._fds = {}
        if self._pidfd is not None:
            os.close(self._pidfd)
            self._pidfd = None

    def __str__(self):
        return "pid %d %s" % (self.pid, self.comm)


class Container:
    """A booted copy of the root: systemd as its PID 1, commands run inside with nsenter, only ever through the
    init the test holds (Init). The programs of this machine started in its network run in cgroups of their
    own, `helper_cgroups`."""

    def __init__(self, root, name, log_path):
        self.root = root
        self.name = name
        self.log_path = log_path
        self.process = None
        self.init = None
        self.cgroups = cgroups_of(name)
        self.helper_cgroups = cgroups_of(name + "-helpers")

    def boot(self, limit=900, reach_limit=120):
        """Starts the container and waits until its systemd has finished starting: however long that takes on
        a loaded machine, up to `limit`; at once when nspawn ends or systemd says it will not get there. Its
        systemd must answer from inside within `reach_limit`: until then the init is looked for afresh."""
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            ["systemd-nspawn", "--quiet", "-D", self.root, "--boot", "--private-network", "--register=no",
             "--keep-unit", "--machine=" + self.name],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=lambda: enter_cgroups(self.cgroups),
            start_new_session=True)
        log.close()
        started = time.monotonic()
        reached = False
        seen = "nothing yet"
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("systemd-nspawn ended (%d), having seen %s; see %s"
                                   % (self.process.returncode, seen, self.log_path))
            if self.init is not None and not self.init.alive():
                seen = "its init (%s) ended" % self.init
                self.forget_init()
            if self.init is None:
                self.init, seen = Init.find(self.process.pid)
            if self.init is not None:
                state, seen = self.system_state()
                if state is not None and state != "offline":
                    reached = True
                    if state in ("running", "degraded"):
                        return state
                    if state in ("maintenance", "stopping"):
                        break
                elif not reached:
                    self.forget_init()  # looked for afresh until its systemd answers
            waited = time.monotonic() - started
            if waited >= limit or (not reached and waited >= reach_limit):
                break
            time.sleep(0.5)
        raise RuntimeError("the container's systemd did not %s: %s after %.0f s" % (
            "finish starting" if reached else "answer from inside", seen, time.monotonic() - started))

    def system_state(self):
        """(systemctl is-system-running's answer inside, what was seen): (None, ...) when nothing answered
        from inside. "offline" there means its systemd does not listen yet."""
        marker = "zem-container-init"
        asked = self.sh("printf '%s\\n%%s\\n%%s\\n' \"$(cat /proc/1/comm)\" \"$(systemctl is-system-running 2>/dev/null)\""
                        % marker, check=False, timeout=60)
        lines = asked.stdout.splitlines()
        if asked.returncode != 0 or len(lines) != 3 or lines[0] != marker:
            return None, "%s asked, no answer from inside (nsenter %d): %s" % (
                self.init, asked.returncode, (asked.stdout + asked.stderr).strip()[-300:])
        return lines[2].strip(), "%s answered %s (its PID 1: %s)" % (self.init, lines[2].strip(), lines[1])

    def forget_init(self):
        if self.init is not None:
            self.init.close()
            self.init = None

    def checked_init(self):
        if self.init is None or not self.init.alive():
            raise RuntimeError("the container's init %s" % ("is not known" if self.init is None else
                                                             "(%s) has ended" % self.init))
        return self.init

    def sh(self, command, check=True, timeout=300):
        """A shell command inside the container (all its namespaces, its root), with a clean environment."""
        argv, fds = self.checked_init().nsenter()
        return run(argv + ["/usr/bin/env", "-i", CONTAINER_PATH, "LC_ALL=C", "/bin/sh", "-c", command],
                   timeout=timeout, check=check, pass_fds=fds)

    def in_network(self, argv, **kwargs):
        """Starts one of this machine's programs in the container's network (loopback) only."""
        enter, fds = self.checked_init().nsenter(("net",))
        return subprocess.Popen(enter + argv, preexec_fn=lambda: enter_cgroups(self.helper_cgroups), pass_fds=fds,
                                **kwargs)

    def reboot(self, limit=600):
        self.sh("systemctl reboot", check=False)
        try:
            self.process.wait(limit)
        except subprocess.TimeoutExpired:
            raise RuntimeError("the container did not go down for its reboot within %d s" % limit)
        self.forget_init()
        return self.boot()

    def stop(self, limit=120):
        """Powers the container off through its init, then kills whatever of it and of the programs started in
        its network is left, nspawn included, and removes their cgroups. Returns the pids that would not go
        (none)."""
        if self.process is not None and self.process.poll() is None:
            deadline = time.monotonic() + 30
            while (self.init is None or not self.init.alive()) and self.process.poll() is None and \
                    time.monotonic() < deadline:
                self.forget_init()
                self.init, _ = Init.find(self.process.pid)
                if self.init is None:
                    time.sleep(0.5)
            if self.init is not None and self.init.alive():
                try:
                    if self.sh("systemctl poweroff", check=False, timeout=60).returncode != 0:
                        self.init.signal(signal.SIGRTMIN + 4)  # systemd's own signal to power off
                    self.process.wait(limit)
                except (subprocess.TimeoutExpired, OSError, RuntimeError):
                    pass
        self.forget_init()
        left = kill_cgroups(self.cgroups + self.helper_cgroups)
        if self.process is not None:
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                left.add(self.process.pid)
        return left
