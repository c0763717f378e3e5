/*
 * Runs the updater's worker thread, which waits on a named request event with the configured
 * period as timeout. A signal runs a manual check and answers it through named success and failure
 * events. A timeout asks CUpdateSchedule whether a scheduled check is due under the
 * AutomaticUpdates setting. mStop is shared by every wait and by each check, so a stop ends a wait
 * or a check in progress.
 */
#include "ZEM/Updater/CServiceThread.h"

#include "ZEM/Updater/CUpdateSchedule.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWNamedEvent.h"

CServiceThread::CServiceThread(Settings settings) : CThread("zem-update"), mSettings(std::move(settings)) {}

CServiceThread::~CServiceThread() {
    Stop(true);
}

int CServiceThread::Stop(bool wait) {
    // Setting mStop first wakes Run's wait, so the join does not sit out a whole period.
    mStop.Set();
    return CThread::Stop(wait);
}

bool CServiceThread::mblnAutomaticUpdates() {
    SWRegistryHelpers store;
    uint32_t value = 0;
    if (store.mblnReadRegistryDWORD("AutomaticUpdates", value)) {
        mAutomaticUpdates = value == 1;
    } else if (store.mblnValueMissing()) {
        value = 1;
        store.mblnWriteRegistryDefaultDWORD("AutomaticUpdates", value);
        mAutomaticUpdates = value == 1;
    }
    // A store that cannot be read now keeps the setting last read; none read yet runs no check on a guess.
    return mAutomaticUpdates.value_or(false);
}

void CServiceThread::mManualCheck() {
    SWNamedEvent success(kSuccessEventName, mSettings.objectsFolder);
    SWNamedEvent failure(kFailureEventName, mSettings.objectsFolder);
    // A reply needs both events, since the requester learns the result from which one is set.
    if (!success.Open() || !failure.Open()) {
        LogError("CUpdaterWatcher::mCreateResponseEvents - Could not create the reply events: %s",
                 (success.IsOpen() ? failure : success).LastError().c_str());
        return;
    }
    if (mSettings.check(mStop)) {
        success.Set();
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "WatcherServiceThread::Run - Successfully performed a manual check for updates.");
    } else {
        failure.Set();
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "WatcherServiceThread::Run - Attempt to perform a manual check for updates failed.");
    }
}

int CServiceThread::Run() {
    CUpdateSchedule schedule(mSettings.checkInterval);
    SWNamedEvent request(kRequestEventName, mSettings.objectsFolder);
    if (!request.Open()) {
        LogError("CUpdaterWatcher::mCreateEvents - Could not create the update request event: %s",
                 request.LastError().c_str());
    }
    // The period is truncated to whole milliseconds in 32 bits.
    const uint32_t periodMs = static_cast<uint32_t>(mSettings.period.count());
    while (!mStop.IsSet()) {
        SWNamedEvent::WaitResult woke = SWNamedEvent::WaitResult::Failed;
        if (request.IsOpen()) {
            woke = request.Wait(periodMs, &mStop);
        }
        if (woke == SWNamedEvent::WaitResult::Failed) {
            // Without the request event the worker still keeps its schedule and its stop.
            woke =
                mStop.Wait(periodMs) ? SWNamedEvent::WaitResult::Stopped : SWNamedEvent::WaitResult::TimedOut;
        }
        switch (woke) {
            case SWNamedEvent::WaitResult::Stopped:
                return 0;
            case SWNamedEvent::WaitResult::Signalled:
                // The schedule learns of the manual check before it runs.
                schedule.OnManualCheck();
                mManualCheck();
                break;
            case SWNamedEvent::WaitResult::TimedOut:
            case SWNamedEvent::WaitResult::Failed:
                if (schedule.OnTimeout(mblnAutomaticUpdates())) {
                    // The scheduled check's result is not answered to anyone.
                    mSettings.check(mStop);
                }
                break;
        }
    }
    return 0;
}
