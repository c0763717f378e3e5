#pragma once

#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it when it goes.
class SWFileDescriptor {
  public:
    explicit SWFileDescriptor(int fd = -1) : mFd(fd) {}
    ~SWFileDescriptor() { Close(); }
    SWFileDescriptor(const SWFileDescriptor&) = delete;
    SWFileDescriptor& operator=(const SWFileDescriptor&) = delete;

    int Get() const { return mFd; }
    bool Valid() const { return mFd >= 0; }
    void Reset(int fd = -1) {
        Close();
        mFd = fd;
    }
    int Release() { return std::exchange(mFd, -1); }
    // Closes now; false when the close reported a failure (a late write error).
    bool Close() {
        int fd = std::exchange(mFd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int mFd;
};
