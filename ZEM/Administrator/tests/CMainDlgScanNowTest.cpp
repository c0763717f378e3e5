// Scan Now against the real processing lock and the real Scan Now event, with zemengine's side played by
// another process.
#include <QAction>
#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "common/CProcessingLock.h"
#include "common/ZEMProductNames.h"
#include "platform/SWNamedEvent.h"

namespace {

const char kNotRunning[] = "The scan could not be performed, the ZEM service is not running.";
const char kBusy[] = "Cannot perform the scan, another scan may be running.";
const char kQuestion[] =
    "You are about to initiate a scan. Scanning takes place in the background, "
    "please check the logs for any issues. Continue?";

class ScanNowTest : public AdminGuiTest {
  protected:
    // The tests read the prompts and the elapsed time as soon as this returns, so they rely on the
    // Scan Now handler finishing inside trigger().
    void ScanNow() { mDialog->Action(CMainDlg::IdScanNow)->trigger(); }
    // A second CProcessingLock on the same run folder tries once with a zero wait. True means
    // nobody held the lock at that moment, the dialog included.
    bool LockIsFree() {
        CProcessingLock other(mRunFolder);
        return other.Lock(0);
    }
};

}  // namespace

// A stopped engine must be refused by the service check alone. The peer holds the lock, so any
// lock attempt would show up as a wait of about a second and the busy text.
TEST_F(ScanNowTest, EngineStoppedIsRefusedWithoutTouchingTheLock) {
    mServices->Set("ZEMENGINE", SWServiceState::Stopped);
    // The peer keeps the lock until its stdin is closed, which the test does at the end with
    // closeWriteChannel.
    auto holder = StartPeer({"hold-lock", QString::fromStdString(mRunFolder)});
    OpenMainDialog();

    QElapsedTimer timer;
    timer.start();
    ScanNow();

    // With the lock held elsewhere, a lock attempt would have waited a second and given the other text.
    EXPECT_LT(timer.elapsed(), 900);
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{kNotRunning});
    EXPECT_TRUE(mPrompts->questions.empty());
    holder->closeWriteChannel();
    EXPECT_TRUE(holder->waitForFinished(5000));
}

// The busy text arrives only after the dialog's one-second attempt runs out. No question is asked,
// so the lock is tried before the user is asked.
TEST_F(ScanNowTest, LockHeldElsewhereGivesUpAfterASecond) {
    mServices->Set("ZEMENGINE", SWServiceState::Running);
    auto holder = StartPeer({"hold-lock", QString::fromStdString(mRunFolder)});
    OpenMainDialog();

    QElapsedTimer timer;
    timer.start();
    ScanNow();

    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{kBusy});
    EXPECT_TRUE(mPrompts->questions.empty());
    holder->closeWriteChannel();
    EXPECT_TRUE(holder->waitForFinished(5000));
    EXPECT_EQ(holder->exitCode(), 0);
}

TEST_F(ScanNowTest, NoSetsNoEventAndLeavesTheLockFree) {
    mServices->Set("ZEMENGINE", SWServiceState::Running);
    // The waiter gives up after 1500 ms and exits with 1. An exit code of 0 would mean the Scan
    // Now event reached it.
    auto waiter = StartPeer({"wait-scan-now", QString::fromStdString(mRunFolder), "1500"});
    OpenMainDialog();
    bool freeWhileAsking = false;
    // whileAsking runs while the question is open, so freeWhileAsking shows the lock is not held
    // during the prompt.
    mPrompts->whileAsking = [&] { freeWhileAsking = LockIsFree(); };
    mPrompts->answer = false;

    ScanNow();

    EXPECT_EQ(mPrompts->questions, std::vector<std::string>{kQuestion});
    EXPECT_TRUE(freeWhileAsking);
    EXPECT_TRUE(LockIsFree());
    ASSERT_TRUE(waiter->waitForFinished(5000));
    EXPECT_EQ(waiter->exitCode(), 1) << "the waiter was woken";
    EXPECT_TRUE(mPrompts->messages.empty());
}

TEST_F(ScanNowTest, YesWakesTheEngineWaitingInAnotherProcess) {
    mServices->Set("ZEMENGINE", SWServiceState::Running);
    // The waiter has 20000 ms, but the test allows 5000. A zero exit code within that time can
    // only come from the event, not from the waiter's own timeout.
    auto waiter = StartPeer({"wait-scan-now", QString::fromStdString(mRunFolder), "20000"});
    OpenMainDialog();
    mPrompts->answer = true;

    QElapsedTimer timer;
    timer.start();
    ScanNow();

    ASSERT_TRUE(waiter->waitForFinished(5000));
    EXPECT_EQ(waiter->exitCode(), 0);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(mPrompts->messages.empty());
    // After the event is set, the lock must be released again.
    EXPECT_TRUE(LockIsFree());
}

TEST_F(ScanNowTest, YesIsReportedWhenTheEventCannotBeSet) {
    mServices->Set("ZEMENGINE", SWServiceState::Running);
    // A plain file where the event's FIFO belongs.
    std::ofstream(SWNamedEvent(ZEMProductNames::kScanNowEvent, mRunFolder).Path()) << "x";
    OpenMainDialog();
    mPrompts->answer = true;

    ScanNow();

    ASSERT_EQ(mPrompts->messages.size(), 1u);
    EXPECT_EQ(mPrompts->messages[0].rfind("The scan could not be requested: ", 0), 0u)
        << mPrompts->messages[0];
    EXPECT_TRUE(LockIsFree());
}

// A lock that cannot be had at all is not a scan in progress: the user and the error log are told why.
TEST_F(ScanNowTest, LockThatCannotBeHadIsReportedWithItsReason) {
    mServices->Set("ZEMENGINE", SWServiceState::Running);
    // A directory at the lock's path makes the lock impossible to take at all, which is a
    // different case from the lock being busy.
    std::filesystem::create_directories(mRunFolder + "/Global.ZEMENGINEPROCESSING.lock");
    OpenMainDialog();

    ScanNow();

    ASSERT_EQ(mPrompts->messages.size(), 1u);
    EXPECT_EQ(mPrompts->messages[0].rfind("The scan could not be requested: ", 0), 0u)
        << mPrompts->messages[0];
    const std::string errors = ReadAll(mApp->GetLogsFolder() + "ZEMENGINEADMIN_Error.log");
    EXPECT_NE(errors.find("CMainDlg::OnScanNow - The processing lock is not available: "), std::string::npos)
        << errors;
}
