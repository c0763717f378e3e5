#include "platform/SWReadOnlyConfinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/SWFileDescriptor.h"

namespace {

#if defined(__x86_64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
#error "the native system call architecture is not known for this target"
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low word is read at its own offset");

// Calls newer than the system headers of the oldest system built on; their numbers are the same on every
// architecture.
constexpr long kPidfdSendSignal = 424;
constexpr long kIoUringEnter = 426;
constexpr long kIoUringRegister = 427;
constexpr long kOpenTree = 428;
constexpr long kMoveMount = 429;
constexpr long kFsopen = 430;
constexpr long kFsconfig = 431;
constexpr long kFsmount = 432;
constexpr long kFspick = 433;
constexpr long kClone3 = 435;
constexpr long kOpenat2 = 437;
constexpr long kPidfdGetfd = 438;
constexpr long kProcessMadvise = 440;
constexpr long kMountSetattr = 442;
constexpr long kQuotactlFd = 443;
constexpr long kMemfdSecret = 447;
constexpr long kProcessMrelease = 448;
constexpr long kFchmodat2 = 452;
constexpr long kSetxattrat = 463;
constexpr long kRemovexattrat = 466;
constexpr long kOpenTreeAttr = 467;
constexpr long kFileSetattr = 469;
// The last call this filter was written for: later ones are refused as unknown, so that a kernel's new way
// to change a file or another process is not open by default. The C library falls back from them.
constexpr long kLastKnownCall = 469;

// Landlock's rights and scopes of ABI 3 and later, which older system headers lack.
constexpr uint64_t kLandlockTruncate = 1ull << 14;
constexpr uint64_t kLandlockIoctlDev = 1ull << 15;
constexpr uint64_t kLandlockNetBindTcp = 1ull << 0;
constexpr uint64_t kLandlockNetConnectTcp = 1ull << 1;
constexpr uint64_t kLandlockScopeAbstractUnixSocket = 1ull << 0;
constexpr uint64_t kLandlockScopeSignal = 1ull << 1;

// The names a process would be told by new namespaces of its own.
constexpr uint32_t kNewNamespaces =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
// Open flags that write, make or empty a file.
constexpr uint32_t kWritingOpenFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);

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

// Where the kernel has Landlock: no file is written, made, removed, renamed, linked, truncated or run, no
// process outside is traced and, from ABI 6, none is signalled. Reading stays unhandled, so allowed
// everywhere. Without Landlock (an older kernel, or a unit's filter that refuses its calls) the call filter
// stands alone.
bool RefuseChangesThroughLandlock(std::string& errorText) {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        return true;
    }
    struct {
        uint64_t handledAccessFs;
        uint64_t handledAccessNet;
        uint64_t scoped;
    } rules{};
    rules.handledAccessFs =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
        LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
        LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
        LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    size_t size = sizeof rules.handledAccessFs;
    if (abi >= 2) {
        rules.handledAccessFs |= LANDLOCK_ACCESS_FS_REFER;
    }
    if (abi >= 3) {
        rules.handledAccessFs |= kLandlockTruncate;
    }
    if (abi >= 4) {
        rules.handledAccessNet = kLandlockNetBindTcp | kLandlockNetConnectTcp;
        size = offsetof(decltype(rules), scoped);
    }
    if (abi >= 5) {
        rules.handledAccessFs |= kLandlockIoctlDev;
    }
    if (abi >= 6) {
        rules.scoped = kLandlockScopeAbstractUnixSocket | kLandlockScopeSignal;
        size = sizeof rules;
    }
    SWFileDescriptor ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &rules, size, 0)));
    if (!ruleset.Valid()) {
        errorText = Failed("The files could not be closed to changes");
        return false;
    }
    if (syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) != 0) {
        errorText = Failed("The files could not be closed to changes");
        return false;
    }
    return true;
}

// A seccomp program of blocks, one for each call it looks at; a block ends in a return or leaves the call's
// number in the accumulator for the next.
class CallFilter {
  public:
    CallFilter() {
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0));
        // No call of ours is of another architecture.
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
        // The x32 calls share the architecture and carry this bit.
        Add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x40000000u, 0, 1));
        Add(Return(EPERM));
#endif
        Add(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kLastKnownCall, 0, 1));
        Add(Return(ENOSYS));
    }

    void Refuse(std::initializer_list<long> calls, int error) {
        for (long call : calls) {
            Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
            Add(Return(error));
        }
    }

    // Refused when the argument has any of the bits.
    void RefuseBits(long call, int argument, uint32_t bits, int error) {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 4));
        LoadArgument(argument);
        Add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
        Add(Return(error));
        Add(Allow());
    }

    // Allowed only when the argument is one of the values.
    void AllowOnly(long call, int argument, std::initializer_list<uint32_t> values, int error) {
        Values(call, argument, values, Allow(), Return(error));
    }

    // Refused when the argument is one of the values.
    void RefuseValues(long call, int argument, std::initializer_list<uint32_t> values, int error) {
        Values(call, argument, values, Return(error), Allow());
    }

    bool Install(std::string& errorText) {
        Add(Allow());
        sock_fprog program{static_cast<unsigned short>(mCode.size()), mCode.data()};
        // Every thread, also a sanitizer's own: a call refused on one thread and done on another (glibc makes
        // every thread change its account) would abort the process.
        if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
            errorText = Failed("The system calls could not be filtered");
            return false;
        }
        return true;
    }

  private:
    static sock_filter Return(int error) {
        return BPF_STMT(BPF_RET | BPF_K,
                        SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA));
    }
    static sock_filter Allow() {
        return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    }

    void Add(sock_filter instruction) {
        mCode.push_back(instruction);
    }

    // The argument's low word: the calls looked at take an int there, or flags that fit one.
    void LoadArgument(int argument) {
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(offsetof(seccomp_data, args) +
                                                                     8 * static_cast<size_t>(argument))));
    }

    void Values(long call, int argument, std::initializer_list<uint32_t> values, sock_filter matched,
                sock_filter other) {
        const auto count = static_cast<uint8_t>(values.size());
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0,
                     static_cast<uint8_t>(count + 3)));
        LoadArgument(argument);
        uint8_t left = count;
        for (uint32_t value : values) {
            Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, left, 0));
            --left;
        }
        Add(other);
        Add(matched);
    }

    std::vector<sock_filter> mCode;
};

bool FilterCalls(std::string& errorText) {
    const auto self = static_cast<uint32_t>(getpid());
    CallFilter filter;
    // Sockets, programs, and rings whose requests would make sockets or open files unfiltered.
    filter.Refuse({SYS_socket, SYS_socketpair, SYS_execve, SYS_execveat, SYS_io_uring_setup, kIoUringEnter,
                   kIoUringRegister},
                  EPERM);
    // Files are opened for reading only; a refused open fails as a file without the right would, so that
    // SQLite opens its log and shared memory read-only instead. openat2 has its flags out of reach: the C
    // library falls back to openat.
    filter.RefuseBits(SYS_openat, 2, kWritingOpenFlags, EACCES);
    filter.Refuse({kOpenat2, kClone3}, ENOSYS);
#if defined(__x86_64__)
    filter.RefuseBits(SYS_open, 1, kWritingOpenFlags, EACCES);
    filter.Refuse({SYS_creat}, EACCES);
    filter.Refuse({SYS_rename, SYS_unlink, SYS_link, SYS_symlink, SYS_mkdir, SYS_rmdir, SYS_mknod, SYS_chmod,
                   SYS_chown, SYS_lchown, SYS_utime, SYS_utimes, SYS_futimesat, SYS_iopl, SYS_ioperm},
                  EPERM);
#endif
    // Nothing named is changed: renamed, removed, linked, made, its mode, owner, times or attributes set,
    // emptied or locked against others. A handle is never opened from its number.
    filter.Refuse(
        {SYS_renameat,     SYS_renameat2,         SYS_unlinkat,         SYS_linkat,     SYS_symlinkat,
         SYS_mkdirat,      SYS_mknodat,           SYS_fchmod,           SYS_fchmodat,   kFchmodat2,
         SYS_fchown,       SYS_fchownat,          SYS_utimensat,        SYS_truncate,   SYS_ftruncate,
         SYS_fallocate,    SYS_setxattr,          SYS_lsetxattr,        SYS_fsetxattr,  SYS_removexattr,
         SYS_lremovexattr, SYS_fremovexattr,      kSetxattrat,          kRemovexattrat, kFileSetattr,
         SYS_flock,        SYS_name_to_handle_at, SYS_open_by_handle_at},
        EPERM);
    // No mounts, namespaces, root folder, swap, quotas or accounting.
    filter.Refuse({SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_unshare, SYS_setns, kOpenTree,
                   kOpenTreeAttr, kMoveMount, kFsopen, kFsconfig, kFsmount, kFspick, kMountSetattr,
                   SYS_swapon, SYS_swapoff, SYS_quotactl, kQuotactlFd, SYS_acct},
                  EPERM);
    filter.RefuseBits(SYS_clone, 0, kNewNamespaces, EPERM);
    // Other processes: no signal, trace, look into or change of their memory, limits or scheduling. A signal
    // to itself (an abort) still ends the process; its own limits are still set.
    filter.AllowOnly(SYS_kill, 0, {self}, EPERM);
    filter.AllowOnly(SYS_tgkill, 0, {self}, EPERM);
    filter.AllowOnly(SYS_rt_sigqueueinfo, 0, {self}, EPERM);
    filter.AllowOnly(SYS_rt_tgsigqueueinfo, 0, {self}, EPERM);
    filter.AllowOnly(SYS_prlimit64, 0, {0, self}, EPERM);
    filter.Refuse(
        {SYS_tkill, kPidfdSendSignal, kPidfdGetfd, SYS_process_vm_readv, SYS_process_vm_writev, SYS_kcmp,
         kProcessMadvise, kProcessMrelease, SYS_setpriority, SYS_sched_setparam, SYS_sched_setscheduler,
         SYS_sched_setaffinity, SYS_sched_setattr, SYS_ioprio_set, SYS_migrate_pages, SYS_move_pages},
        EPERM);
#if !defined(__SANITIZE_ADDRESS__)
    // The leak checker stops the process's threads through tracing; Landlock still keeps it to the process.
    filter.Refuse({SYS_ptrace}, EPERM);
#endif
    // A descriptor's owner would send its signals to another process; a lease or a watch holds others.
    filter.RefuseValues(SYS_fcntl, 1, {F_SETOWN, F_SETOWN_EX, F_SETSIG, F_SETLEASE, F_NOTIFY}, EPERM);
    // Device controls change a terminal or hand its input over: only the questions a library asks.
    filter.AllowOnly(SYS_ioctl, 1, {TCGETS, TIOCGWINSZ, FIONREAD, FIOCLEX, FIONCLEX}, EPERM);
    // No account or capability changes, no kernel objects shared with other processes or kept past this
    // one, no kernel code, clock, name or restart.
    filter.Refuse({SYS_setuid,        SYS_setgid,        SYS_setreuid,        SYS_setregid,
                   SYS_setresuid,     SYS_setresgid,     SYS_setfsuid,        SYS_setfsgid,
                   SYS_setgroups,     SYS_capset,        SYS_keyctl,          SYS_add_key,
                   SYS_request_key,   SYS_bpf,           SYS_perf_event_open, SYS_userfaultfd,
                   SYS_memfd_create,  kMemfdSecret,      SYS_shmget,          SYS_shmat,
                   SYS_shmctl,        SYS_msgget,        SYS_msgsnd,          SYS_msgctl,
                   SYS_semget,        SYS_semop,         SYS_semctl,          SYS_semtimedop,
                   SYS_mq_open,       SYS_mq_unlink,     SYS_mq_timedsend,    SYS_mq_notify,
                   SYS_fanotify_init, SYS_fanotify_mark, SYS_init_module,     SYS_finit_module,
                   SYS_delete_module, SYS_kexec_load,    SYS_kexec_file_load, SYS_reboot,
                   SYS_sethostname,   SYS_setdomainname, SYS_settimeofday,    SYS_clock_settime,
                   SYS_clock_adjtime, SYS_syslog,        SYS_vhangup},
                  EPERM);
    return filter.Install(errorText);
}

}  // namespace

bool SWConfineToReading(const std::vector<int>& keptCapabilities, std::string& errorText) {
    errorText.clear();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        errorText = Failed("New privileges could not be refused");
        return false;
    }
    return KeepCapabilities(keptCapabilities, errorText) && RefuseChangesThroughLandlock(errorText) &&
           FilterCalls(errorText);
}
