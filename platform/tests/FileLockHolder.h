#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

// Another process holding an flock on a file, as a program that edits it would: it takes the lock and keeps
// it for holdMs, or until the holder object goes.
class FileLockHolder {
  public:
    FileLockHolder() = default;
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;
    ~FileLockHolder() {
        if (mChild > 0) {
            kill(mChild, SIGKILL);
            waitpid(mChild, nullptr, 0);
        }
    }

    // True once the other process holds the lock; with an account, it runs as that account (the test as
    // root).
    bool Hold(const std::string& path, bool exclusive, int holdMs,
              std::optional<uid_t> account = std::nullopt) {
        int ready[2];
        if (pipe(ready) != 0) {
            return false;
        }
        mChild = fork();
        if (mChild == 0) {
            close(ready[0]);
            if (account && (setgroups(0, nullptr) != 0 || setgid(*account) != 0 || setuid(*account) != 0)) {
                _exit(1);
            }
            int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0 || flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
                _exit(1);
            }
            (void)!write(ready[1], "x", 1);
            struct timespec hold = {holdMs / 1000, (holdMs % 1000) * 1000000L};
            nanosleep(&hold, nullptr);
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        const bool held = mChild > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return held;
    }

  private:
    pid_t mChild = -1;
};
