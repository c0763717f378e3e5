/*
 * Tests the thread wrapper: a start, a refused second start while running, Stop with and without
 * waiting, a restart after the thread ended, the name the system shows for the thread, and an
 * exception from Run becoming exit code -1 plus a line in the installed error log. Each helper
 * subclass overrides Run and calls Stop(true) in its destructor. WaitFor polls a flag that Run
 * sets, so a test acts only once Run has really begun.
 */
#include "common/CThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/SWProgramLog.h"
#include "platform/tests/TempFolder.h"

namespace {

// Works until asked to stop; counts its rounds.
class CCountingThread : public CThread {
  public:
    // Stopping and waiting here, before the base part is destroyed, keeps Run from still running
    // on a half-destroyed object.
    ~CCountingThread() override { Stop(true); }
    std::atomic<int> rounds{0};
    std::atomic<bool> started{false};

  protected:
    // Loops in 1 ms rounds until the stop flag is set, then returns 7, the exit code the tests
    // check.
    int Run() override {
        started.store(true);
        while (!IsStopRequested()) {
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 7;
    }
};

// Keeps the name the system gave its thread.
class CNameReadingThread : public CThread {
  public:
    explicit CNameReadingThread(std::string name) : CThread(std::move(name)) {}
    ~CNameReadingThread() override { Stop(true); }
    std::string seen;

  protected:
    int Run() override {
        // 32 bytes leave room for the 15 characters the system keeps, plus the terminator.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        seen = name;
        return 0;
    }
};

class CThrowingThread : public CThread {
  public:
    ~CThrowingThread() override { Stop(true); }

  protected:
    int Run() override { throw std::runtime_error("device went away"); }
};

// Polls every millisecond for up to 5000 rounds, about five seconds, and returns either way; the
// assertions that follow catch a thread that never started.
void WaitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TEST(CThread, StopWithoutWaitLeavesTheThreadToFinishItsRound) {
    CCountingThread thread;
    ASSERT_TRUE(thread.Start());
    WaitFor(thread.started);
    EXPECT_FALSE(thread.Start()) << "a running thread must not be started again";
    // Stop(false) only sets the flag and returns 0 at once; the later Stop(true) waits for the
    // current round to end and also returns 0.
    EXPECT_EQ(thread.Stop(false), 0);
    EXPECT_TRUE(thread.IsStopRequested());
    EXPECT_EQ(thread.Stop(true), 0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ExitCode(), 7);
}

TEST(CThread, CanBeStartedAgainAfterItEnded) {
    CCountingThread thread;
    for (int run = 0; run < 3; ++run) {
        // Clearing the flag each run makes WaitFor wait for this run, not the one before.
        thread.started.store(false);
        ASSERT_TRUE(thread.Start());
        WaitFor(thread.started);
        EXPECT_FALSE(thread.IsStopRequested()) << "Start clears the stop flag";
        thread.Stop(true);
    }
}

TEST(CThread, StopOnANeverStartedThreadSetsTheFlag) {
    CCountingThread thread;
    EXPECT_EQ(thread.Stop(true), 0);
    EXPECT_TRUE(thread.IsStopRequested());
    EXPECT_FALSE(thread.IsRunning());
}

TEST(CThread, TheThreadCarriesItsName) {
    struct Case {
        const char* given;
        const char* shown;
    };
    for (const Case& c :
         {Case{"zem-scan-07", "zem-scan-07"}, Case{"zem-a-name-beyond-15", "zem-a-name-beyo"}}) {
        CNameReadingThread thread(c.given);
        EXPECT_EQ(thread.Name(), c.shown);
        ASSERT_TRUE(thread.Start());
        thread.Stop(true);
        EXPECT_EQ(thread.seen, c.shown);
    }
}

TEST(CThread, AnExceptionFromRunIsCaughtAndLogged) {
    TempFolder folder;
    // The log is installed before the thread starts so that the caught exception is written to
    // this test's file. It is removed again before the file is read.
    auto log = std::make_shared<SWProgramLog>(folder.Path(), "T");
    SWProgramLog::Install(log);
    {
        CThrowingThread thread;
        ASSERT_TRUE(thread.Start());
        thread.Stop(true);
        EXPECT_FALSE(thread.IsRunning());
        // -1 marks a Run that ended by an exception instead of returning.
        EXPECT_EQ(thread.ExitCode(), -1);
    }
    SWProgramLog::Install(nullptr);
    std::ifstream file(log->ErrorLogPath());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("CThread::ThreadProc - An exception ended the thread: device went away"),
              std::string::npos);
}
