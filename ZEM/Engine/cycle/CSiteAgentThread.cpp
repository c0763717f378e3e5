/*
 * Runs the engine's schedule on its own thread. Run either does one command-line cycle or loops in
 * WaitForNextScan, where mWaitForTick waits one period for Scan Now or a stop, DecideScanType
 * turns that outcome and a tick counter into a scan type, and DoScanCycle reloads settings and
 * configuration before the run. Stop raises the cancel token and the local stop event, joins the
 * thread, and only then releases the scan library Run initialized.
 */
#include "ZEM/Engine/cycle/CSiteAgentThread.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "common/SWProgramLog.h"

namespace {

// The sizes are compared first, so strcasecmp runs only on strings of equal length.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

CSiteAgentThread::CSiteAgentThread(IScanCycle* cycle, Settings settings)
    : CThread("zem-tick"),
      mpCycle(cycle),
      mSettings(std::move(settings)),
      mScanNow(kScanNowEventName, mSettings.objectsFolder) {
    // Without the event the schedule still runs; only Scan Now is lost.
    if (!mScanNow.Open()) {
        LogError("CSiteAgentThread - Could not create the named event %s: %s", kScanNowEventName,
                 mScanNow.LastError().c_str());
    }
}

CSiteAgentThread::~CSiteAgentThread() {
    // Stopping again here joins the thread before its members go; the exchange in Stop releases
    // the library only once.
    Stop(true);
    mpCycle = nullptr;
}

int CSiteAgentThread::Stop(bool /*wait*/) {
    // The token comes first so that a running cycle or the WaitFor fallback returns, then the
    // event so that a wait on Scan Now ends. Only then comes the join, which would otherwise last
    // up to a whole period or scan, and the release after it.
    mCancel.Cancel();
    mStopEvent.Set();
    int result = CThread::Stop(true);
    if (mblnLibraryStarted.exchange(false)) {
        CKRLuaScanEngine::UninitializeLibrary();
    }
    return result;
}

uint32_t CSiteAgentThread::mlngPeriodMs() const {
    return static_cast<uint32_t>(std::clamp<long long>(mSettings.period.count(), 0, UINT32_MAX));
}

int CSiteAgentThread::Run() {
    CKRLuaScanEngine::InitializeLibrary();
    mblnLibraryStarted.store(true);
    if (mSettings.commandLineMode == ModeQuick || mSettings.commandLineMode == ModeDiscovery) {
        bool quick = mSettings.commandLineMode == ModeQuick;
        LogEvent(quick ? "Quick scan mode called from the command-line."
                       : "Full scan mode called from the command-line.",
                 LOGLEVEL_PROGRESS);
        DoScanCycle(quick ? IScanCycle::ScanQuick : IScanCycle::ScanFull);
        if (mSettings.postQuit) {
            mSettings.postQuit();
        }
    } else {
        WaitForNextScan();
    }
    return 0;
}

void CSiteAgentThread::WaitForNextScan() {
    // -1 marks the first tick since start, which becomes an initial full scan; any cycle returning
    // ScanFull, including a promoted quick one, resets it to 0.
    int counter = -1;
    for (;;) {
        WaitOutcome outcome = mWaitForTick();
        if (outcome == WaitOutcome::Stop) {
            return;
        }
        int scanType = DecideScanType(counter, outcome);
        if (DoScanCycle(scanType) == IScanCycle::ScanFull) {
            counter = 0;
        }
    }
}

CSiteAgentThread::WaitOutcome CSiteAgentThread::mWaitForTick() {
    // Without the named event the wait goes to the token's WaitFor below, so the schedule keeps
    // its period.
    if (mScanNow.IsOpen()) {
        switch (mScanNow.Wait(mlngPeriodMs(), &mStopEvent)) {
            case SWNamedEvent::WaitResult::Signalled:
                return WaitOutcome::ScanNow;
            case SWNamedEvent::WaitResult::Stopped:
                return WaitOutcome::Stop;
            case SWNamedEvent::WaitResult::TimedOut:
                return WaitOutcome::TimedOut;
            case SWNamedEvent::WaitResult::Failed:
                LogError("CSiteAgentThread::WaitForNextScan - The wait for the next scan failed: %s",
                         mScanNow.LastError().c_str());
                break;
        }
    }
    // A failed wait is not a Scan Now: the period passes on the stop alone, so a broken event never runs full
    // scans back to back.
    return mCancel.WaitFor(mlngPeriodMs()) ? WaitOutcome::Stop : WaitOutcome::TimedOut;
}

int CSiteAgentThread::DecideScanType(int& counter, WaitOutcome outcome) const {
    if (outcome == WaitOutcome::Stop) {
        return IScanCycle::ScanNone;
    }
    if (outcome == WaitOutcome::TimedOut) {
        // With a full interval of 1440 and a quick interval of 30, the first timeout moves -1 to 0
        // for a full scan. Ticks 30, 60 and so on give quick scans, and tick 1440 gives a full
        // scan, after which WaitForNextScan resets the counter to 0.
        if (counter == -1) {
            LogEvent("Service just started. Do an initial full scan.", LOGLEVEL_PROGRESS);
        }
        ++counter;
    } else {
        counter = 0;
        LogEvent("Manual scan event was triggered. Doing full scan.", LOGLEVEL_PROGRESS);
    }
    int32_t fullInterval = mpCycle->FullScanInterval();
    int32_t quickInterval = mpCycle->QuickScanInterval();
    // A full interval of 0 or less makes every tick a full scan.
    if (counter == 0 || counter >= fullInterval) {
        if (counter > 0) {
            LogEvent("Full scan interval has elapsed. Doing a full scan.", LOGLEVEL_PROGRESS);
        }
        return IScanCycle::ScanFull;
    }
    // The configuration keeps the interval at 30 or more; a broken one must not divide by zero.
    if (quickInterval > 0 && counter % quickInterval == 0) {
        LogEvent("Quick scan interval has elapsed. Doing a quick scan.", LOGLEVEL_PROGRESS);
        return IScanCycle::ScanQuick;
    }
    return IScanCycle::ScanNone;
}

int CSiteAgentThread::DoScanCycle(int scanType) {
    if (scanType == IScanCycle::ScanNone || !mpCycle) {
        return scanType;
    }
    if (mSettings.loadSettings) {
        mSettings.loadSettings();
    }
    // The stamp is taken before the load; a failed load keeps the configuration in use, and with
    // it the same stamp and the same type.
    std::string lastModified = mpCycle->LastModified();
    mpCycle->LoadConfiguration(mCancel);
    if (!SameText(mpCycle->LastModified(), lastModified) && scanType == IScanCycle::ScanQuick &&
        mSettings.commandLineMode != ModeQuick) {
        LogEvent("Configuration change detected. Going from a quick to a full scan.", LOGLEVEL_PROGRESS);
        scanType = IScanCycle::ScanFull;
    }
    // A stop that came while the configuration loaded: nothing has been gathered, so nothing is scanned.
    if (mCancel.IsCancelled()) {
        LogEvent("The scan was not started: the service is stopping.", LOGLEVEL_PROGRESS);
        // The type, promoted or not, is still returned, so a promoted scan cut short here also
        // resets the counter.
        return scanType;
    }
    mpCycle->DoScan(scanType, mCancel);
    LogEvent("Scan successfully completed.", LOGLEVEL_PROGRESS);
    return scanType;
}
