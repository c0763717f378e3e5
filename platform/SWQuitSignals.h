#pragma once

#include <signal.h>

#include <string>

#include "platform/SWFileDescriptor.h"

class SWLocalEvent;

// SIGTERM and SIGINT as a descriptor that a service's main loop waits on beside its quit event: a stop from
// the service manager arrives as SIGTERM. While it lives the two are blocked for the calling thread, so
// they queue for the descriptor, and SIGHUP is ignored; when it goes it takes the signals that came
// meanwhile and puts the mask and SIGHUP back.
class SWQuitSignals {
  public:
    SWQuitSignals();
    ~SWQuitSignals();
    SWQuitSignals(const SWQuitSignals&) = delete;
    SWQuitSignals& operator=(const SWQuitSignals&) = delete;

    // Blocks both for the calling thread, so that threads it starts later leave them to the watcher.
    static void Block();

    // False when the signals cannot be watched; a wait then sees only the quit event.
    bool Valid() const { return mSignals.Valid(); }
    const std::string& LastError() const { return mstrError; }

    // Waits until `quit` is set or a quit signal comes; false when the wait itself failed.
    bool Wait(const SWLocalEvent& quit, std::string& errorText) const;

  private:
    SWFileDescriptor mSignals;
    sigset_t mPreviousMask{};
    struct sigaction mPreviousHangUp {};
    std::string mstrError;
};
