/*
 * Implements the named mutex as an exclusive flock on a 0600 lock file. Open creates or opens the
 * file, Wait retries a non-blocking lock until the deadline, and Release unlocks. mblnHeld records
 * that this object holds the lock, so a repeated Wait returns Obtained at once and Release unlocks
 * only what Wait took.
 */
#include "platform/SWNamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/SWFolders.h"

std::string SWNamedMutex::FileNameFor(const std::string& name) {
    return SWFolders::NamedObjectFileName(name, ".lock");
}

SWNamedMutex::SWNamedMutex(const std::string& name, const std::string& folder)
    : mstrPath(SWFolders::NamedObjectPath(name, ".lock", folder)) {}

SWNamedMutex::~SWNamedMutex() {
    Release();
}

bool SWNamedMutex::Open() {
    if (mFile.Valid()) {
        return true;
    }
    if (mstrPath.empty()) {
        mstrError = "There is no folder for named objects.";
        return false;
    }
    // The descriptor stays open between Wait and Release because the flock belongs to it.
    mFile.Reset(open(mstrPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!mFile.Valid()) {
        mstrError = "Cannot open the lock file " + mstrPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

SWNamedMutex::WaitResult SWNamedMutex::Wait(uint32_t timeoutMs) {
    if (mblnHeld) {
        return WaitResult::Obtained;
    }
    if (!Open()) {
        return WaitResult::Failed;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (flock(mFile.Get(), LOCK_EX | LOCK_NB) == 0) {
            mblnHeld = true;
            return WaitResult::Obtained;
        }
        // EINTR is retried like a busy lock; any other error ends the wait at once.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            mstrError = std::string("Cannot lock ") + mstrPath + ": " + std::strerror(errno);
            return WaitResult::Failed;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return WaitResult::TimedOut;
        }
        // The pause never runs past the deadline. With 4 ms left it sleeps 4 ms, not 10, so a zero
        // time-out tries exactly once.
        auto pause =
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10), deadline - now);
        std::this_thread::sleep_for(pause);
    }
}

void SWNamedMutex::Release() {
    if (mblnHeld && mFile.Valid()) {
        flock(mFile.Get(), LOCK_UN);
    }
    // Cleared even when the file is not open, so the object never claims a lock it cannot hold.
    mblnHeld = false;
}
