#pragma once

#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Small helpers the tests of every folder share.

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Runs `body` in a child process whose files may grow to `limit` bytes at most, which makes writes fail for
// root as well; true when the child ran to the end and `body` returned true.
inline bool PassesUnderFileSizeLimit(rlim_t limit, const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limits{limit, limit};
        setrlimit(RLIMIT_FSIZE, &limits);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a child process as the account nobody (uid and gid 65534), as another local account would;
// true when `body` returned true there. Needs root; from a test that narrowed its effective capabilities, it
// takes the permitted ones back first.
inline bool PassesAsNobody(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[0].effective = data[0].permitted;
            data[1].effective = data[1].permitted;
            syscall(SYS_capset, &header, data);
        }
        // Capabilities are a thread's own, and the C library's setgroups, setgid and setuid make every thread
        // of the process change too: a thread a sanitizer's runtime started kept the narrowed set and would
        // refuse. Only this thread goes on, so the calls go to the kernel for it alone.
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, 65534) != 0 ||
            syscall(SYS_setuid, 65534) != 0) {
            _exit(2);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How often `what` stands in `text` (overlaps counted).
inline size_t CountOccurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Whether the process waits in its open of a FIFO for the other end to be opened.
inline bool WaitsInFifoOpen(pid_t process) {
    return ReadAll("/proc/" + std::to_string(process) + "/wchan") == "wait_for_partner";
}

// Sets environment variables (nullptr removes one) for one test and puts the old values back.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const char* name, const char* value) { Set(name, value); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        mSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};
