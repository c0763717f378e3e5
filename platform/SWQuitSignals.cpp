/*
 * Turns SIGTERM and SIGINT into a descriptor that is waited on beside a quit event. The
 * constructor blocks both for the calling thread, keeping the old mask, opens a nonblocking
 * signalfd for them and ignores SIGHUP. The destructor drains what queued, closes the descriptor
 * and only then restores SIGHUP and the mask.
 */
#include "platform/SWQuitSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SWLocalEvent.h"

namespace {

sigset_t QuitSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

}  // namespace

void SWQuitSignals::Block() {
    sigset_t signals = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SWQuitSignals::SWQuitSignals() {
    sigset_t quit = QuitSignals();
    // Blocking must come first: an unblocked SIGTERM would take its default action and end the
    // process instead of queueing for the descriptor.
    pthread_sigmask(SIG_BLOCK, &quit, &mPreviousMask);
    mSignals.Reset(signalfd(-1, &quit, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!mSignals.Valid()) {
        mstrError = std::strerror(errno);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &mPreviousHangUp);
}

SWQuitSignals::~SWQuitSignals() {
    if (mSignals.Valid()) {
        signalfd_siginfo pending[4];
        // Reading the queued signals before the mask is restored keeps a pending SIGTERM from
        // ending the process once it is unblocked.
        while (read(mSignals.Get(), pending, sizeof pending) > 0) {
        }
        mSignals.Reset();
    }
    sigaction(SIGHUP, &mPreviousHangUp, nullptr);
    pthread_sigmask(SIG_SETMASK, &mPreviousMask, nullptr);
}

bool SWQuitSignals::Wait(const SWLocalEvent& quit, std::string& errorText) const {
    pollfd waits[2] = {{quit.Fd(), POLLIN, 0}, {mSignals.Get(), POLLIN, 0}};
    for (;;) {
        int ready = poll(waits, 2, -1);
        // Either descriptor being ready ends the wait. Nothing is read here, so a signal stays
        // queued until the destructor drains it.
        if (ready >= 0) {
            return true;
        }
        // An interrupted poll is simply retried.
        if (errno != EINTR) {
            errorText = std::strerror(errno);
            return false;
        }
    }
}
