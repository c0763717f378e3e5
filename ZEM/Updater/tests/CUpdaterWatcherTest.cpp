#include "ZEM/Updater/CUpdaterWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/ZEMProductNames.h"
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/FileLockHolder.h"
#include "platform/tests/MachineRoots.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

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

// A lock on the settings that another root process keeps, for a while or for the whole run, costs the updater
// neither its logging level nor a setting: it starts at level 1 (its start line is logged) and writes
// nothing.
TEST(CUpdaterWatcherTest, StartsWithItsSettingsWhileAnotherProgramHoldsTheirLock) {
    for (int holdMs : {3000, 600000}) {
        SCOPED_TRACE(holdMs);
        TempFolder folder;
        SWFolders::ScopedOverride roots(MachineRoots(folder.Path()));
        const std::string path = folder / "ZEM.reg";
        SWSettingsStore store(path);
        ASSERT_TRUE(store.WriteNumber("AutomaticUpdates", 0));
        ASSERT_TRUE(store.WriteNumber("LoggingLevel", 1));
        ASSERT_TRUE(store.WriteString("Version", "2.0.1.0"));
        // Nothing may leave the machine, were a check to run.
        ASSERT_TRUE(store.WriteString("WebServiceURL", "https://127.0.0.1:9/Services/ZEMWebService.asmx"));
        const std::string bytes = ReadAll(path);
        FileLockHolder holder;
        ASSERT_TRUE(holder.Hold(path + ".lock", true, holdMs));
        {
            CUpdaterWatcher watcher;
            CServiceThread::Settings settings;
            settings.period = std::chrono::hours(1);
            settings.objectsFolder = folder / "run";
            watcher.SetWorkerSettings(settings);
            EXPECT_EQ(watcher.mlngStartServiceCode(), 0);
            EXPECT_NE(ReadAll(watcher.LogsFolder() + ZEMProductNames::kUpdaterLog + "_Event.log")
                          .find("Updater service (version 2.0.1.0) has started."),
                      std::string::npos);
        }
        EXPECT_EQ(ReadAll(path), bytes);
    }
}

}  // namespace
