/*
 * Coordinates one scan run. StartScan resets the run's state, registers the cancel and starts the
 * scan threads, then this thread. Run reports the start, releases the first token and waits until
 * the list is done, a cancel came, or no scan thread is left; then it joins the threads and
 * reports completion. Scan threads call WaitForDeviceToScan, where the token holder advances
 * through the quick list or the ranges, skips network, broadcast and already handed-out addresses,
 * and passes the token on. mFinish ends the run early for cancel, an exhausted list and the
 * destructor.
 */
#include "ZEM/Engine/cycle/CScheduleThread.h"

#include "ScanEngine/IScanProgress.h"
#include "ZEM/Engine/config/ZEMSiteConfigIPRange.h"
#include "ZEM/Engine/cycle/CLuaScanThreadEngine.h"
#include "common/SWProgramLog.h"

namespace {

// Quick-list entries carry no mask, so they are checked against this /24 mask: a quick-list
// address ending in .0 or .255 is skipped too.
constexpr uint32_t kDefaultMask = 0xFFFFFF00u;
// A /31 mask has no network or broadcast address, so the host check is skipped for it.
constexpr uint32_t kPointToPointMask = 0xFFFFFFFEu;

// Index 0 is the most significant octet: 0xC0A80101 gives 192, 168, 1, 1.
unsigned Octet(uint32_t address, int index) {
    return (address >> (8 * (3 - index))) & 0xFFu;
}

}  // namespace

CScheduleThread::CScheduleThread(ScanThreadEngineFactory engineFactory, int scanThreadCount)
    : CThread("zem-schedule"),
      mEngineFactory(std::move(engineFactory)),
      mintScanThreadCount(scanThreadCount) {}

CScheduleThread::~CScheduleThread() {
    // The order matters: mFinish makes waiting scan threads return false, then this thread and the
    // scan threads are joined, and only then is the cancel registration dropped.
    mFinish();
    CThread::Stop(true);
    StopScanThreads();
    mOnCancel.Reset();
}

bool CScheduleThread::StartScan(const ZEMSiteConfig& config, IScanProgress* progress,
                                const CCancelToken& cancel, const std::vector<CScanDevice>* quickList) {
    mConfig = config;
    mpProgress = progress;
    mblnFinished.store(false);
    mQuickList = quickList ? *quickList : std::vector<CScanDevice>();
    mintRangeIndex = 0;
    mlngOffset = 0;
    mHandedOut.clear();
    {
        std::lock_guard<std::mutex> guard(mEventLock);
        mblnToken = false;
        mblnDone = false;
        mintActiveThreads = 0;
    }
    // A cancel that came before the start finishes the run at once.
    mOnCancel = cancel.OnCancel([this] { mFinish(); });
    // The product's engines read the scripts once for the whole run.
    const ScanThreadEngineFactory engineFactory =
        mEngineFactory ? mEngineFactory : CLuaScanThreadEngine::Factory();
    {
        std::lock_guard<std::mutex> guard(mThreadsLock);
        for (int i = 0; i < mintScanThreadCount; ++i) {
            // The count is raised before Start, so a thread that ends at once cannot push it below
            // zero; a failed Start undoes it, and the thread object is destroyed at the end of the
            // iteration.
            auto thread = std::make_unique<CScanThread>(this, progress, cancel, i + 1, mConfig.GetSNMPPort(),
                                                        mConfig.GetPingDevice(), engineFactory);
            {
                std::lock_guard<std::mutex> events(mEventLock);
                ++mintActiveThreads;
            }
            if (!thread->Start()) {
                LogError("CScheduleThread::StartScan - A scan thread could not be started.");
                std::lock_guard<std::mutex> events(mEventLock);
                --mintActiveThreads;
                continue;
            }
            mThreads.push_back(std::move(thread));
        }
    }
    if (!Start()) {
        LogError("CScheduleThread::StartScan - The schedule thread could not be started.");
        // Scan threads that did start are waiting for a token that will never come; mFinish
        // releases them so StopScanThreads can join them.
        mFinish();
        StopScanThreads();
        mOnCancel.Reset();
        return false;
    }
    return true;
}

int CScheduleThread::Run() {
    if (mpProgress) {
        mpProgress->ScanStarted();
    }
    // The first token: without it no scan thread would ever pick an address.
    mSignalToken();
    {
        // Without limit: the list running out, a cancel, or the last scan thread ending all end the wait.
        std::unique_lock<std::mutex> guard(mEventLock);
        mDoneChanged.wait(guard, [this] { return mblnDone || mintActiveThreads == 0; });
        if (!mblnDone) {
            LogError("CScheduleThread::Run - Every scan thread ended before the address list was done.");
        }
    }
    // Set again here for the case where the last thread ended first, so no thread still waiting
    // for the token picks an address.
    mblnFinished.store(true);
    StopScanThreads();
    mOnCancel.Reset();
    mQuickList.clear();
    mHandedOut.clear();
    if (mpProgress) {
        mpProgress->ScanCompleted();
    }
    return 0;
}

bool CScheduleThread::mblnWaitForToken(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mEventLock);
    // wait_for with a predicate returns false on a timeout; WaitForDeviceToScan then loops and
    // checks mblnFinished again.
    if (!mTokenChanged.wait_for(guard, timeout, [this] { return mblnToken || mblnFinished.load(); })) {
        return false;
    }
    if (!mblnToken) {
        return false;  // finished: the caller sees it at once
    }
    mblnToken = false;
    return true;
}

void CScheduleThread::mSignalToken() {
    {
        std::lock_guard<std::mutex> guard(mEventLock);
        mblnToken = true;
    }
    // One waiter is enough: only one thread may hold the token.
    mTokenChanged.notify_one();
}

void CScheduleThread::mFinish() {
    mblnFinished.store(true);
    {
        std::lock_guard<std::mutex> guard(mEventLock);
        mblnDone = true;
    }
    // Both conditions are woken for all waiters: every scan thread waiting for the token and Run's
    // wait recheck their state.
    mDoneChanged.notify_all();
    mTokenChanged.notify_all();
}

bool CScheduleThread::WaitForDeviceToScan(std::string& address, int32_t& snmpVersion, std::string& community,
                                          std::string& mask) {
    while (!mblnFinished.load()) {
        if (!mblnWaitForToken(kTokenWait)) {
            continue;
        }
        if (mblnFinished.load()) {
            return false;
        }
        // Reset for each token, so a quick-list address is checked against the default mask rather
        // than a mask left from earlier.
        uint32_t subnet = kDefaultMask;
        for (;;) {
            if (mblnFinished.load()) {
                return false;  // cancelled while skipping through a long stretch of known addresses
            }
            uint32_t candidate = mlngNextAddress(snmpVersion, community, subnet);
            if (candidate == 0) {
                break;
            }
            mask = ZEMSiteConfigIPRange::FormatAddress(subnet);
            if (subnet != kPointToPointMask) {
                uint32_t host = candidate & ~subnet;
                if (host == 0 || host == ~subnet) {
                    LogEvent(
                        "CScheduleThread::WaitForDeviceToScan - "
                        "Potential broadcast/network address %u.%u.%u.%u detected. Ignoring.",
                        LOGLEVEL_PROGRESS, Octet(candidate, 0), Octet(candidate, 1), Octet(candidate, 2),
                        Octet(candidate, 3));
                    // The thread keeps the token and tries the next candidate.
                    continue;
                }
            }
            // Catches an address that is in overlapping ranges or repeated in the quick list.
            if (!mblnMarkHandedOut(candidate)) {
                LogEvent("CScheduleThread::WaitForDeviceToScan - IP %u.%u.%u.%u already scanned. Skipping.",
                         LOGLEVEL_DETAIL, Octet(candidate, 0), Octet(candidate, 1), Octet(candidate, 2),
                         Octet(candidate, 3));
                continue;
            }
            address = ZEMSiteConfigIPRange::FormatAddress(candidate);
            if (mpProgress) {
                mpProgress->IPStarted(address);
            }
            // The token is passed on as soon as the address is taken, so the next thread can pick
            // while this one scans.
            mSignalToken();
            return true;
        }
        // The list is exhausted: the token is not released, but mFinish wakes every waiter and
        // ends the run.
        mFinish();
        return false;
    }
    return false;
}

bool CScheduleThread::mblnMarkHandedOut(uint32_t address) {
    // mHandedOut holds disjoint, non-adjacent ranges keyed by their first address; upper_bound
    // finds the first range starting after address, so only its predecessor can contain it.
    // Example: with {5..7} and {9..12}, marking 8 extends 5..7 to 5..8 and then merges it into
    // 5..12.
    auto next = mHandedOut.upper_bound(address);
    if (next != mHandedOut.begin()) {
        auto previous = std::prev(next);
        if (address <= previous->second) {
            return false;
        }
        if (previous->second + 1 == address) {
            previous->second = address;
            if (next != mHandedOut.end() && next->first == address + 1) {
                previous->second = next->second;
                mHandedOut.erase(next);
            }
            return true;
        }
    }
    if (next != mHandedOut.end() && next->first == address + 1) {
        uint32_t last = next->second;
        mHandedOut.erase(next);
        mHandedOut.emplace(address, last);
        return true;
    }
    // Neighbour on neither side: a new one-address range.
    mHandedOut.emplace(address, address);
    return true;
}

uint32_t CScheduleThread::mlngNextAddress(int32_t& snmpVersion, std::string& community, uint32_t& mask) {
    if (!mQuickList.empty()) {
        // An entry without address is no device; it must not end the list for the ones after it.
        while (mlngOffset < mQuickList.size()) {
            // For a quick list, mlngOffset is the index of the next entry.
            const CScanDevice& device = mQuickList[mlngOffset++];
            if (device.NumericAddress != 0) {
                snmpVersion = device.SNMPVersion;
                community = device.Community;
                return device.NumericAddress;
            }
        }
        return 0;
    }
    snmpVersion = 0;
    // Every range address uses the site's communities and lets the version be chosen anew.
    community = mConfig.Communities;
    // An empty or inverted range yields nothing and passes on to the next one.
    while (mintRangeIndex < mConfig.ScanRanges.size()) {
        const ZEMSiteConfigIPRange& range = mConfig.ScanRanges[mintRangeIndex];
        if (range.mblnIsUsable()) {
            // The 64-bit sum cannot wrap: with From 0xFFFFFF00 and offset 0x100 the candidate is
            // 0x100000000, above To, instead of wrapping to 0.
            uint64_t candidate = uint64_t{range.From} + mlngOffset;
            if (candidate <= range.To) {
                mask = range.Subnet;
                ++mlngOffset;
                // Only range addresses set the mask.
                return static_cast<uint32_t>(candidate);
            }
        }
        // A used-up or unusable range moves on to the next one with offset 0.
        ++mintRangeIndex;
        mlngOffset = 0;
    }
    return 0;
}

void CScheduleThread::StopScanThreads() {
    // The count and each slot are read under the lock, but the lock is not held while a thread is
    // stopped and joined.
    size_t count;
    {
        std::lock_guard<std::mutex> guard(mThreadsLock);
        count = mThreads.size();
    }
    for (size_t i = 0; i < count; ++i) {
        CScanThread* thread;
        {
            std::lock_guard<std::mutex> guard(mThreadsLock);
            thread = mThreads[i].get();
        }
        if (thread) {
            thread->Stop(true);
            std::lock_guard<std::mutex> guard(mThreadsLock);
            mThreads[i].reset();
        }
    }
    std::lock_guard<std::mutex> guard(mThreadsLock);
    mThreads.clear();
}

void CScheduleThread::ScanThreadEnded() {
    {
        std::lock_guard<std::mutex> guard(mEventLock);
        --mintActiveThreads;
    }
    // All waiters are woken so Run rechecks the count and ends once it reaches 0.
    mDoneChanged.notify_all();
}
