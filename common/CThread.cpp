/*
 * Runs a subclass's Run on one std::thread at a time. Start creates the thread. ThreadProc names
 * it, catches whatever Run throws and records the exit code. Stop or the destructor sets the stop
 * flag and joins. mLock keeps Start and the joins from touching the thread object at the same
 * moment.
 */
#include "common/CThread.h"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "common/SWProgramLog.h"

CThread::CThread(const std::string& name) : mstrName(name.substr(0, kMaxNameLength)) {}

CThread::~CThread() {
    mblnStop.store(true);
    mJoin();
}

bool CThread::Start() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mblnRunning.load()) {
        return false;
    }
    if (mThread.joinable()) {
        // A call made on the thread itself cannot join that thread, so it is refused.
        if (mThread.get_id() == std::this_thread::get_id()) {
            return false;
        }
        // A run that has ended is joined before the std::thread is replaced, because assigning to
        // a joinable std::thread calls std::terminate.
        mThread.join();
    }
    mblnStop.store(false);
    // Set before the thread exists, so a Start right after this one cannot see a thread that has not begun.
    mblnRunning.store(true);
    try {
        mThread = std::thread(&CThread::ThreadProc, this);
    } catch (const std::system_error&) {
        mblnRunning.store(false);
        return false;
    }
    return true;
}

int CThread::Stop(bool wait) {
    mblnStop.store(true);
    if (wait) {
        mJoin();
    }
    return 0;
}

void CThread::mJoin() {
    std::lock_guard<std::mutex> guard(mLock);
    // A Stop(true) or destructor running on the thread itself skips the join, since a thread
    // joining itself throws.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
        mThread.join();
    }
}

void CThread::ThreadProc() {
    if (!mstrName.empty()) {
        pthread_setname_np(pthread_self(), mstrName.c_str());  // only a name that is too long can fail
    }
    int result = 0;
    try {
        result = Run();
    } catch (const std::exception& error) {
        LogError("CThread::ThreadProc - An exception ended the thread: %s", error.what());
        result = -1;
    } catch (...) {
        LogError("CThread::ThreadProc - An exception ended the thread.");
        result = -1;
    }
    // The exit code is stored before the running flag clears, so a caller that sees IsRunning
    // false reads the final code, which is -1 when Run threw.
    mintExitCode.store(result);
    mblnRunning.store(false);
}
