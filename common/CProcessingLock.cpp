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
    if (!mblnOpenMutex()) {
        return false;
    }
    mblnLocked = mMutex.Wait(timeoutMs) == SWNamedMutex::WaitResult::Obtained;
    return mblnLocked;
}

void CProcessingLock::Unlock() {
    if (mblnLocked) {
        mMutex.Release();
        mblnLocked = false;
    }
}
