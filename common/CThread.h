#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// Base of every worker thread. Run polls IsStopRequested between units of work. The owner stops the thread
// with Stop(true) before it destroys the object; the destructor waits as a last resort.
class CThread {
  public:
    // Linux keeps 15 characters of a thread's name.
    static constexpr size_t kMaxNameLength = 15;

    // name: what `top -H` and a debugger show for the thread ("zem-scan-07"), cut to kMaxNameLength; none
    // keeps the name the thread inherits.
    explicit CThread(const std::string& name = std::string());
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Clears the stop flag and starts Run on a new thread. False when the thread is still running or could
    // not be created.
    bool Start();
    // Sets the stop flag; with the wait flag, waits until Run has returned. Returns 0.
    virtual int Stop(bool wait);

    bool IsRunning() const { return mblnRunning.load(); }
    bool IsStopRequested() const { return mblnStop.load(); }
    int ExitCode() const { return mintExitCode.load(); }
    const std::string& Name() const { return mstrName; }

  protected:
    virtual int Run() = 0;

  private:
    void ThreadProc();
    void mJoin();

    const std::string mstrName;
    std::atomic<bool> mblnStop{false};
    std::atomic<bool> mblnRunning{false};
    std::atomic<int> mintExitCode{0};
    std::mutex mLock;  // guards the thread object between Start, Stop and the destructor
    std::thread mThread;
};
