// A process confined to reading: what it keeps, and what it can no longer do.
#include "platform/SWReadOnlyConfinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/io_uring.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Runs the check in a child process, confined first; the child's exit code is the check's first failure (0
// when every one held).
int InConfinedChild(int (*check)()) {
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

}  // namespace
