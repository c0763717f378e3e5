#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SWFileDescriptor.h"

// Small IPv4 socket helpers for the device readers. Failures come back as an errno value (0 when there is
// none); nothing here throws, logs or raises SIGPIPE.
namespace SWSocket {

// What a wait for data ended with.
enum class Outcome { Done, TimedOut, Failed };

// `wait`, cut to the time left before `deadline` (never below zero); the default time point means no
// deadline.
inline std::chrono::milliseconds CapToDeadline(std::chrono::milliseconds wait,
                                               std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point{}) {
        return wait;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds::zero(), wait);
}

// A UDP socket that talks to one peer address: requests go to its port, replies are taken from that address
// on any source port (devices may answer from another one) and datagrams of other addresses are dropped. A
// peer whose port is closed shows as ECONNREFUSED at the next receive instead of a silent wait.
class SWUdpPeer {
  public:
    // EINVAL for an address that is not dotted IPv4.
    bool Open(const std::string& address, uint16_t port, int& error);
    bool Send(std::string_view datagram, int& error);
    // Waits up to `timeout` for one datagram of the peer's address and takes at most `room` bytes of it.
    Outcome Receive(std::string& datagram, size_t room, std::chrono::milliseconds timeout, int& error);

  private:
    SWFileDescriptor mSocket;
    sockaddr_in mPeer{};
};

// A TCP connection to one peer.
class SWTcpConnection {
  public:
    // Connects within `timeout`. A refused or unreachable peer fails with its SO_ERROR.
    bool Connect(const std::string& address, uint16_t port, std::chrono::milliseconds timeout, int& error);
    // Sends every byte before the deadline; a closed peer is an EPIPE failure, never a signal.
    bool SendAll(std::string_view bytes, std::chrono::milliseconds timeout, int& error);

    // How reading one line ended.
    enum class Line { Complete, Closed, TooLong, TimedOut, Failed };
    // Reads up to the first LF (which is dropped, as is anything after it). Each wait for data lasts at most
    // `perRead` and all of them together at most `total`; more than `maxChars` before the LF is TooLong. What
    // came before a failure stays in `line`.
    Line ReadLine(std::string& line, size_t maxChars, std::chrono::milliseconds perRead,
                  std::chrono::milliseconds total, int& error);
    // Shuts both directions down, then closes.
    void Close();
    bool Connected() const { return mSocket.Valid(); }

  private:
    SWFileDescriptor mSocket;
};

}  // namespace SWSocket
