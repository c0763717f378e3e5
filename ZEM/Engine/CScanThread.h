#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "SNMP Scan Engine/CKRLuaScanConfig.h"
#include "ZEM/Engine/IScanThreadEngine.h"
#include "common/CThread.h"

class CScheduleThread;
class IScanProgress;
class ZEMSiteConfig;

// One of the workers of a scan run: takes the next address from the schedule thread, scans it with its own
// engine and reports the outcome, until the schedule has no address left.
class CScanThread : public CThread {
  public:
    CScanThread(CScheduleThread* schedule, IScanProgress* progress, int port, bool ping,
                const ScanThreadEngineFactory& engineFactory);
    ~CScanThread() override;

    // Devices found from now on are reported as cancelled; the engine is asked to stop.
    void Cancel() { mblnCancelled.store(true); }
    bool IsCancelled() const { return mblnCancelled.load(); }

    static bool EngineProgressCallback(const char* address, int32_t progress, void* userData);
    static void EngineLogCallback(const char* context, const char* message, int level, void* userData);

    // The engine's settings for one address.
    static CKRLuaScanConfig MakeScanConfig(const ZEMSiteConfig& config, const std::string& community,
                                           bool ping);

  protected:
    int Run() override;

  private:
    void mScanAddress(const std::string& address, const std::string& community, const std::string& mask);

    CScheduleThread* mpSchedule;
    IScanProgress* mpProgress;
    bool mblnPing;
    std::atomic<bool> mblnCancelled{false};
    std::unique_ptr<IScanThreadEngine> mpEngine;
};
