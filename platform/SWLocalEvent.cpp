/*
 * Wraps a non-blocking eventfd as a manual-reset event. Set adds one to its counter and Reset
 * reads the counter back to zero. IsSet and Wait only poll the descriptor for readability, so
 * neither of them clears the event.
 */
#include "platform/SWLocalEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

// EFD_NONBLOCK keeps Set and Reset from blocking; a Reset on a counter that is already zero
// returns at once instead of waiting for a Set.
SWLocalEvent::SWLocalEvent() : mFile(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SWLocalEvent::~SWLocalEvent() = default;

void SWLocalEvent::Set() {
    uint64_t one = 1;
    // A full counter (EAGAIN) is set already.
    [[maybe_unused]] ssize_t written = write(mFile.Get(), &one, sizeof one);
}

void SWLocalEvent::Reset() {
    uint64_t value = 0;
    // Without EFD_SEMAPHORE, one read returns the whole counter and sets it to zero, so a single
    // Reset clears any number of earlier Sets.
    [[maybe_unused]] ssize_t read_ = read(mFile.Get(), &value, sizeof value);
}

bool SWLocalEvent::IsSet() const {
    return Wait(0);
}

bool SWLocalEvent::Wait(uint32_t timeoutMs) const {
    if (!mFile.Valid()) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd entry{mFile.Get(), POLLIN, 0};
        // The time left is recomputed on each pass, so an interrupted poll does not restart the
        // full time-out. It is 0 once the deadline has passed and is clamped to INT_MAX because
        // poll takes an int.
        long long ms = left.count() > 0 ? std::min<long long>(left.count(), INT_MAX) : 0;
        int ready = poll(&entry, 1, static_cast<int>(ms));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}
