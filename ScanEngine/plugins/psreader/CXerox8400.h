#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SWSocket.h"

// Reads the blank, black-and-white and colour page counts of a Phaser 8400: sends the counter job to its raw
// print port and parses the one line the job prints back. One printer, one call. Nothing here throws.
class CXerox8400 {
  public:
    static constexpr uint16_t kPort = 9100;
    static constexpr size_t kMaxReplyChars = 2047;

    explicit CXerox8400(std::string_view job, uint16_t port = kPort) : mJob(job), mPort(port) {}
    virtual ~CXerox8400() { mClose(); }

    bool mblnConnect(const std::string& address, int seconds);
    // Sends the job and reads the reply line: each wait for data lasts at most `seconds`, the whole reply
    // twice that. True when a line came and was parsed.
    bool mblnQueryCounters(int seconds);
    void mClose() { mConnection.Close(); }
    // No wait lasts beyond it and none starts after it; the default time point means no deadline.
    void mSetDeadline(std::chrono::steady_clock::time_point deadline) { mDeadline = deadline; }

    // Counts the reply named; -1 for those it did not.
    int32_t BlackCount = -1;
    int32_t BlankCount = -1;
    int32_t ColorCount = -1;
    // The first "key=value" pieces whose number does not fit a 32-bit count (their count keeps what it had),
    // at most kMaxUnfitValues of them, so that a hostile line makes no more log lines than that.
    static constexpr size_t kMaxUnfitValues = 3;
    std::vector<std::string> UnfitValues;

  private:
    bool mblnReadReply(int seconds);
    // Each ';' piece is one key=value pair, so an empty value never shifts the pairs after it; a value that
    // cannot be read leaves the count as an earlier pair set it.
    void mParseReply();
    // `wait`, cut to the time left before the deadline.
    std::chrono::milliseconds mWithinDeadline(std::chrono::milliseconds wait) const {
        return SWSocket::CapToDeadline(wait, mDeadline);
    }
    bool mblnOutOfTime() const {
        return mDeadline != std::chrono::steady_clock::time_point{} &&
               std::chrono::steady_clock::now() >= mDeadline;
    }

    std::string_view mJob;
    uint16_t mPort;
    SWSocket::SWTcpConnection mConnection;
    std::string mReplyLine;
    std::chrono::steady_clock::time_point mDeadline{};
};
