#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZEM/Engine/cycle/IScanCycle.h"

// A scan cycle that records its runs. Hooks let a test hold a load or a run where it wants it.
class FakeScanCycle : public IScanCycle {
  public:
    int32_t FullScanInterval() const override { return fullInterval; }
    int32_t QuickScanInterval() const override { return quickInterval; }
    std::string LastModified() const override {
        std::lock_guard<std::mutex> guard(mLock);
        return mLastModified;
    }
    bool LoadConfiguration(const CCancelToken& cancel) override {
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mLoads;
            if (!nextLastModified.empty()) {
                mLastModified = nextLastModified;
            }
        }
        if (onLoad) {
            onLoad(cancel);
        }
        return true;
    }
    bool DoScan(int scanType, const CCancelToken& cancel) override {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mScans.push_back(scanType);
            mCancelledAtStart.push_back(cancel.IsCancelled());
        }
        mChanged.notify_all();
        if (onScan) {
            onScan(cancel);
        }
        return true;
    }

    void SetLastModified(const std::string& text) {
        std::lock_guard<std::mutex> guard(mLock);
        mLastModified = text;
    }
    std::vector<int> Scans() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mScans;
    }
    int Loads() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mLoads;
    }
    // True when `count` runs have begun within the limit (a bound against hanging, not a speed check).
    bool WaitForScans(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, limit, [&] { return mScans.size() >= count; });
    }

    int32_t fullInterval = 720;
    int32_t quickInterval = 30;
    std::string nextLastModified;  // what the next load brings, when not empty
    std::function<void(const CCancelToken&)> onLoad;
    std::function<void(const CCancelToken&)> onScan;

  private:
    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
    std::string mLastModified;
    std::vector<int> mScans;
    std::vector<bool> mCancelledAtStart;
    int mLoads = 0;
};
