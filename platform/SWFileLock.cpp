/*
 * Locks a file that writers replace by rename. The path is opened, then a non-blocking flock is
 * polled every 20 ms until the deadline, and the path must still name the locked inode. If a
 * rename put a new file there meanwhile, the stale descriptor is dropped and the new file is
 * opened and locked afresh, within the same deadline.
 */
#include "platform/SWFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool SameFile(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

}  // namespace

SWFileLock::Result SWFileLock::Lock(const std::string& path, bool exclusive, int waitMs) {
    mFile.Reset();
    mstrError.clear();
    // The deadline is fixed once, so reopening after a swap never extends the total wait; with
    // waitMs 0 the lock is still tried once before Busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        mFile.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!mFile.Valid()) {
            if (errno == ENOENT) {
                return Result::Missing;
            }
            mstrError = "could not open " + path + ": " + std::strerror(errno);
            return Result::Failed;
        }
        bool held = false;
        for (;;) {
            if (flock(mFile.Get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
                held = true;
                break;
            }
            // EINTR is retried like EWOULDBLOCK; any other flock error ends the attempt at once.
            if (errno != EWOULDBLOCK && errno != EINTR) {
                mstrError = "could not lock " + path + ": " + std::strerror(errno);
                mFile.Reset();
                return Result::Failed;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        // A writer may have put a new file in its place while we waited: that one is the file to lock.
        if (held && SameFile(mFile.Get(), path)) {
            return Result::Locked;
        }
        mFile.Reset();
        if (std::chrono::steady_clock::now() >= deadline) {
            mstrError = path + " is held by another program";
            return Result::Busy;
        }
    }
}
