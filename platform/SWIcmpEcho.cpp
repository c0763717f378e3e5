/*
 * Pings one IPv4 address at a time through a socket owned by an SWIcmpEcho handle. The constructor
 * opens an ICMP datagram socket, a raw one, or tries one after the other. SendEcho refuses
 * reserved destinations, connects a raw socket to the target, sends one request with a
 * process-wide sequence number, and waits. Waiting drains the socket without blocking and then
 * polls until the deadline. Datagram sockets also read their error queue, while raw sockets
 * recognize quoting ICMP errors among their ordinary reads. Each failure leaves its text in
 * mstrError, and a counted answer clears it.
 */
#include "platform/SWIcmpEcho.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/SWIcmpPacket.h"

namespace {

// Sequence numbers are shared by every handle of the process, so no two requests in flight look alike.
std::atomic<uint16_t> gNextSequence{static_cast<uint16_t>(getpid() * 7919u)};

// Raw sockets see every ICMP packet of the host: the identifier tells our process's replies apart.
uint16_t ProcessIdentifier() {
    // This is the low 16 bits of the pid: pid 70000 gives 4464.
    return static_cast<uint16_t>(getpid() & 0xFFFF);
}

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

int OpenSocket(SWIcmpEcho::Kind kind) {
    const int type = kind == SWIcmpEcho::Kind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    return socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

bool IsRefusedDestination(uint32_t hostOrder) {
    return hostOrder == 0 || hostOrder == 0xFFFFFFFFu || (hostOrder >> 28) == 0xE;
}

}  // namespace

SWIcmpEcho::SWIcmpEcho(Preference preference) {
    if (preference != Preference::RawOnly && mblnOpen(Kind::Datagram)) {
        return;
    }
    // The datagram failure is kept aside because the raw attempt overwrites mstrError.
    const std::string datagramError = mstrError;
    if (preference != Preference::DatagramOnly && mblnOpen(Kind::Raw)) {
        mstrError.clear();
        return;
    }
    // When both attempts fail, both reasons are joined with "; ". Identical texts are not
    // repeated. DatagramOnly and RawOnly report only their single attempt, because for them one
    // side is empty or equal.
    if (!datagramError.empty() && datagramError != mstrError) {
        mstrError = datagramError + "; " + mstrError;
    }
}

SWIcmpEcho::~SWIcmpEcho() = default;

SWIcmpEcho& SWIcmpEcho::ForThisThread() {
    thread_local std::unique_ptr<SWIcmpEcho> own;
    // A handle whose constructor failed is replaced on the next call, so each call retries
    // opening.
    if (!own || !own->IsOpen()) {
        own = std::make_unique<SWIcmpEcho>();
    }
    return *own;
}

bool SWIcmpEcho::IsAvailable() {
    for (auto kind : {Kind::Datagram, Kind::Raw}) {
        if (SWFileDescriptor(OpenSocket(kind)).Valid()) {
            return true;
        }
    }
    return false;
}

bool SWIcmpEcho::mblnOpen(Kind kind) {
    // The descriptor stays local until every option is set, so mSocket and mKind change only on
    // full success.
    SWFileDescriptor socket(OpenSocket(kind));
    const int fd = socket.Get();
    if (fd < 0) {
        mstrError = ErrnoText(kind == Kind::Datagram ? "ICMP datagram socket" : "raw ICMP socket");
        return false;
    }
    const int ttl = 255;
    const int tos = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) {
        mstrError = ErrnoText("ICMP socket options");
        return false;
    }
    if (kind == Kind::Raw) {
        // Let only echo replies and errors through; everything else would be read and thrown away.
        icmp_filter filter{};
        // Set bits in the filter mark types to drop. The complement of the wanted set therefore
        // passes only echo replies and the five listed error types.
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                        (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
        if (setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
            mstrError = ErrnoText("ICMP filter");
            return false;
        }
    } else {
        // ICMP errors about our requests are queued on the socket with their sender.
        const int on = 1;
        if (setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
            mstrError = ErrnoText("ICMP error queue");
            return false;
        }
    }
    mSocket.Reset(socket.Release());
    mKind = kind;
    return true;
}

int SWIcmpEcho::SendEcho(uint32_t address, int timeoutMs) {
    if (!mSocket.Valid()) {
        mstrError = "no ICMP socket";
        return 0;
    }
    if (IsRefusedDestination(ntohl(address))) {
        mstrError = "refused destination address";
        return 0;
    }
    // Datagram sockets stay unconnected and address each request through sendto.
    if (mKind == Kind::Raw && !mblnConnect(address)) {
        return 0;
    }
    // fetch_add returns the value before the increment and wraps from 65535 to 0. Relaxed order is
    // enough because only distinct values matter, not ordering against other memory.
    const uint16_t sequence = gNextSequence.fetch_add(1, std::memory_order_relaxed);
    if (!mblnSend(address, sequence)) {
        return 0;
    }
    return mblnWaitForReply(address, sequence, timeoutMs) ? 1 : 0;
}

bool SWIcmpEcho::mblnConnect(uint32_t address) {
    // A repeat ping to the same address skips connect. A failed connect resets mConnectedTo, so
    // the next call tries again.
    if (mConnectedTo == address) {
        return true;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    if (connect(mSocket.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        mConnectedTo = 0;
        mstrError = ErrnoText("connecting the ICMP socket");
        return false;
    }
    mConnectedTo = address;
    return true;
}

bool SWIcmpEcho::mblnSend(uint32_t address, uint16_t sequence) {
    // The kernel puts its own identifier into requests of datagram sockets and checks the sum itself.
    const auto request = SWIcmpPacket::BuildEchoRequest(ProcessIdentifier(), sequence);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    const ssize_t sent = sendto(mSocket.Get(), request.data(), request.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(request.size())) {
        mstrError = ErrnoText("sending echo request");
        return false;
    }
    return true;
}

bool SWIcmpEcho::mblnWaitForReply(uint32_t address, uint16_t sequence, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A zero or negative timeout puts the deadline at now. Queued messages are still drained and
    // the error queue checked once before giving up.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const bool raw = mKind == Kind::Raw;
    std::array<uint8_t, 1500> buffer{};
    for (;;) {
        // Drain what is queued, then sleep in poll until the deadline.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(mSocket.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Nothing queued, or an ICMP error reported on the socket: a datagram socket keeps its
                // details in the error queue, a connected raw socket reads the message itself next.
                break;
            }
            const size_t length = static_cast<size_t>(got);
            // For datagram sockets, raw is false. The identifier is then not compared, since the
            // kernel chose it, and no IP header is skipped, since such sockets receive none.
            if (from.sin_family == AF_INET && from.sin_addr.s_addr == address &&
                (SWIcmpPacket::IsReplyTo(buffer.data(), length, raw, ProcessIdentifier(), raw, sequence) ||
                 (raw && SWIcmpPacket::IsErrorAbout(buffer.data(), length, address, ProcessIdentifier(),
                                                    sequence)))) {
                mstrError.clear();
                return true;
            }
            // Anything else from this address or another, including late replies to earlier
            // sequences, is counted and dropped.
            ++mStrayMessages;
        }
        // The error queue is checked after every drain, because a queued error makes recvfrom fail
        // and end the drain above.
        if (!raw && mblnErrorFromTarget(address, sequence)) {
            mstrError.clear();
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            mstrError = "no echo reply";
            return false;
        }
        pollfd pfd{mSocket.Get(), POLLIN, 0};
        // Round up so a sub-millisecond rest does not become a busy loop.
        const int rc = poll(&pfd, 1, static_cast<int>(left) + 1);
        // A poll timeout (rc 0) or an interrupted poll loops back to draining and recomputing the
        // time left.
        if (rc < 0 && errno != EINTR) {
            mstrError = ErrnoText("waiting for echo reply");
            return false;
        }
    }
}

bool SWIcmpEcho::mblnErrorFromTarget(uint32_t address, uint16_t sequence) {
    for (;;) {
        std::array<uint8_t, 576> payload{};
        std::array<char, 512> control{};
        sockaddr_in original{};
        iovec part{payload.data(), payload.size()};
        msghdr message{};
        message.msg_name = &original;
        message.msg_namelen = sizeof original;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // Each call takes one queued error. The loop runs until the queue is empty or a match is
        // found, so non-matching errors are consumed along the way.
        const ssize_t got = recvmsg(mSocket.Get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_RECVERR) {
                continue;
            }
            const auto* error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(item));
            // Only errors carried by ICMP messages count, not those raised locally.
            if (error->ee_origin != SO_EE_ORIGIN_ICMP) {
                continue;
            }
            // SO_EE_OFFENDER gives the sender of the ICMP message. For a router's error about the
            // address, that sender differs from address and the error is not counted.
            const auto* sender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(error));
            // The message handed back is our request as sent, to the address it was sent to.
            if (sender->sin_family == AF_INET && sender->sin_addr.s_addr == address &&
                original.sin_addr.s_addr == address &&
                SWIcmpPacket::IsOwnRequest(payload.data(), static_cast<size_t>(got), sequence)) {
                return true;
            }
        }
    }
}
