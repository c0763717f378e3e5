#include "ZEM/Updater/CUpdateSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The time-outs (1-based) at which automatic checks run over `count` time-outs; a manual check before the
// time-out numbered `manualBefore` when given.
std::vector<int> ChecksOver(int interval, int count, bool automatic, int manualBefore = 0) {
    CUpdateSchedule schedule(interval);
    std::vector<int> checks;
    for (int tick = 1; tick <= count; ++tick) {
        if (tick == manualBefore) {
            schedule.OnManualCheck();
        }
        if (schedule.OnTimeout(automatic)) {
            checks.push_back(tick);
        }
    }
    return checks;
}

TEST(CUpdateScheduleTest, FirstTimeoutThenEveryInterval) {
    EXPECT_EQ(ChecksOver(720, 1500, true), (std::vector<int>{1, 721, 1441}));
}

TEST(CUpdateScheduleTest, AutomaticUpdatesOffNeverChecks) {
    EXPECT_TRUE(ChecksOver(720, 1500, false).empty());
}

TEST(CUpdateScheduleTest, ManualCheckStartsTheCountAgain) {
    // A manual check after the 500th time-out: the next automatic one follows 720 time-outs later.
    EXPECT_EQ(ChecksOver(720, 1300, true, 501), (std::vector<int>{1, 1220}));
}

}  // namespace
