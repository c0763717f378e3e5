#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/CThread.h"
#include "common/ZEMProductNames.h"
#include "platform/SWLocalEvent.h"

// The updater's worker: waits one minute at a time on its stop event and on the named update-request event,
// and runs an update check when one is due or asked for. A manual request is answered on the success or
// failure event. A stop set during a check cancels the check's download.
class CServiceThread : public CThread {
  public:
    static constexpr const char* kRequestEventName = ZEMProductNames::kUpdatesAvailableEvent;
    static constexpr const char* kSuccessEventName = ZEMProductNames::kUpdateSuccessEvent;
    static constexpr const char* kFailureEventName = ZEMProductNames::kUpdateFailureEvent;

    struct Settings {
        int32_t checkInterval = 720;
        std::chrono::milliseconds period = std::chrono::minutes(1);
        std::string objectsFolder;  // of the named events; empty for the platform's
        // One update check; the stop event is set when the service stops meanwhile.
        std::function<bool(const SWLocalEvent& stop)> check;
    };

    explicit CServiceThread(Settings settings);
    ~CServiceThread() override;

    int Stop(bool wait) override;

  protected:
    int Run() override;

  private:
    void mManualCheck();
    // AutomaticUpdates; written as 1 when absent.
    bool mblnAutomaticUpdates();

    Settings mSettings;
    SWLocalEvent mStop;
    std::optional<bool> mAutomaticUpdates;  // as last read; the worker's own
};
