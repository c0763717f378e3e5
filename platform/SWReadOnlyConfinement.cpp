#include "platform/SWReadOnlyConfinement.h"

#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
#error "the native system call architecture is not known for this target"
#endif

std::string Failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool KeepCapabilities(const std::vector<int>& kept, std::string& errorText) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct now[2] = {};
    if (syscall(SYS_capget, &header, now) != 0) {
        errorText = Failed("The capabilities could not be read");
        return false;
    }
    __user_cap_data_struct wanted[2] = {};
    for (int capability : kept) {
        const auto word = static_cast<size_t>(capability / 32);
        const uint32_t bit = 1u << (capability % 32);
        if (word < 2 && (now[word].permitted & bit) != 0) {
            wanted[word].permitted |= bit;
            wanted[word].effective |= bit;
        }
    }
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        errorText = Failed("The ambient capabilities could not be dropped");
        return false;
    }
    if (syscall(SYS_capset, &header, wanted) != 0) {
        errorText = Failed("The capabilities could not be dropped");
        return false;
    }
    return true;
}

// Refuses with EPERM the calls that make sockets or start programs, I/O rings among them; a call of another
// architecture ends the process, as no call of ours is one.
bool DenyNetworkAndPrograms(std::string& errorText) {
    constexpr uint32_t kDeny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
        // The x32 calls share the architecture and carry this bit.
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 5, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0xffffffffu, 5, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 1, 0),
        // A ring's requests make sockets without the call above.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kDeny),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        errorText = Failed("The network could not be closed");
        return false;
    }
    return true;
}

}  // namespace

bool SWConfineToReading(const std::vector<int>& keptCapabilities, std::string& errorText) {
    errorText.clear();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        errorText = Failed("New privileges could not be refused");
        return false;
    }
    return KeepCapabilities(keptCapabilities, errorText) && DenyNetworkAndPrograms(errorText);
}
