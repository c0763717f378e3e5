#include "ZEM/Updater/CUpdaterWatcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The updater's unit leaves the update helper running when the updater stops, and keeps one right: reading
// an account's proxy settings in its private home.
TEST(CUpdaterWatcherTest, UnitLeavesTheHelperRunningAndKeepsOnlyTheRightToReadAccountFiles) {
    std::string text = SWService::SystemdDropIn(CUpdaterWatcher::UpdaterTexts().systemd);
    for (const char* line :
         {"TimeoutStopSec=120\n", "KillMode=process\n", "CapabilityBoundingSet=CAP_DAC_READ_SEARCH\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

}  // namespace
