#include "ZEM/Updater/CUpdaterWatcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The updater's unit leaves the update helper running when the updater stops, and keeps no capability.
TEST(CUpdaterWatcherTest, UnitLeavesTheHelperRunningAndKeepsNoRight) {
    std::string text = SWService::SystemdDropIn(CUpdaterWatcher::UpdaterTexts().systemd);
    for (const char* line : {"TimeoutStopSec=120\n", "KillMode=process\n", "CapabilityBoundingSet=\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

}  // namespace
