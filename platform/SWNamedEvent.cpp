/*
 * Implements the named event as a FIFO opened for reading and writing without blocking. Set puts
 * one byte in unless one is already waiting, Wait polls the FIFO and drains every byte, and Reset
 * drains without waiting. Open creates the FIFO when it is missing and checks it before keeping
 * the descriptor; Set and Wait call Open first. Failures are kept in mstrError as text with the
 * path and the system message.
 */
#include "platform/SWNamedEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/SWFolders.h"
#include "platform/SWLocalEvent.h"

namespace {

// Reads errno when it is called, so it has to run before anything else can change errno.
std::string ErrorText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string SWNamedEvent::FileNameFor(const std::string& name) {
    return SWFolders::NamedObjectFileName(name, ".event");
}

SWNamedEvent::SWNamedEvent(const std::string& name, const std::string& folder)
    : mstrPath(SWFolders::NamedObjectPath(name, ".event", folder)) {}

SWNamedEvent::~SWNamedEvent() = default;

bool SWNamedEvent::Open() {
    if (mFile.Valid()) {
        return true;
    }
    if (mstrPath.empty()) {
        mstrError = "There is no folder for named objects.";
        return false;
    }
    // EEXIST is accepted because another process may have made the FIFO; what stands at the name
    // is checked only after it is opened.
    if (mkfifo(mstrPath.c_str(), 0600) != 0 && errno != EEXIST) {
        mstrError = ErrorText("Cannot create the event", mstrPath);
        return false;
    }
    // Read and write: never blocks in open, and keeps the buffer alive while we hold it.
    SWFileDescriptor file(open(mstrPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!file.Valid()) {
        mstrError = ErrorText("Cannot open the event", mstrPath);
        return false;
    }
    struct stat info {};
    // The opened file must be a FIFO owned by this account. Group or other bits are taken away
    // with fchmod, and if that fails the event is refused.
    if (fstat(file.Get(), &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != geteuid() ||
        ((info.st_mode & 077) != 0 && fchmod(file.Get(), 0600) != 0)) {
        mstrError = "The event " + mstrPath + " is not a private FIFO of this account.";
        return false;
    }
    // Only a descriptor that passed the checks is kept, so IsOpen stays false after a refused
    // file.
    mFile.Reset(file.Release());
    return true;
}

bool SWNamedEvent::Set() {
    if (!Open()) {
        return false;
    }
    pollfd entry{mFile.Get(), POLLIN, 0};
    // A poll with zero time-out only looks. When a byte is already buffered no second one is
    // written, so ten Sets before a Wait leave one byte.
    if (poll(&entry, 1, 0) > 0) {
        return true;  // set already; sets merge
    }
    char one = 1;
    for (;;) {
        if (write(mFile.Get(), &one, 1) == 1 || errno == EAGAIN) {
            return true;  // a full buffer is set as well
        }
        if (errno != EINTR) {
            mstrError = ErrorText("Cannot set the event", mstrPath);
            return false;
        }
    }
}

bool SWNamedEvent::mblnDrain() {
    bool taken = false;
    char buffer[256];
    for (;;) {
        // Reads until the FIFO is empty, which on this non-blocking descriptor ends with EAGAIN
        // rather than a block. A full 256-byte read only means there is more to read.
        ssize_t count = read(mFile.Get(), buffer, sizeof buffer);
        if (count > 0) {
            taken = true;
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return taken;
    }
}

void SWNamedEvent::Reset() {
    if (mFile.Valid()) {
        mblnDrain();
    }
}

SWNamedEvent::WaitResult SWNamedEvent::Wait(uint32_t timeoutMs, const SWLocalEvent* stop) {
    if (!Open()) {
        return WaitResult::Failed;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The unused second slot has fd -1, which poll skips, so one call serves with or without a
        // stop event.
        pollfd entries[2] = {{mFile.Get(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (stop) {
            entries[1].fd = stop->Fd();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // Remaining time is recomputed after each wake-up and clamped to 0 and INT_MAX for poll's
        // int argument.
        long long ms = left.count() > 0 ? std::min<long long>(left.count(), INT_MAX) : 0;
        int ready = poll(entries, 2, static_cast<int>(ms));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            mstrError = ErrorText("Cannot wait for the event", mstrPath);
            return WaitResult::Failed;
        }
        // Looked at before the event, so a stop wins when both are ready; any revents on the stop
        // descriptor, errors included, count as a stop.
        if (entries[1].revents != 0) {
            return WaitResult::Stopped;
        }
        if (entries[0].revents & (POLLERR | POLLNVAL)) {
            mstrError = "The event " + mstrPath + " cannot be waited on.";
            return WaitResult::Failed;
        }
        // Another waiter may have taken the signal between poll and read: then keep waiting.
        if (entries[0].revents != 0 && mblnDrain()) {
            return WaitResult::Signalled;
        }
        // A wake-up whose bytes another waiter drained falls through to here and loops again with
        // the time that is left.
        if (ready == 0 || std::chrono::steady_clock::now() >= deadline) {
            return WaitResult::TimedOut;
        }
    }
}
