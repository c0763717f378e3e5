/*
 * Tests how CSiteAgentThread chooses and runs scans on a FakeScanCycle. A decision table covers
 * single ticks; real threads cover the schedule, the named Scan Now event, stops during the wait,
 * the load and the run, and the one-shot command-line modes. MakeThread uses the fixture's folder
 * for the event, so ScanNow sets the same event the thread waits on. The fixture counts settings
 * loads and quit requests, which the thread makes from its own thread, hence the atomics.
 */
#include "ZEM/Engine/cycle/CSiteAgentThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ZEM/Engine/tests/FakeScanCycle.h"
#include "platform/SWNamedEvent.h"
#include "platform/tests/TempFolder.h"

namespace {

using Outcome = CSiteAgentThread::WaitOutcome;
// Short names for the scan kinds the cycle can be asked for.
constexpr int kNone = IScanCycle::ScanNone;
constexpr int kFull = IScanCycle::ScanFull;
constexpr int kQuick = IScanCycle::ScanQuick;

class CSiteAgentThreadTest : public ::testing::Test {
  protected:
    std::unique_ptr<CSiteAgentThread> MakeThread(std::chrono::milliseconds period, int mode = 0) {
        CSiteAgentThread::Settings settings;
        settings.commandLineMode = mode;
        settings.period = period;
        settings.objectsFolder = mFolder.Path();
        // These hooks only count their calls, which arrive from the agent thread.
        settings.loadSettings = [this] { ++mSettingsLoads; };
        settings.postQuit = [this] { ++mQuits; };
        return std::make_unique<CSiteAgentThread>(&mCycle, std::move(settings));
    }
    void ScanNow() {
        // The event is opened by its name inside the fixture's folder and set. A failure reports
        // the event's last error.
        SWNamedEvent event(CSiteAgentThread::kScanNowEventName, mFolder.Path());
        ASSERT_TRUE(event.Set()) << event.LastError();
    }

    TempFolder mFolder;
    FakeScanCycle mCycle;
    std::atomic<int> mSettingsLoads{0};
    std::atomic<int> mQuits{0};
};

}  // namespace

// One tick: the wait's outcome moves the counter, the counter and the intervals choose the scan, and the
// cycle may turn a quick scan into a full one when the configuration changed.
TEST_F(CSiteAgentThreadTest, DecisionTable) {
    // before and after feed the cycle's LastModified, so a row can simulate a configuration that
    // changed during the load.
    struct Row {
        int counter;
        Outcome outcome;
        int32_t full, quick;
        const char* before;  // LastModified before the load
        const char* after;   // what the load brings
        int mode;
        int expectedScan;     // what the cycle was asked for
        int expectedCounter;  // after the tick
    };
    // DecideScanType moves the counter itself: 29 becomes 30, which divides by 30, so the tick
    // gives a quick scan. 719 becomes 720, which divides by both intervals, and the full scan
    // wins. A start at -1 or a Scan Now always gives a full scan. A changed LastModified turns a
    // quick scan into a full one, except in the command-line quick mode. LastModified values that
    // differ only in the case of one letter count as unchanged.
    const std::vector<Row> rows = {
        {-1, Outcome::TimedOut, 720, 30, "a", "a", 0, kFull, 0},  // first minute: initial full scan
        {0, Outcome::TimedOut, 720, 30, "a", "a", 0, kNone, 1},
        {29, Outcome::TimedOut, 720, 30, "a", "a", 0, kQuick, 30},
        {59, Outcome::TimedOut, 720, 30, "a", "a", 0, kQuick, 60},
        {30, Outcome::TimedOut, 720, 30, "a", "a", 0, kNone, 31},
        {719, Outcome::TimedOut, 720, 30, "a", "a", 0, kFull, 0},  // a multiple of both: full wins
        {900, Outcome::TimedOut, 720, 30, "a", "a", 0, kFull, 0},
        {17, Outcome::ScanNow, 720, 30, "a", "a", 0, kFull, 0},
        {-1, Outcome::ScanNow, 720, 30, "a", "a", 0, kFull, 0},
        {29, Outcome::TimedOut, 720, 30, "a", "b", 0, kFull, 0},  // changed configuration
        {29, Outcome::TimedOut, 720, 30, "2024-01-01T10:00:00z", "2024-01-01T10:00:00Z", 0, kQuick, 30},
        {29, Outcome::TimedOut, 720, 30, "a", "b", CSiteAgentThread::ModeQuick, kQuick, 30},
        {0, Outcome::TimedOut, 720, 30, "a", "b", 0, kNone, 1},  // no scan: nothing loaded
        {4, Outcome::TimedOut, 5, 2, "a", "a", 0, kFull, 0},
        {1, Outcome::TimedOut, 5, 2, "a", "a", 0, kQuick, 2},
        {5, Outcome::TimedOut, 720, 0, "a", "a", 0, kNone, 6},  // a broken interval never divides by 0
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        FakeScanCycle cycle;
        cycle.fullInterval = row.full;
        cycle.quickInterval = row.quick;
        cycle.SetLastModified(row.before);
        cycle.nextLastModified = row.after;
        CSiteAgentThread::Settings settings;
        settings.commandLineMode = row.mode;
        settings.objectsFolder = mFolder.Path();
        CSiteAgentThread thread(&cycle, settings);

        int counter = row.counter;
        // The test resets the counter to 0 after a full scan itself, as the rows that expect kFull
        // and 0 require.
        int scan = thread.DoScanCycle(thread.DecideScanType(counter, row.outcome));
        if (scan == kFull) {
            counter = 0;
        }
        EXPECT_EQ(counter, row.expectedCounter) << "row " << i;
        // When no scan is chosen, the configuration must not even be loaded.
        if (row.expectedScan == kNone) {
            EXPECT_TRUE(cycle.Scans().empty()) << "row " << i;
            EXPECT_EQ(cycle.Loads(), 0) << "row " << i;
        } else {
            EXPECT_EQ(cycle.Scans(), std::vector<int>{row.expectedScan}) << "row " << i;
        }
    }
}

TEST_F(CSiteAgentThreadTest, ShortPeriodFollowsTheSchedule) {
    // With and without the Scan Now event: a missing event leaves the schedule as it is.
    for (bool withEvent : {true, false}) {
        FakeScanCycle cycle;
        cycle.fullInterval = 5;
        cycle.quickInterval = 2;
        CSiteAgentThread::Settings settings;
        settings.period = std::chrono::milliseconds(10);
        // A folder without the event leaves HasScanNowEvent false, and the thread then follows
        // only the timer.
        settings.objectsFolder = withEvent ? mFolder.Path() : mFolder / "missing";
        CSiteAgentThread thread(&cycle, settings);
        EXPECT_EQ(thread.HasScanNowEvent(), withEvent);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(cycle.WaitForScans(4));
        thread.Stop(true);
        std::vector<int> scans = cycle.Scans();
        // More scans may run before the stop lands, so only the first four are compared.
        scans.resize(4);
        // ticks 1..6: full, -, quick, -, quick, full
        EXPECT_EQ(scans, (std::vector<int>{kFull, kQuick, kQuick, kFull})) << withEvent;
    }
}

TEST_F(CSiteAgentThreadTest, ScanNowDuringTheWaitStartsAFullScan) {
    // With a ten-minute period, only the event can start a scan during the test.
    auto thread = MakeThread(std::chrono::minutes(10));
    ASSERT_TRUE(thread->HasScanNowEvent());
    ASSERT_TRUE(thread->Start());
    ScanNow();
    ASSERT_TRUE(mCycle.WaitForScans(1));
    thread->Stop(true);
    EXPECT_EQ(mCycle.Scans(), std::vector<int>{kFull});
    EXPECT_EQ(mSettingsLoads.load(), 1);
}

TEST_F(CSiteAgentThreadTest, ScanNowDuringACycleGivesExactlyOneMore) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    // The first scan blocks until release, so the three events that follow all arrive while it
    // runs.
    mCycle.onScan = [&](const CCancelToken&) {
        if (runs++ == 0) {
            released.wait();
        }
    };
    auto thread = MakeThread(std::chrono::minutes(10));
    ASSERT_TRUE(thread->Start());
    ScanNow();
    ASSERT_TRUE(mCycle.WaitForScans(1));
    for (int i = 0; i < 3; ++i) {
        ScanNow();  // while the first cycle runs: remembered, and merged
    }
    release.set_value();
    ASSERT_TRUE(mCycle.WaitForScans(2));
    // 300 ms without a third scan shows that the three events were merged into one.
    EXPECT_FALSE(mCycle.WaitForScans(3, std::chrono::milliseconds(300)));
    thread->Stop(true);
    EXPECT_EQ(mCycle.Scans(), (std::vector<int>{kFull, kFull}));
}

TEST_F(CSiteAgentThreadTest, StopDuringTheWaitReturnsAtOnce) {
    auto thread = MakeThread(std::chrono::minutes(10));
    ASSERT_TRUE(thread->Start());
    auto stopped = std::async(std::launch::async, [&] { return thread->Stop(true); });
    // Far below the period: the stop does not wait for the tick.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_TRUE(mCycle.Scans().empty());
}

TEST_F(CSiteAgentThreadTest, StopDuringACycleCancelsIt) {
    // A stop while the run goes: the run sees the cancel and ends early.
    std::atomic<bool> sawCancel{false};
    // sawCancel holds whatever WaitFor returns for a wait of up to 60 seconds on the run's token.
    mCycle.onScan = [&](const CCancelToken& cancel) { sawCancel = cancel.WaitFor(60000); };
    auto thread = MakeThread(std::chrono::minutes(10));
    ASSERT_TRUE(thread->Start());
    ScanNow();
    ASSERT_TRUE(mCycle.WaitForScans(1));
    auto stopped = std::async(std::launch::async, [&] { return thread->Stop(true); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(sawCancel.load());
}

TEST_F(CSiteAgentThreadTest, StopWhileTheConfigurationLoadsSkipsTheRun) {
    // The cancel comes before the run exists; it is remembered and the run never starts.
    std::atomic<bool> loading{false};
    // The load blocks on the token, so the stop comes before any run exists.
    mCycle.onLoad = [&](const CCancelToken& cancel) {
        loading = true;
        cancel.WaitFor(60000);
    };
    auto thread = MakeThread(std::chrono::minutes(10));
    ASSERT_TRUE(thread->Start());
    ScanNow();
    // This polls for up to 10 seconds until the thread is inside the load.
    for (int i = 0; i < 1000 && !loading; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(loading.load());
    auto stopped = std::async(std::launch::async, [&] { return thread->Stop(true); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(mCycle.Loads(), 1);
    EXPECT_TRUE(mCycle.Scans().empty());
}

TEST_F(CSiteAgentThreadTest, OneShotModesRunOneCycleAndAskToQuit) {
    struct Case {
        int mode;
        int expected;
    };
    for (const Case& c :
         {Case{CSiteAgentThread::ModeDiscovery, kFull}, Case{CSiteAgentThread::ModeQuick, kQuick}}) {
        FakeScanCycle cycle;
        cycle.SetLastModified("old");
        cycle.nextLastModified = "new";  // a command-line quick scan stays quick
        // mQuits is reset, so each mode must ask to quit exactly once.
        mQuits = 0;
        CSiteAgentThread::Settings settings;
        settings.commandLineMode = c.mode;
        settings.period = std::chrono::milliseconds(1);
        settings.objectsFolder = mFolder.Path();
        settings.postQuit = [this] { ++mQuits; };
        CSiteAgentThread thread(&cycle, settings);
        ASSERT_TRUE(thread.Start());
        // The thread must end by itself after its one cycle; this polls for up to 10 seconds.
        for (int i = 0; i < 1000 && thread.IsRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(thread.IsRunning()) << c.mode;  // one cycle, no schedule after it
        thread.Stop(true);
        EXPECT_EQ(cycle.Scans(), std::vector<int>{c.expected}) << c.mode;
        EXPECT_EQ(mQuits.load(), 1) << c.mode;
    }
}
