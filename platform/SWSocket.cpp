/*
 * Implements the IPv4 UDP and TCP helpers with poll and nonblocking calls. Each call takes one
 * deadline at its start, and every wait goes through Wait with only the time left before it, so
 * signals, stray datagrams and readiness that vanishes before the read never lengthen the total.
 * Reads and sends run with MSG_DONTWAIT after poll reports readiness and go back to waiting on
 * EINTR or EAGAIN. Each call sets `error` to 0 first and leaves an errno value there on failure.
 */
#include "platform/SWSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace SWSocket {

namespace {

using Clock = std::chrono::steady_clock;

// inet_pton returns 1 only for a valid dotted IPv4 text, so a host name or "1.2.3" ends as EINVAL,
// with `peer` holding just the family and the port.
bool MakeAddress(const std::string& address, uint16_t port, sockaddr_in& peer, int& error) {
    peer = sockaddr_in{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        error = EINVAL;
        return false;
    }
    return true;
}

// Converts a timeout into poll's int argument. Negatives become 0, so a spent deadline polls once
// without blocking, and values above the largest int are cut to 2147483647.
int PollMilliseconds(std::chrono::milliseconds timeout) {
    const auto count = std::max<std::chrono::milliseconds::rep>(0, timeout.count());
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(count, 0x7FFFFFFF));
}

// Waits for `events` on the socket, restarting after signals with the time that is left.
Outcome Wait(int fd, short events, std::chrono::milliseconds timeout, int& error) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd entry{fd, events, 0};
        // Rounded up, so that a wait never ends before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Any positive count is Done, because POLLERR and POLLHUP also wake poll. The caller's
        // next read or send then reports the real error, such as ECONNREFUSED on the UDP socket.
        const int ready = poll(&entry, 1, PollMilliseconds(left));
        if (ready > 0) {
            return Outcome::Done;
        }
        if (ready == 0) {
            return Outcome::TimedOut;
        }
        if (errno != EINTR) {
            error = errno;
            return Outcome::Failed;
        }
    }
}

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

bool SWUdpPeer::Open(const std::string& address, uint16_t port, int& error) {
    error = 0;
    if (!MakeAddress(address, port, mPeer, error)) {
        return false;
    }
    // Unconnected, so replies from any port of the peer arrive; IP_RECVERR still reports the peer's ICMP
    // "port unreachable" as ECONNREFUSED.
    mSocket.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // The errno here is socket()'s when the descriptor is invalid and setsockopt's otherwise,
    // since || stops at the first failure.
    if (!mSocket.Valid() || setsockopt(mSocket.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
        error = errno;
        mSocket.Reset();
        return false;
    }
    return true;
}

bool SWUdpPeer::Send(std::string_view datagram, int& error) {
    error = 0;
    for (;;) {
        const ssize_t sent = sendto(mSocket.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&mPeer), sizeof mPeer);
        if (sent == static_cast<ssize_t>(datagram.size())) {
            return true;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A nonnegative count short of the datagram's size is reported as EMSGSIZE, because part
        // of a datagram is never a success.
        error = sent < 0 ? errno : EMSGSIZE;
        return false;
    }
}

// With a 500 ms timeout and a stray datagram from another address at 300 ms, the next wait gets
// about 200 ms. Bytes beyond `room` are cut off by recvfrom.
Outcome SWUdpPeer::Receive(std::string& datagram, size_t room, std::chrono::milliseconds timeout,
                           int& error) {
    error = 0;
    datagram.clear();
    const auto deadline = Clock::now() + timeout;
    std::string buffer(room, '\0');
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const Outcome waited = Wait(mSocket.Get(), POLLIN, left, error);
        if (waited != Outcome::Done) {
            return waited;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_DONTWAIT keeps this from blocking when the datagram poll saw is gone. EAGAIN then
        // goes back to waiting with the time that is left.
        const ssize_t got = recvfrom(mSocket.Get(), buffer.data(), room, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            error = errno;
            return Outcome::Failed;
        }
        // Anyone may send to this port: only the peer's address counts, whatever its source port.
        if (length >= sizeof from && from.sin_family == AF_INET &&
            from.sin_addr.s_addr == mPeer.sin_addr.s_addr) {
            datagram.assign(buffer.data(), static_cast<size_t>(got));
            return Outcome::Done;
        }
    }
}

// Any earlier connection is closed first, and every failure path resets the socket, so a failed
// Connect leaves the object unconnected.
bool SWTcpConnection::Connect(const std::string& address, uint16_t port, std::chrono::milliseconds timeout,
                              int& error) {
    error = 0;
    Close();
    sockaddr_in peer{};
    if (!MakeAddress(address, port, peer, error)) {
        return false;
    }
    mSocket.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!mSocket.Valid()) {
        error = errno;
        return false;
    }
    bool connected = connect(mSocket.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected && errno == EINPROGRESS) {
        // Writable means the attempt is over, not that it worked: a refusal is writable too.
        if (Wait(mSocket.Get(), POLLOUT, timeout, error) == Outcome::Done) {
            int status = 0;
            socklen_t length = sizeof status;
            if (getsockopt(mSocket.Get(), SOL_SOCKET, SO_ERROR, &status, &length) != 0) {
                status = errno;
            }
            connected = status == 0;
            // SO_ERROR holds the attempt's result, such as ECONNREFUSED. A 0 means connected and
            // also leaves `error` at 0.
            error = status;
        } else if (error == 0) {
            // A timed-out Wait leaves `error` at 0, so it becomes ETIMEDOUT here. A poll failure
            // keeps its own errno.
            error = ETIMEDOUT;
        }
    } else if (!connected) {
        error = errno;
    }
    // A connected socket is switched back to blocking. If fcntl fails, the connection is dropped
    // and fcntl's errno is used only when no earlier cause was recorded.
    if (!connected || !SetBlocking(mSocket.Get(), true)) {
        error = error ? error : errno;
        mSocket.Reset();
        return false;
    }
    return true;
}

// A partial send removes its prefix from the view and loops under the same deadline. Empty input
// returns true without waiting.
bool SWTcpConnection::SendAll(std::string_view bytes, std::chrono::milliseconds timeout, int& error) {
    error = 0;
    if (!mSocket.Valid()) {
        error = ENOTCONN;
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const Outcome waited = Wait(mSocket.Get(), POLLOUT, left, error);
        if (waited == Outcome::TimedOut) {
            error = ETIMEDOUT;
        }
        if (waited != Outcome::Done) {
            return false;
        }
        const ssize_t sent = send(mSocket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Reads in chunks of up to 1024 bytes and checks the length after each chunk. With maxChars 10 and
// a 30-byte chunk that has no LF, `line` is cut to 10 and TooLong is returned. A CR before the LF
// stays in `line`.
SWTcpConnection::Line SWTcpConnection::ReadLine(std::string& line, size_t maxChars,
                                                std::chrono::milliseconds perRead,
                                                std::chrono::milliseconds total, int& error) {
    error = 0;
    line.clear();
    if (!mSocket.Valid()) {
        error = ENOTCONN;
        return Line::Failed;
    }
    const auto deadline = Clock::now() + total;
    std::vector<char> chunk(1024);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Once `total` is spent, the capped wait is zero or less and polls without blocking, so
        // TimedOut follows unless data is already waiting.
        const Outcome waited = Wait(mSocket.Get(), POLLIN, std::min(perRead, left), error);
        if (waited == Outcome::TimedOut) {
            return Line::TimedOut;
        }
        if (waited == Outcome::Failed) {
            return Line::Failed;
        }
        const ssize_t got = recv(mSocket.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            error = errno;
            return Line::Failed;
        }
        // A zero-byte recv is the peer's orderly close.
        if (got == 0) {
            return Line::Closed;
        }
        const std::string_view piece(chunk.data(), static_cast<size_t>(got));
        const size_t end = piece.find('\n');
        line.append(piece.substr(0, end));
        if (line.size() > maxChars) {
            line.resize(maxChars);
            return Line::TooLong;
        }
        if (end != std::string_view::npos) {
            return Line::Complete;
        }
    }
}

void SWTcpConnection::Close() {
    if (mSocket.Valid()) {
        shutdown(mSocket.Get(), SHUT_RDWR);
        mSocket.Reset();
    }
}

}  // namespace SWSocket
