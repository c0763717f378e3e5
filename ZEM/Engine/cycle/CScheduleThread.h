#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/cycle/CCancelToken.h"
#include "ZEM/Engine/cycle/CScanThread.h"
#include "ZEM/Engine/cycle/IScanThreadEngine.h"
#include "ZEM/Engine/results/CScanDevice.h"
#include "common/CThread.h"

class IScanProgress;

// One scan run: hands the addresses of the site's ranges (full scan) or of a quick list to 25 scan threads,
// one at a time, each address at most once, and reports the start and the end of the run. Network and
// broadcast addresses of a range's subnet are skipped.
//
// The scan threads take turns through a token: only its holder picks the next address, which serialises the
// position in the list and the set of addresses handed out.
//
// The run stops through the owner's cancel token, the one the scan threads and their engines watch as well:
// once it is set, no further address is handed out and what the scan threads find is reported as cancelled.
// A token set before the start still holds.
class CScheduleThread : public CThread {
  public:
    static constexpr int kScanThreadCount = 25;
    static constexpr std::chrono::milliseconds kTokenWait{1000};

    // engineFactory: the scan threads' engines; none gives the product's engines, which read the scripts anew
    // at the start of each run.
    explicit CScheduleThread(ScanThreadEngineFactory engineFactory = nullptr,
                             int scanThreadCount = kScanThreadCount);
    // Ends a run in progress (no further address) and waits for every thread of it.
    ~CScheduleThread() override;

    // Starts the scan threads and the run, and returns. cancel: the run's stop; it must outlive the run.
    // quickList: the addresses of a quick scan, none for a full scan. False when the run could not be
    // started; nothing is then reported.
    bool StartScan(const ZEMSiteConfig& config, IScanProgress* progress, const CCancelToken& cancel,
                   const std::vector<CScanDevice>* quickList = nullptr);
    // Called by scan threads: true with the next address, false when the thread is to end.
    bool WaitForDeviceToScan(std::string& address, int32_t& snmpVersion, std::string& community,
                             std::string& mask);
    // The configuration of the run; unchanged while it runs.
    const ZEMSiteConfig& GetSiteConfig() const { return mConfig; }
    // Stops, waits for and deletes every scan thread.
    void StopScanThreads();
    // A scan thread leaves its loop. When the last one goes, the run ends even if the list was not done,
    // so a run whose scan threads could not start can never wait.
    void ScanThreadEnded();

    bool IsFinished() const { return mblnFinished.load(); }

  protected:
    int Run() override;

  private:
    // Waits for the token; true when it was taken. Returns early, without the token, once the run is
    // finished.
    bool mblnWaitForToken(std::chrono::milliseconds timeout);
    void mSignalToken();
    // The next candidate; 0 when the list is exhausted. Only the token holder calls it.
    uint32_t mlngNextAddress(int32_t& snmpVersion, std::string& community, uint32_t& mask);
    void mFinish();

    ScanThreadEngineFactory mEngineFactory;
    int mintScanThreadCount;
    ZEMSiteConfig mConfig;
    IScanProgress* mpProgress = nullptr;

    // The position in the list and the addresses handed out: only the token holder touches these.
    std::vector<CScanDevice> mQuickList;
    size_t mintRangeIndex = 0;
    uint64_t mlngOffset = 0;
    // Addresses handed out in this run, as merged ranges [first, last]: a large range costs a few entries,
    // not one per address.
    std::map<uint32_t, uint32_t> mHandedOut;
    bool mblnMarkHandedOut(uint32_t address);

    std::mutex mEventLock;  // the token and the end of the run
    std::condition_variable mTokenChanged;
    std::condition_variable mDoneChanged;
    bool mblnToken = false;
    bool mblnDone = false;
    int mintActiveThreads = 0;

    std::atomic<bool> mblnFinished{false};  // the list is done or the run was cancelled
    CCancelToken::Registration mOnCancel;   // ends the run when the token is set

    std::mutex mThreadsLock;  // the scan-thread list
    std::vector<std::unique_ptr<CScanThread>> mThreads;
};
