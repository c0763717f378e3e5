#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ZEM/Engine/cycle/CCancelToken.h"
#include "ZEM/Engine/cycle/IScanCycle.h"
#include "common/CThread.h"
#include "common/ZEMProductNames.h"
#include "platform/SWLocalEvent.h"
#include "platform/SWNamedEvent.h"

// The engine's worker thread: once a period (a minute) it decides whether a full scan, a quick scan or
// nothing is due and runs that scan cycle itself; the Scan Now event asks for a full scan at once. In a
// one-shot mode it runs one cycle and asks the program to end.
//
// Its cancel token is the one stop of a cycle: it goes with the cycle to the client site, which passes it on
// to the run's schedule, every scan thread and their engines' progress callbacks.
class CSiteAgentThread : public CThread {
  public:
    static constexpr const char* kScanNowEventName = ZEMProductNames::kScanNowEvent;
    static constexpr std::chrono::milliseconds kDefaultPeriod{60000};

    // Command-line modes of the engine.
    enum Mode : int { ModeNormal = 0, ModeQuick = 1, ModeDiscovery = 2 };

    enum class WaitOutcome { Stop, TimedOut, ScanNow };

    struct Settings {
        int commandLineMode = ModeNormal;
        std::chrono::milliseconds period = kDefaultPeriod;
        std::string objectsFolder;           // empty: the platform's folder of named objects
        std::function<void()> loadSettings;  // before each cycle
        std::function<void()> postQuit;      // after a one-shot cycle
    };

    CSiteAgentThread(IScanCycle* cycle, Settings settings);
    ~CSiteAgentThread() override;

    // Cancels a cycle in progress, ends the wait and waits for the thread (the wait flag is not used: a
    // stop always waits, so the cycle's delivery finishes first).
    int Stop(bool wait = true) override;

    // One tick of the schedule: the counter after the wait's outcome, and the scan type it calls for.
    int DecideScanType(int& counter, WaitOutcome outcome) const;
    // One cycle: settings, configuration, then the run. Returns the type the run had (a quick scan becomes
    // full when the configuration changed).
    int DoScanCycle(int scanType);

    bool HasScanNowEvent() const { return mScanNow.IsOpen(); }

  protected:
    int Run() override;

  private:
    void WaitForNextScan();
    WaitOutcome mWaitForTick();
    uint32_t mlngPeriodMs() const;

    IScanCycle* mpCycle;
    Settings mSettings;
    SWLocalEvent mStopEvent;
    SWNamedEvent mScanNow;
    CCancelToken mCancel;
    std::atomic<bool> mblnLibraryStarted{false};
};
