#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "ZEM/Engine/cycle/CCancelToken.h"
#include "ZEM/Engine/cycle/IScanThreadEngine.h"
#include "common/CThread.h"

class CScheduleThread;
class IScanProgress;
class ZEMSiteConfig;

// One of the workers of a scan run: takes the next address from the schedule thread, scans it with its own
// engine and reports the outcome, until the schedule has no address left.
//
// The run's cancel token reaches the thread itself: once it is set, devices found are reported as cancelled
// and the engine's progress callback asks the engine to stop.
class CScanThread : public CThread {
  public:
    // number: the thread's place in the run, from 1; it names the thread ("zem-scan-07"). The cancel token
    // outlives the thread.
    CScanThread(CScheduleThread* schedule, IScanProgress* progress, const CCancelToken& cancel, int number,
                int port, bool ping, const ScanThreadEngineFactory& engineFactory);
    ~CScanThread() override;

    static std::string ThreadName(int number);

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
    const CCancelToken& mCancel;
    bool mblnPing;
    std::unique_ptr<IScanThreadEngine> mpEngine;
};
