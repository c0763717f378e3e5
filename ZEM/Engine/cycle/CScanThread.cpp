/*
 * Runs one scan worker: it pulls addresses from the schedule thread until told to stop, builds the
 * engine settings for each, runs its engine and forwards the outcome to the progress sink. Two
 * static callbacks adapt the engine's C-style progress and log hooks back to this object through
 * userData.
 */
#include "ZEM/Engine/cycle/CScanThread.h"

#include <cstdio>

#include "ScanEngine/IScanProgress.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/cycle/CScheduleThread.h"
#include "common/SWProgramLog.h"
#include "common/SWText.h"

CScanThread::CScanThread(CScheduleThread* schedule, IScanProgress* progress, const CCancelToken& cancel,
                         int number, int port, bool ping, const ScanThreadEngineFactory& engineFactory)
    : CThread(ThreadName(number)),
      mpSchedule(schedule),
      mpProgress(progress),
      mCancel(cancel),
      mblnPing(ping) {
    // Without a factory the thread has no engine, and mScanAddress then reports every address it
    // gets as an unexpected failure.
    if (engineFactory) {
        mpEngine =
            engineFactory(&CScanThread::EngineProgressCallback, &CScanThread::EngineLogCallback, this, port);
    }
}

CScanThread::~CScanThread() {
    // The engine calls back into this object: it must not outlive the thread that drives it.
    Stop(true);
}

std::string CScanThread::ThreadName(int number) {
    char name[CThread::kMaxNameLength + 1];
    // snprintf cuts the name at kMaxNameLength characters; number 7 gives "zem-scan-07", and
    // numbers above 99 simply take more digits.
    snprintf(name, sizeof(name), "zem-scan-%02d", number);
    return name;
}

CKRLuaScanConfig CScanThread::MakeScanConfig(const ZEMSiteConfig& config, const std::string& community,
                                             bool ping) {
    CKRLuaScanConfig scan;
    config.GetTimeouts(scan.Timeouts);
    scan.Community = community;
    scan.ScanSteps = ping ? SCANSTEPS_ALL : SCANSTEPS_NO_PING;
    scan.Security = config.SNMPv3;
    scan.OptionalConfigFeatures = config.GetOptionalConfigFeatures();
    // The version a quick-list device answered with last time is not trusted: it may have changed.
    scan.SNMPVersions = config.mintGetSNMPVersionFlags(0);
    return scan;
}

int CScanThread::Run() {
    if (!mpSchedule) {
        return 0;
    }
    std::string address;
    std::string community;
    std::string mask;
    int32_t version = 0;
    // WaitForDeviceToScan blocks until this thread holds the schedule's token, and returns false
    // once the list is done or the run was cancelled.
    while (mpSchedule->WaitForDeviceToScan(address, version, community, mask)) {
        mScanAddress(address, community, mask);
    }
    // Every Run that reaches the loop reports its end; the schedule's Run waits for the
    // active-thread count to reach 0.
    mpSchedule->ScanThreadEnded();
    return 0;
}

void CScanThread::mScanAddress(const std::string& address, const std::string& community,
                               const std::string& mask) {
    CKRLuaScanConfig scan = MakeScanConfig(mpSchedule->GetSiteConfig(), community, mblnPing);
    LogEvent("CScanThread::Run - Scanning %s", LOGLEVEL_DETAIL, address.c_str());
    CKRLuaScannedDevices devices;
    const ScanEngineResult result =
        mpEngine ? mpEngine->mintScanDevice(address, devices, scan) : SCANENGINE_UNEXPECTED;
    std::string errorText = mpEngine ? mpEngine->GetErrorText() : "The scan thread has no scan engine.";

    // Only timeouts and unexpected failures reach Error; every other result except
    // SCANENGINE_SCANNED is only logged.
    if (result != SCANENGINE_SCANNED) {
        if ((result == SCANENGINE_TIMEOUT || result == SCANENGINE_UNEXPECTED) && mpProgress) {
            mpProgress->Error(address, errorText);
        }
        LogEvent("CScanThread::Run - Failed to scan %s. %s", LOGLEVEL_DETAIL, address.c_str(),
                 errorText.c_str());
        return;
    }
    // Checked after the engine returns, so a device found once the cancel was set is reported
    // through IPCancelled and its data never reach IPDone.
    if (mCancel.IsCancelled()) {
        if (mpProgress) {
            mpProgress->IPCancelled(address);
        }
        return;
    }
    std::string handedOut = SWTrim(mask);
    std::string found = SWTrim(devices.SubnetMask);
    if (!handedOut.empty() && !found.empty() && handedOut != found) {
        LogEvent(
            "%s - CScanThread::Run - Warning, "
            "the configured subnet mask (%s) does not match the one found in the device's mib (%s).",
            LOGLEVEL_PROGRESS, address.c_str(), handedOut.c_str(), found.c_str());
    }
    if (mpProgress) {
        // devices lives on this stack frame: the pointer is valid only for the duration of the
        // call.
        mpProgress->IPDone(address, &devices);
    }
}

bool CScanThread::EngineProgressCallback(const char* address, int32_t progress, void* userData) {
    auto* thread = static_cast<CScanThread*>(userData);
    if (!thread) {
        return false;
    }
    if (thread->mpProgress) {
        thread->mpProgress->ScanProgress(address ? address : "", progress, std::string(), 0);
    }
    // Returning true asks the engine to stop; a null userData returns false, so the engine carries
    // on.
    return thread->mCancel.IsCancelled();
}

void CScanThread::EngineLogCallback(const char* context, const char* message, int level, void* /*userData*/) {
    // The service keeps the engine's first two levels; session chatter stays out of its log.
    if (level + 1 <= 2) {
        LogEvent("%s - %s", level + 1, context ? context : "", message ? message : "");
    }
}
