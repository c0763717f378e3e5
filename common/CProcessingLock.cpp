/*
 * Wraps a named mutex so that one object takes the lock at most once and gives it back on Unlock
 * or on destruction.
 */
#include "common/CProcessingLock.h"

CProcessingLock::CProcessingLock(const std::string& folder) : mMutex(kMutexName, folder) {}

CProcessingLock::~CProcessingLock() {
    Unlock();
}

bool CProcessingLock::mblnOpenMutex() {
    return mMutex.Open();
}

bool CProcessingLock::Lock(uint32_t timeoutMs) {
    if (mblnLocked) {
        return true;
    }
    // The mutex is opened again on every Lock that does not already hold it, so an open that
    // failed once is retried later. A failed open counts as a failure, not a time-out.
    mblnFailed = !mblnOpenMutex();
    if (mblnFailed) {
        return false;
    }
    const SWNamedMutex::WaitResult result = mMutex.Wait(timeoutMs);
    // A time-out leaves both flags false.
    mblnFailed = result == SWNamedMutex::WaitResult::Failed;
    mblnLocked = result == SWNamedMutex::WaitResult::Obtained;
    return mblnLocked;
}

void CProcessingLock::Unlock() {
    if (mblnLocked) {
        mMutex.Release();
        mblnLocked = false;
    }
}
