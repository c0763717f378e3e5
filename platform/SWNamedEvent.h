#pragma once

#include <cstdint>
#include <string>

#include "platform/SWFileDescriptor.h"

class SWLocalEvent;

// An auto-reset event shared by processes, named like the system's kernel objects
// ("Global\\<name>").
//
// It is a FIFO in the folder of named objects (0600, in a folder only its owner can enter). Every object
// keeps the FIFO open for reading and writing, so the FIFO's buffer holds the signal for as long as any
// process has the event open, and is dropped with the last one, as a kernel event would be. Set writes one
// byte; a wait that sees bytes drains them all, so several sets before a wait count as one, and one waiter
// takes the signal.
class SWNamedEvent {
  public:
    enum class WaitResult { Signalled, Stopped, TimedOut, Failed };

    // folder: where the named objects live; empty for the platform's folder of named objects.
    explicit SWNamedEvent(const std::string& name, const std::string& folder = std::string());
    ~SWNamedEvent();

    SWNamedEvent(const SWNamedEvent&) = delete;
    SWNamedEvent& operator=(const SWNamedEvent&) = delete;

    // Creates the FIFO when it is missing and opens it. True when it is open.
    bool Open();
    bool IsOpen() const { return mFile.Valid(); }
    // Opens the event first when needed.
    bool Set();
    // Takes a pending signal away without waiting.
    void Reset();
    // Waits until the event is signalled (and takes the signal), the stop event is set (it wins when both
    // are), or the time-out passes.
    WaitResult Wait(uint32_t timeoutMs, const SWLocalEvent* stop = nullptr);

    const std::string& Path() const { return mstrPath; }
    const std::string& LastError() const { return mstrError; }

    // "Global\\NAME" -> "Global.NAME.event": a file name that cannot leave the folder.
    static std::string FileNameFor(const std::string& name);

  private:
    // True when at least one byte was taken.
    bool mblnDrain();

    std::string mstrPath;
    std::string mstrError;
    SWFileDescriptor mFile;
};
