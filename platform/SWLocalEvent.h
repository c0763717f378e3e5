#pragma once

#include <cstdint>

#include "platform/SWFileDescriptor.h"

// A manual-reset event of this process (an eventfd): it stays set until Reset, so every waiter sees it. Its
// descriptor can be polled beside other descriptors, which is how a named event is waited on together with
// a stop request.
class SWLocalEvent {
  public:
    SWLocalEvent();
    ~SWLocalEvent();

    SWLocalEvent(const SWLocalEvent&) = delete;
    SWLocalEvent& operator=(const SWLocalEvent&) = delete;

    bool IsValid() const { return mFile.Valid(); }
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is set within the time-out.
    bool Wait(uint32_t timeoutMs) const;
    int Fd() const { return mFile.Get(); }

  private:
    SWFileDescriptor mFile;
};
