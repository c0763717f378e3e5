/*
 * Drives CServiceThread with a 20 ms time-out against a temporary settings file and a private
 * folder of named objects. Its check callback counts each call. The tests cover four cases: the
 * first time-out writes AutomaticUpdates as 1; a 0 holds while the store is locked or unreadable;
 * manual requests are answered through named events even with automatic updates off; and Stop
 * reaches a check in progress. TearDown destroys the worker before it drops the settings override.
 */
#include "ZEM/Updater/CServiceThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"
#include "platform/SWNamedEvent.h"
#include "platform/tests/FileLockHolder.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class CServiceThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(mDir.Path().empty());
        fs::create_directories(mDir / "objects");
        fs::permissions(mDir / "objects", fs::perms::owner_all);
        SWFolders::Roots roots;
        roots.settingsFile = mDir / "ZEM.reg";
        // Redirects the settings file into this test's folder for as long as mOverride lives.
        // TearDown resets the worker first, so no check reads settings after the override ends.
        mOverride = std::make_unique<SWFolders::ScopedOverride>(roots);
    }
    void TearDown() override {
        mWorker.reset();
        mOverride.reset();
    }
    void StartWorker(std::function<bool(const SWLocalEvent&)> check) {
        CServiceThread::Settings settings;
        settings.period = std::chrono::milliseconds(20);
        // With a 20 ms period, 1000 time-outs last about 20 s, longer than any of these tests
        // runs.
        settings.checkInterval = 1000;
        settings.objectsFolder = mDir / "objects";
        // Wraps the test's check so that every call is counted in mChecks, which the test thread
        // reads atomically.
        settings.check = [this, check](const SWLocalEvent& stop) {
            ++mChecks;
            return check(stop);
        };
        mWorker = std::make_unique<CServiceThread>(settings);
        ASSERT_TRUE(mWorker->Start());
    }
    bool WaitFor(const std::function<bool()>& condition) {
        // Polls up to 250 times, 20 ms apart, for about 5 s in all. The last call reports the
        // condition as it stands at that moment.
        for (int i = 0; i < 250 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    TempFolder mDir;
    std::unique_ptr<SWFolders::ScopedOverride> mOverride;
    std::unique_ptr<CServiceThread> mWorker;
    std::atomic<int> mChecks{0};
};

TEST_F(CServiceThreadTest, FirstTimeoutChecksAndWritesAutomaticUpdates) {
    StartWorker([](const SWLocalEvent&) { return true; });
    EXPECT_TRUE(WaitFor([this] { return mChecks.load() == 1; }));
    uint32_t automatic = 0;
    // A missing AutomaticUpdates value counts as on: the first time-out both runs a check and
    // stores 1.
    EXPECT_TRUE(SWRegistryHelpers().mblnReadRegistryDWORD("AutomaticUpdates", automatic));
    EXPECT_EQ(automatic, 1u);
}

// Only a value missing from a store that was read asks for the default: a lock another program keeps, or a
// store that cannot be read, neither turns an administrator's 0 into a check nor writes over it.
TEST_F(CServiceThreadTest, AutomaticUpdatesOffHoldsWhileTheStoreIsLockedOrUnreadable) {
    const std::string path = mDir / "ZEM.reg";
    struct Case {
        const char* name;
        int holdMs;  // of the store's lock by another process; 0: none
        bool unreadable;
        int runMs;  // past the store's wait for its lock, and for the short hold past its end
    };
    const Case cases[] = {
        {"lock held for 3 s", 3000, false, 3500},
        {"lock held for the whole run", 600000, false, 2500},
        {"a folder in the store's place", 0, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh store that holds only AutomaticUpdates = 0. remove_all
        // also clears the folder left by the unreadable case.
        fs::remove_all(path);
        ASSERT_TRUE(SWRegistryHelpers().mblnWriteRegistryDWORD("AutomaticUpdates", 0));
        // A directory under the store's name makes every read of the store fail while the path
        // still exists.
        if (c.unreadable) {
            fs::remove(path);
            fs::create_directory(path);
        }
        // The bytes are taken before the worker starts, so the test can show afterwards that
        // nothing was written, not even the same value again.
        const std::string bytes = c.unreadable ? std::string() : ReadAll(path);
        // holder lives until the end of the loop body, so even the long hold ends with its case,
        // after the worker has been destroyed.
        FileLockHolder holder;
        if (c.holdMs > 0) {
            ASSERT_TRUE(holder.Hold(path + ".lock", true, c.holdMs));
        }
        mChecks = 0;
        StartWorker([](const SWLocalEvent&) { return true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(c.runMs));
        // Destroying the worker stops it before the count and the file are checked, so no check
        // can land after the expectations.
        mWorker.reset();
        EXPECT_EQ(mChecks.load(), 0);
        if (!c.unreadable) {
            EXPECT_EQ(ReadAll(path), bytes);
        }
    }
}

TEST_F(CServiceThreadTest, ManualRequestsAreAnsweredWhileAutomaticUpdatesAreOff) {
    SWRegistryHelpers().mblnWriteRegistryDWORD("AutomaticUpdates", 0);
    // The requester opens the reply events before it asks.
    SWNamedEvent success(CServiceThread::kSuccessEventName, mDir / "objects");
    SWNamedEvent failure(CServiceThread::kFailureEventName, mDir / "objects");
    ASSERT_TRUE(success.Open() && failure.Open());
    std::atomic<bool> answer{true};
    StartWorker([&answer](const SWLocalEvent&) { return answer.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several time-outs pass without a check
    EXPECT_EQ(mChecks.load(), 0);

    SWNamedEvent request(CServiceThread::kRequestEventName, mDir / "objects");
    // Each request is answered by one reply: success when the check returns true, failure when it
    // returns false.
    ASSERT_TRUE(request.Set());
    EXPECT_EQ(success.Wait(5000), SWNamedEvent::WaitResult::Signalled);
    answer = false;
    ASSERT_TRUE(request.Set());
    EXPECT_EQ(failure.Wait(5000), SWNamedEvent::WaitResult::Signalled);
    // Two requests give exactly two checks, so the time-outs in between added none while automatic
    // updates are off.
    EXPECT_EQ(mChecks.load(), 2);
}

TEST_F(CServiceThreadTest, StopDuringACheckReachesTheCheck) {
    std::atomic<bool> inCheck{false};
    std::atomic<bool> sawStop{false};
    StartWorker([&](const SWLocalEvent& stop) {
        inCheck = true;
        sawStop = stop.Wait(10000);  // a download polls the same event and cancels
        return false;
    });
    ASSERT_TRUE(WaitFor([&] { return inCheck.load(); }));
    // Stop(true) wakes the check's wait and returns only after the thread has ended, so sawStop is
    // already final when it is read.
    mWorker->Stop(true);
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(mWorker->IsRunning());
}

}  // namespace
