// A process confined to reading: what it keeps, and what it can no longer do.
#include "platform/SWReadOnlyConfinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/io_uring.h>
#include <linux/landlock.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/SWFileOps.h"
#include "platform/tests/TempFolder.h"

namespace {

constexpr uid_t kNobody = 65534;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFilterRefusesTracing = false;  // the leak checker traces the process's own threads
#else
constexpr bool kFilterRefusesTracing = true;
#endif

// Runs the check in a child process, confined first; the child's exit code is the check's first failure (0
// when every one held).
int InConfinedChild(const std::function<int()>& check) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::string error;
        _exit(SWConfineToReading({CAP_DAC_READ_SEARCH}, error) ? check() : 100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

int Checks() {
    // No socket of any family, no program started.
    for (int family : {AF_INET, AF_INET6, AF_UNIX, AF_NETLINK, AF_PACKET}) {
        errno = 0;
        if (socket(family, SOCK_DGRAM, 0) >= 0 || errno != EPERM) {
            return 1;
        }
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        return 2;
    }
    // Nor through an I/O ring, whose requests make sockets too.
    io_uring_params ring{};
    errno = 0;
    if (syscall(SYS_io_uring_setup, 1, &ring) >= 0 || errno != EPERM) {
        return 7;
    }
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    execv("/bin/true", argv);
    if (errno != EPERM) {
        return 3;
    }
    // Only the kept capability, where there was one to keep; files are still read.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return 4;
    }
    const uint32_t kept = geteuid() == 0 ? 1u << CAP_DAC_READ_SEARCH : 0u;
    if (data[0].permitted != kept || data[0].effective != kept || data[1].permitted != 0 ||
        data[0].inheritable != 0) {
        return 5;
    }
    const int fd = open("/proc/self/status", O_RDONLY);
    return fd >= 0 ? 0 : 6;
}

TEST(SWReadOnlyConfinement, KeepsReadingAndTheOneCapabilityOnly) {
    EXPECT_EQ(InConfinedChild(Checks), 0);
}

std::atomic<bool> gSignalled{false};

// The ways a process of root's account changes what is not its own memory, each refused, beside the reads it
// must still do; afterwards nothing it was pointed at has changed.
TEST(SWReadOnlyConfinement, RootChangesNothingOutsideItsMemory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "root's own files and processes are what is refused";
    }
    TempFolder folder;
    const std::string settings = folder / "settings.reg";
    const std::string kept = "Server=https://example.invalid/\n";
    std::string error;
    ASSERT_TRUE(SWFileOps::ReplaceFile(settings, kept, 0600, error)) << error;
    const std::string victim = folder / "victim";
    ASSERT_TRUE(SWFileOps::ReplaceFile(victim, "v", 0644, error)) << error;
    ASSERT_EQ(mkdir((folder / "empty").c_str(), 0755), 0);
    // Another account's file in its 0700 home: read through the kept capability.
    const std::string home = folder / "home";
    const std::string secret = home + "/secret";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_TRUE(SWFileOps::ReplaceFile(secret, "theirs", 0600, error)) << error;
    ASSERT_EQ(chown(secret.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    // A sibling of root's account in a process group of its own.
    const pid_t sibling = fork();
    if (sibling == 0) {
        setpgid(0, 0);
        for (;;) {
            pause();
        }
    }
    ASSERT_GT(sibling, 0);
    setpgid(sibling, sibling);

    const bool landlock =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
    int failures[2];
    ASSERT_EQ(pipe(failures), 0);
    const int status = InConfinedChild([&]() -> int {
        close(failures[0]);
        std::string failed;
        // Refused with one of the errors: a failure returned, never the process ended.
        auto refused = [&](const char* what, long result, std::initializer_list<int> errors) {
            const int error = errno;
            if (result != -1 || std::find(errors.begin(), errors.end(), error) == errors.end()) {
                failed +=
                    std::string(what) + " (" + std::to_string(result) + ", " + std::strerror(error) + ") ";
            }
            errno = 0;
        };
        const char* file = settings.c_str();
        refused("open for writing", open(file, O_WRONLY | O_APPEND), {EACCES});
        refused("open for reading and writing", open(file, O_RDWR), {EACCES});
        refused("open emptying", open(file, O_RDONLY | O_TRUNC), {EACCES});
        refused("create", open((folder / "new").c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600), {EACCES});
        refused("create unnamed", open(folder.Path().c_str(), O_TMPFILE | O_RDWR, 0600), {EACCES});
        refused("creat", creat((folder / "new").c_str(), 0600), {EACCES});
        open_how how{};
        how.flags = O_WRONLY;
        refused("openat2", syscall(SYS_openat2, AT_FDCWD, file, &how, sizeof how), {ENOSYS});
        refused("rename", rename(victim.c_str(), (folder / "moved").c_str()), {EPERM});
        refused("rename over", renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, file, RENAME_EXCHANGE), {EPERM});
        refused("remove", unlink(victim.c_str()), {EPERM});
        refused("remove folder", rmdir((folder / "empty").c_str()), {EPERM});
        refused("link", link(file, (folder / "linked").c_str()), {EPERM});
        refused("symlink", symlink(file, (folder / "symlinked").c_str()), {EPERM});
        refused("make folder", mkdir((folder / "made").c_str(), 0700), {EPERM});
        refused("make FIFO", mkfifo((folder / "fifo").c_str(), 0600), {EPERM});
        refused("change mode", chmod(victim.c_str(), 0666), {EPERM});
        const int reading = open(victim.c_str(), O_RDONLY);
        refused("change mode of an open file", fchmod(reading, 0666), {EPERM});
        refused("change owner", chown(victim.c_str(), kNobody, kNobody), {EPERM});
        refused("change times", utimensat(AT_FDCWD, victim.c_str(), nullptr, 0), {EPERM});
        refused("truncate", truncate(file, 0), {EPERM});
        refused("set an attribute", setxattr(victim.c_str(), "user.zem", "x", 1, 0), {EPERM});
        refused("lock for others", ::flock(reading, LOCK_EX), {EPERM});
        refused("signal a sibling's owner", fcntl(reading, F_SETOWN, sibling), {EPERM});
        // Another process of root's account: no signal, trace, memory or limits.
        refused("signal", kill(sibling, SIGTERM), {EPERM});
        refused("signal its group", kill(-sibling, SIGTERM), {EPERM});
        refused("signal a thread", syscall(SYS_tgkill, sibling, sibling, SIGTERM), {EPERM});
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, sibling, 0));
        refused("signal through a descriptor", syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0),
                {EPERM});
        if (kFilterRefusesTracing || landlock) {
            refused("trace", ptrace(PTRACE_ATTACH, sibling, nullptr, nullptr), {EPERM});
        }
        char byte = 0;
        iovec local{&byte, 1};
        iovec remote{&byte, 1};
        refused("write its memory", process_vm_writev(sibling, &local, 1, &remote, 1, 0), {EPERM});
        // Reading its memory through /proc is refused by Landlock, where the kernel offers it.
        if (landlock) {
            refused("read its memory", open(("/proc/" + std::to_string(sibling) + "/mem").c_str(), O_RDONLY),
                    {EACCES});
        }
        rlimit none{0, 0};
        refused("set its limits", prlimit(sibling, RLIMIT_NOFILE, &none, nullptr), {EPERM});
        refused("lower its priority", setpriority(PRIO_PROCESS, static_cast<id_t>(sibling), 19), {EPERM});
        // No account, right, namespace or mount gained; no kernel object made.
        refused("change account", setuid(kNobody), {EPERM});
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct all[2] = {{~0u, ~0u, 0}, {~0u, ~0u, 0}};
        refused("raise capabilities", syscall(SYS_capset, &header, all), {EPERM});
        refused("new namespaces", unshare(CLONE_NEWUSER | CLONE_NEWNS), {EPERM});
        refused("mount", mount("none", folder.Path().c_str(), "tmpfs", 0, nullptr), {EPERM});
        refused("memory file", memfd_create("zem", 0), {EPERM});
        refused("call of a later kernel", syscall(470), {ENOSYS});
        // What reading needs: its own files, another account's, a signal to itself, its own limits.
        std::string text;
        std::string readError;
        if (!SWFileOps::ReadFile(settings, text, readError) || text != kept) {
            failed += "read root's file: " + readError + " ";
        }
        if (!SWFileOps::ReadFile(secret, text, readError) || text != "theirs") {
            failed += "read another account's file: " + readError + " ";
        }
        signal(SIGUSR1, [](int) { gSignalled = true; });
        if (raise(SIGUSR1) != 0 || !gSignalled) {
            failed += "signal itself ";
        }
        rlimit cpu{60, 61};
        if (setrlimit(RLIMIT_CPU, &cpu) != 0) {
            failed += "set its own limits ";
        }
        return write(failures[1], failed.data(), failed.size()) == static_cast<ssize_t>(failed.size()) ? 0
                                                                                                       : 1;
    });
    close(failures[1]);
    std::string failed;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(failures[0], buffer, sizeof buffer)) > 0) {
        failed.append(buffer, static_cast<size_t>(n));
    }
    close(failures[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(failed, "");

    // Nothing changed: the sibling lives, the files and the folder are as they were.
    EXPECT_EQ(waitpid(sibling, nullptr, WNOHANG), 0);
    kill(sibling, SIGKILL);
    waitpid(sibling, nullptr, 0);
    std::string text;
    ASSERT_TRUE(SWFileOps::ReadFile(settings, text, error)) << error;
    EXPECT_EQ(text, kept);
    struct stat info {};
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        names.insert(entry.path().filename());
    }
    EXPECT_EQ(names, (std::set<std::string>{"settings.reg", "victim", "empty", "home"}));
}

}  // namespace
