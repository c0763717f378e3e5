#pragma once

#include <cstdint>
#include <string>

#include "common/ZEMProductNames.h"
#include "platform/SWNamedMutex.h"

// The one lock that keeps the heavy work of the engine's scan, the administrator's Scan Now and the update
// helper's install apart.
class CProcessingLock {
  public:
    static constexpr const char* kMutexName = ZEMProductNames::kProcessingMutex;

    // folder: where the named objects live; empty for the platform's folder.
    explicit CProcessingLock(const std::string& folder = std::string());
    virtual ~CProcessingLock();

    CProcessingLock(const CProcessingLock&) = delete;
    CProcessingLock& operator=(const CProcessingLock&) = delete;

    // True at once when this object already holds the lock; otherwise waits up to the time-out.
    bool Lock(uint32_t timeoutMs);
    void Unlock();
    bool IsLocked() const { return mblnLocked; }
    // True when the last Lock could not open or wait on the lock at all (not a time-out); LastError says why.
    bool HasFailed() const { return mblnFailed; }
    const std::string& LastError() const { return mMutex.LastError(); }

  private:
    bool mblnOpenMutex();

    SWNamedMutex mMutex;
    bool mblnLocked = false;
    bool mblnFailed = false;
};
