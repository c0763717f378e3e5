/*
 * Starts programs by absolute path in three ways. Run waits up to a time limit for a program to
 * finish and collects its output. SpawnDetached starts a long-lived program outside this process's
 * session, optionally under another identity, and reports exec failures through a pipe.
 * StartTalking connects a program's standard input and output to a socket handed back to the
 * caller. Every pipe and socket made here is close-on-exec, children start with every signal at
 * its default and none blocked, and StartTime reads a process's start time from /proc, giving 0
 * when the process is gone or a zombie.
 */
#include "platform/SWChildProcess.h"

#include "platform/SWFileDescriptor.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Output kept by Run is capped at 64 KiB; bytes past it are read and dropped.
constexpr size_t kOutputCap = 64 * 1024;

// NUL-terminated pointer arrays over strings that outlive them.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool MakePipe(SWFileDescriptor& readEnd, SWFileDescriptor& writeEnd) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program started later; a dup2 onto 0, 1 or 2 gives the
    // child a copy without the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

// Waits for the child, at most until the deadline; false when it is still running.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A waitpid error other than EINTR, such as the child already being reaped, also ends the
        // wait as finished, with status left as it was.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Without blocking, the child is checked every 10 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads everything the pipe gives until EOF or the deadline. The read end is non-blocking.
void ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& output) {
    char buffer[4096];
    while (true) {
        // The time left is recomputed before each poll, so all reads share one deadline rather
        // than one per chunk.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        // EINTR and EAGAIN are retried; EOF or any other read error ends the read.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        // Example: with 65,000 bytes held and 4,096 read, room is 536 and only those are kept;
        // once full, room is 0 and reads go on only to drain the pipe so the child is not stuck
        // writing.
        size_t room = kOutputCap - std::min(output.size(), kOutputCap);
        output.append(buffer, std::min(static_cast<size_t>(got), room));
    }
}

// Reads exactly one value; false on EOF, error or time-out.
template <typename T>
bool ReadValue(int fd, T& value, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    ssize_t got;
    do {
        got = read(fd, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
    // A short read counts as failure, so a half-filled value is never used.
    return got == static_cast<ssize_t>(sizeof value);
}

// Spawns argv[0] with the file actions, every signal at its default and none blocked; posix_spawn's result.
int SpawnClean(pid_t& pid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const posix_spawn_file_actions_t* actions) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // These apply in the child only; without them it would inherit this process's blocked and
    // ignored signals.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    // posix_spawn takes argv[0] as the path without a PATH search and returns its error number
    // instead of setting errno.
    const int spawned = posix_spawn(&pid, argv[0].c_str(), actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

// Only async-signal-safe calls from here on: this runs between fork and exec.
[[noreturn]] void ExecDetached(char* const* argv, char* const* envp, const SWChildProcess::Identity& identity,
                               int errorFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        signal(sig, SIG_DFL);  // ignored signals would survive exec otherwise
    }
    // Standard input, output and error go to /dev/null; if it cannot be opened they keep what they
    // had.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) {
            close(null);
        }
    }
    int error = 0;
    // The root as working directory keeps the service from holding the caller's directory.
    if (chdir("/") != 0) {
        error = errno;
    } else if (identity.change && (setgroups(identity.groups.size(), identity.groups.data()) != 0 ||
                                   setgid(identity.gid) != 0 || setuid(identity.uid) != 0)) {
        error = errno;
    } else {
        // Our other descriptors must not reach the service; the error pipe closes on exec as well.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != errorFd) {
                    close(fd);
                }
            }
        }
        // On success execve does not return and the close-on-exec error pipe closes, which the
        // parent reads as EOF.
        execve(argv[0], argv, envp);
        error = errno;
    }
    // Reached only on failure: errno is sent through the error pipe and the child exits with 127.
    ssize_t ignored = write(errorFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

SWChildProcess::Result SWChildProcess::Run(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& env,
                                           std::chrono::milliseconds limit, bool withErrors) {
    Result result;
    // Only an absolute program path is accepted; otherwise EINVAL is set and started stays false.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        result.error = EINVAL;
        return result;
    }
    SWFileDescriptor readEnd, writeEnd;
    if (!MakePipe(readEnd, writeEnd)) {
        result.error = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads from /dev/null, standard output goes into the pipe, and standard error
    // either joins it or is discarded.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    if (withErrors) {
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int spawned = SpawnClean(pid, argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close before reading, or the pipe would never reach EOF and
    // ReadUntil would always wait to the deadline.
    writeEnd.Close();
    if (spawned != 0) {
        result.error = spawned;
        return result;
    }
    result.started = true;
    // Non-blocking, so a read after poll cannot hang.
    fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);
    // One deadline covers both reading and waiting, so limit bounds the whole run.
    auto deadline = std::chrono::steady_clock::now() + limit;
    ReadUntil(readEnd.Get(), deadline, result.output);
    int status = 0;
    // A child still running at the deadline is killed and reaped; the result keeps the output read
    // so far and sets timedOut.
    if (!WaitUntil(pid, deadline, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.timedOut = true;
        return result;
    }
    // exitCode is set only for a normal exit; a child ended by a signal leaves it at its default.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

pid_t SWChildProcess::SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    const Identity& identity, int& error) {
    error = 0;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        error = EINVAL;
        return 0;
    }
    // The pointer arrays are built before fork, so the children need no allocation before exec.
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    SWFileDescriptor pidRead, pidWrite, errorRead, errorWrite;
    if (!MakePipe(pidRead, pidWrite) || !MakePipe(errorRead, errorWrite)) {
        error = errno;
        return 0;
    }
    // Double fork: the middle process starts a new session, forks the service and exits at once,
    // so the service is not this process's child and is not reaped here.
    pid_t middle = fork();
    if (middle < 0) {
        error = errno;
        return 0;
    }
    if (middle == 0) {
        setsid();
        pid_t service = fork();
        if (service == 0) {
            ExecDetached(args.data(), envp.data(), identity, errorWrite.Get());
        }
        // The middle process sends the service pid (or -1) through one pipe, then 0 or the fork
        // error through the error pipe.
        int forkError = service < 0 ? errno : 0;
        ssize_t ignored = write(pidWrite.Get(), &service, sizeof service);
        ignored = write(errorWrite.Get(), &forkError, sizeof forkError);
        (void)ignored;
        _exit(0);
    }
    // Closing our copy of the pid pipe's write end lets ReadValue see EOF once the middle process
    // has gone.
    pidWrite.Close();
    int status = 0;
    // Reaping the middle process, retrying on EINTR, leaves no zombie behind.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t service = 0;
    // Without a valid pid within 5 seconds, the error pipe gives the middle process's fork error,
    // or ECHILD when none came.
    if (!ReadValue(pidRead.Get(), service, 5000) || service <= 0) {
        int forkError = 0;
        errorWrite.Close();
        error = ReadValue(errorRead.Get(), forkError, 1000) && forkError != 0 ? forkError : ECHILD;
        return 0;
    }
    // The middle process may have written a zero after the pid; only a non-zero value is an error. The
    // service's copy of the write end closes at exec, so EOF there means the program is running.
    errorWrite.Close();
    int reported = 0;
    // Values are read until EOF, each read waiting up to 10 s: zeros are skipped and the first
    // non-zero one is the error from the service's setup or exec; a quiet 10 s also ends the loop
    // and the pid is returned.
    while (ReadValue(errorRead.Get(), reported, 10000)) {
        if (reported != 0) {
            error = reported;
            return 0;
        }
    }
    return service;
}

pid_t SWChildProcess::StartTalking(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   SWFileDescriptor& talk, int& error) {
    error = 0;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        error = EINVAL;
        return 0;
    }
    int ends[2];
    // One stream socket pair serves both directions; SOCK_CLOEXEC keeps our end out of the child.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errno;
        return 0;
    }
    SWFileDescriptor ours(ends[0]);
    SWFileDescriptor theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input and output both become its end of the pair; standard error is
    // discarded.
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = SpawnClean(pid, argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = spawned;
        return 0;
    }
    // Our end moves to talk only on success; after a spawn failure error holds posix_spawn's
    // result and talk is left as it was.
    talk.Reset(ours.Release());
    return pid;
}

uint64_t SWChildProcess::StartTime(pid_t pid) {
    // Every failure path returns 0, the value for "no such process".
    if (pid <= 0) {
        return 0;
    }
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return 0;
    }
    // The command name may hold blanks and ')': the fields that follow start after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    // A zombie or dead process (states Z, X, x) has no usable start time and gives 0.
    if (state.empty() || state == "Z" || state == "X" || state == "x") {
        return 0;
    }
    // Fields 4 to 21 come before the start time (field 22).
    std::string skipped;
    for (int field = 4; field <= 21; ++field) {
        fields >> skipped;
    }
    uint64_t start = 0;
    fields >> start;
    // If the line ends early the stream fails and 0 is returned instead of a partial value.
    return fields ? start : 0;
}
