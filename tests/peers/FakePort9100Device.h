#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A printer's raw print port for the tests: takes a job, answers with scripted pieces, then closes, stays
// silent, sends without end or trickles one byte at a time, never a whole line. Serves one connection after
// another. Configure it, then Start(); it stops when destroyed.
class FakePort9100Device {
  public:
    enum class Ending { Close, StayOpen, Endless, Trickle };

    explicit FakePort9100Device(std::string address, uint16_t port = 9100);
    ~FakePort9100Device();
    FakePort9100Device(const FakePort9100Device&) = delete;
    FakePort9100Device& operator=(const FakePort9100Device&) = delete;

    bool Start();

    // Sent one after another once the job has come in ("%%EOF" seen), each as a write of its own.
    std::vector<std::string> Reply;
    Ending End = Ending::Close;
    // Between two bytes of Ending::Trickle.
    std::chrono::milliseconds TrickleEvery{1000};
    // Closes each connection as soon as it is accepted, without reading the job.
    bool CloseAtOnce = false;

    // The bytes of the last job received.
    std::string Job() const;

  private:
    void mServe();
    void mAnswer(int connection);

    std::string mAddress;
    uint16_t mPort;
    int mListener = -1;
    std::atomic<bool> mStop{false};
    mutable std::mutex mLock;
    std::string mJob;
    std::thread mThread;
};
