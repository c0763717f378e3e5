#pragma once

#include <cstdint>
#include <string>

#include "platform/SWFileDescriptor.h"

// ICMP echo through one socket of our own: an ICMP datagram socket where the system allows it, else a raw
// ICMP socket (root or CAP_NET_RAW). One handle belongs to one thread; threads use their own handles, and
// each request carries a sequence number unique in the process, so concurrent pings never take each
// other's replies.
class SWIcmpEcho {
  public:
    enum class Kind { None, Datagram, Raw };
    // Auto: datagram socket first, raw socket when that is refused.
    enum class Preference { Auto, DatagramOnly, RawOnly };

    explicit SWIcmpEcho(Preference preference = Preference::Auto);
    ~SWIcmpEcho();

    SWIcmpEcho(const SWIcmpEcho&) = delete;
    SWIcmpEcho& operator=(const SWIcmpEcho&) = delete;

    bool IsOpen() const { return mSocket.Valid(); }
    Kind SocketKind() const { return mKind; }
    const std::string& LastError() const { return mstrError; }

    // Sends one echo request (no payload, TTL 255, TOS 0) to the IPv4 address, given in network byte
    // order, and waits at most timeoutMs for an answer to it. Returns the number of answers: 1 or 0.
    // An answer is any ICMP message from that address about this very request: its echo reply, or an ICMP
    // error (such as protocol unreachable) that quotes it, since either shows a device at the address.
    // Errors sent by a router about the address, stray replies and late answers to earlier requests do not
    // count. The unspecified address, the limited broadcast and multicast addresses are refused without
    // sending.
    int SendEcho(uint32_t address, int timeoutMs);

    // Whether an echo socket of either kind can be opened in this process.
    static bool IsAvailable();

  private:
    bool mblnOpen(Kind kind);
    bool mblnSend(uint32_t address, uint16_t sequence);
    bool mblnWaitForReply(uint32_t address, uint16_t sequence, int timeoutMs);
    // Datagram sockets: reads the ICMP errors queued on the socket; true when one came from the address
    // about this request.
    bool mblnErrorFromTarget(uint32_t address, uint16_t sequence);

    SWFileDescriptor mSocket;
    Kind mKind = Kind::None;
    std::string mstrError;
};
