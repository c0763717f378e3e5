/*
 * Tests the processing lock that a folder's lock file provides. The first lock creates the file
 * with owner-only access and succeeds at once. A second object, whether in the same process or in
 * another one, is refused until the holder unlocks, is destroyed or dies. A folder where the file
 * cannot be made gives a failure with an error text. CHolder forks a child that takes the lock,
 * reports through a pipe and then sits holding it, so the parent can probe the lock and later kill
 * the child.
 */
#include "common/CProcessingLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/tests/TempFolder.h"

namespace {

// A child process that takes the lock, tells the parent through a pipe, and then holds it until killed.
class CHolder {
  public:
    // The constructor blocks until the child writes its one-byte answer, so Locked() is true only
    // once the lock is really held. If pipe fails, no child is made and Locked() stays false.
    explicit CHolder(const std::string& folder) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            return;
        }
        // The child closes its read end and the parent closes its write end. If the child dies
        // before writing, read then sees end of file instead of blocking, and the answer stays
        // false.
        mPid = fork();
        if (mPid == 0) {
            close(pipeEnds[0]);
            CProcessingLock lock(folder);
            char answer = lock.Lock(1000) ? 'y' : 'n';
            (void)!write(pipeEnds[1], &answer, 1);
            // pause keeps the child and its lock object alive until Kill sends SIGKILL, so the
            // lock is never unlocked or destroyed by the holder itself.
            pause();
            _exit(0);
        }
        close(pipeEnds[1]);
        char answer = 0;
        mblnLocked = read(pipeEnds[0], &answer, 1) == 1 && answer == 'y';
        close(pipeEnds[0]);
    }
    ~CHolder() { Kill(); }
    bool Locked() const { return mblnLocked; }
    // waitpid reaps the child before returning, so the dead holder is gone before Lock is tried
    // again. Resetting mPid stops the destructor from killing a second time.
    void Kill() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

  private:
    pid_t mPid = -1;
    bool mblnLocked = false;
};

// Returns the elapsed time since the given point in seconds as a fraction; for example, 0.3 after
// 300 ms.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(CProcessingLock, FirstLockCreatesAPrivateLockFileAndSucceedsAtOnce) {
    TempFolder folder;
    CProcessingLock lock(folder.Path());
    EXPECT_TRUE(lock.Lock(0));
    // A second Lock on the object that already holds the lock succeeds without waiting.
    EXPECT_TRUE(lock.Lock(0)) << "the same object already holds it";
    struct stat info {};
    ASSERT_EQ(stat(folder.File("Global.ZEMENGINEPROCESSING.lock").c_str(), &info), 0);
    // Read and write for the owner only, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CProcessingLock, HeldByAnotherProcessTimesOutThenFollowsItsDeath) {
    TempFolder folder;
    CHolder holder(folder.Path());
    ASSERT_TRUE(holder.Locked());

    CProcessingLock lock(folder.Path());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.Lock(300));
    // The 0.29 bound sits just under the 300 ms wait and shows that Lock waits out its time before
    // giving up.
    EXPECT_GE(Seconds(start), 0.29);
    EXPECT_FALSE(lock.HasFailed());  // a time-out, not a lock that cannot be had
    lock.Unlock();                   // not held: nothing happens
    EXPECT_FALSE(lock.IsLocked());

    holder.Kill();  // the holder dies without unlocking
    EXPECT_TRUE(lock.Lock(2000));
}

TEST(CProcessingLock, TwoObjectsInOneProcessExcludeEachOther) {
    TempFolder folder;
    CProcessingLock first(folder.Path());
    CProcessingLock second(folder.Path());
    ASSERT_TRUE(first.Lock(0));
    // Even inside one process, the second object is refused for the whole 50 ms.
    EXPECT_FALSE(second.Lock(50));
    first.Unlock();
    EXPECT_TRUE(second.Lock(0));
}

TEST(CProcessingLock, ReleasedByTheDestructor) {
    TempFolder folder;
    {
        CProcessingLock scoped(folder.Path());
        ASSERT_TRUE(scoped.Lock(0));
    }
    CProcessingLock next(folder.Path());
    EXPECT_TRUE(next.Lock(0));
}

TEST(CProcessingLock, UnusableFolderFailsWithAnErrorText) {
    // The lock file cannot be created below /proc, so this is a hard failure rather than a
    // time-out.
    CProcessingLock lock("/proc/no-such-folder");
    EXPECT_FALSE(lock.Lock(10));
    EXPECT_TRUE(lock.HasFailed());
    EXPECT_FALSE(lock.LastError().empty());
}
