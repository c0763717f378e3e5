/*
 * Tests a named event that processes share through a file in a given folder. Several Sets merge
 * into one pending signal, and one Wait takes it. Reset drops the signal, and a stop event passed
 * to Wait wins over a pending signal without consuming it. The file under the name must be a FIFO
 * with mode 0600, and anything else there makes Open, Set and Wait fail.
 */
#include "platform/SWNamedEvent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/SWLocalEvent.h"
#include "platform/tests/TempFolder.h"

namespace {

// FileNameFor turns this name into the file name that the event uses inside the folder.
constexpr const char* kName = "Global\\ZEMTESTEvent";

TEST(SWNamedEventTest, SetsMergeAndOneWaitTakesThem) {
    TempFolder folder;
    SWNamedEvent waiter(kName, folder.Path());
    SWNamedEvent setter(kName, folder.Path());
    ASSERT_TRUE(waiter.Open()) << waiter.LastError();
    EXPECT_EQ(waiter.Wait(0), SWNamedEvent::WaitResult::TimedOut);

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(setter.Set()) << setter.LastError();
    }
    EXPECT_EQ(waiter.Wait(1000), SWNamedEvent::WaitResult::Signalled);
    EXPECT_EQ(waiter.Wait(20), SWNamedEvent::WaitResult::TimedOut);  // auto-reset: taken by the first wait

    setter.Set();
    // Reset discards the pending signal from the Set just before, so the zero wait that follows
    // finds nothing.
    waiter.Reset();
    EXPECT_EQ(waiter.Wait(0), SWNamedEvent::WaitResult::TimedOut);

    struct stat info {};
    ASSERT_EQ(lstat(waiter.Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // Only the owning account may read or write the FIFO.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SWNamedEventTest, StopWinsAndLeavesTheSignalPending) {
    TempFolder folder;
    SWNamedEvent event(kName, folder.Path());
    SWLocalEvent stop;
    ASSERT_TRUE(event.Set());
    stop.Set();
    // Both the stop event and the signal are ready here; Stopped is returned, and the next wait
    // still finds the signal.
    EXPECT_EQ(event.Wait(1000, &stop), SWNamedEvent::WaitResult::Stopped);
    stop.Reset();
    EXPECT_EQ(event.Wait(1000, &stop), SWNamedEvent::WaitResult::Signalled);
    EXPECT_EQ(event.Wait(20, &stop), SWNamedEvent::WaitResult::TimedOut);
}

TEST(SWNamedEventTest, ASetFromAnotherProcessWakesTheWaiter) {
    TempFolder folder;
    SWNamedEvent waiter(kName, folder.Path());
    ASSERT_TRUE(waiter.Open());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SWNamedEvent setter(kName, folder.Path());
        // _exit skips the test framework's teardown in the child, and the exit code tells the
        // parent whether Set succeeded.
        _exit(setter.Set() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(waiter.Wait(5000), SWNamedEvent::WaitResult::Signalled);
}

TEST(SWNamedEventTest, TheSignalGoesWithTheLastHolder) {
    TempFolder folder;
    {
        SWNamedEvent only(kName, folder.Path());
        ASSERT_TRUE(only.Set());
    }
    SWNamedEvent later(kName, folder.Path());
    // Once the only object that set the event is destroyed, a new object under the same name finds
    // no signal.
    EXPECT_EQ(later.Wait(20), SWNamedEvent::WaitResult::TimedOut);
}

TEST(SWNamedEventTest, SomethingElseUnderTheNameIsRefused) {
    TempFolder folder;
    // A regular file stands under the event's name, and each operation must then fail rather than
    // reuse it.
    std::ofstream(folder / SWNamedEvent::FileNameFor(kName)) << "x";
    SWNamedEvent event(kName, folder.Path());
    EXPECT_FALSE(event.Open());
    EXPECT_FALSE(event.Set());
    EXPECT_EQ(event.Wait(0), SWNamedEvent::WaitResult::Failed);
    EXPECT_FALSE(event.LastError().empty());
}

}  // namespace
