/*
 * Tests SWFileLock against a lock held by a separate process through FileLockHolder. Shared locks
 * coexist, any pairing with an exclusive lock ends as Busy once the wait runs out, and a missing
 * file reports Missing. A holder that lets go within the wait is waited for, and a file renamed
 * over the path during the wait is locked in its new form.
 */
#include "platform/SWFileLock.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/tests/FileLockHolder.h"
#include "platform/tests/TempFolder.h"

namespace {

using Result = SWFileLock::Result;

class SWFileLockTest : public ::testing::Test {
  protected:
    // Each test starts with an existing file at mPath, since a lock on a missing file reports
    // Missing.
    void SetUp() override { std::ofstream(mPath) << "first"; }

    TempFolder mFolder;
    std::string mPath = mFolder / "ZEMConfig.xml";
};

TEST_F(SWFileLockTest, ReadersShareWritersWaitForEveryOtherHolder) {
    struct Case {
        const char* name;
        bool otherExclusive;
        bool exclusive;
        Result result;
    };
    const Case cases[] = {
        {"two readers", false, false, Result::Locked},
        {"writer behind a reader", false, true, Result::Busy},
        {"reader behind a writer", true, false, Result::Busy},
        {"two writers", true, true, Result::Busy},
    };
    for (const Case& c : cases) {
        FileLockHolder other;
        // The other process holds for 5000 ms, far beyond the 200 ms wait, so Busy means the wait
        // ran out.
        ASSERT_TRUE(other.Hold(mPath, c.otherExclusive, 5000)) << c.name;
        SWFileLock lock;
        EXPECT_EQ(lock.Lock(mPath, c.exclusive, 200), c.result) << c.name;
        EXPECT_EQ(lock.ErrorText().empty(), c.result == Result::Locked) << c.name;
    }

    SWFileLock lock;
    EXPECT_EQ(lock.Lock(mFolder / "missing.xml", false, 200), Result::Missing);
}

TEST_F(SWFileLockTest, AHolderThatLetsGoInTimeIsWaitedFor) {
    FileLockHolder other;
    // Held for 300 ms against a 5000 ms wait, so Lock returns Locked once the holder exits.
    ASSERT_TRUE(other.Hold(mPath, true, 300));
    SWFileLock lock;
    EXPECT_EQ(lock.Lock(mPath, true, 5000), Result::Locked);
}

// A writer replaced the file while we waited for it: the lock is taken on the file now at the path.
TEST_F(SWFileLockTest, AFileReplacedWhileWaitingIsLockedInItsNewForm) {
    FileLockHolder other;
    // The holder keeps the old file for 400 ms, and the writer swaps in a new file at 100 ms,
    // while the reader is still waiting.
    ASSERT_TRUE(other.Hold(mPath, true, 400));
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ofstream(mFolder / "new.xml") << "second";
        rename((mFolder / "new.xml").c_str(), mPath.c_str());
    });
    SWFileLock reader;
    EXPECT_EQ(reader.Lock(mPath, false, 5000), Result::Locked);
    writer.join();

    SWFileLock next;
    // Busy shows the reader's shared lock sits on the file now at the path, so an exclusive lock
    // there cannot be had.
    EXPECT_EQ(next.Lock(mPath, true, 100), Result::Busy) << "the reader holds the file now at the path";
}

}  // namespace
