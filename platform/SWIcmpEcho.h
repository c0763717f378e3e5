#pragma once

#include <cstdint>
#include <string>

#include "platform/SWFileDescriptor.h"

// ICMP echo through one socket of our own: an ICMP datagram socket where the system allows it, else a raw
// ICMP socket (root or CAP_NET_RAW). One handle belongs to one thread; threads use their own handles, and
// each request carries a sequence number unique in the process, so concurrent pings never take each
// other's replies. A raw socket is connected to the address it pings, so the kernel hands it only what
// that address sends, not every echo reply of the machine.
class SWIcmpEcho {
  public:
    enum class Kind { None, Datagram, Raw };
    // Auto: datagram socket first, raw socket when that is refused.
    enum class Preference { Auto, DatagramOnly, RawOnly };

    explicit SWIcmpEcho(Preference preference = Preference::Auto);
    ~SWIcmpEcho();

    SWIcmpEcho(const SWIcmpEcho&) = delete;
    SWIcmpEcho& operator=(const SWIcmpEcho&) = delete;

    // The calling thread's own handle, kept for the thread's life and opened again when it is not open.
    static SWIcmpEcho& ForThisThread();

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

    // Messages read on this handle that answered none of its requests.
    uint64_t StrayMessages() const { return mStrayMessages; }

    // Whether an echo socket of either kind can be opened in this process.
    static bool IsAvailable();

  private:
    bool mblnOpen(Kind kind);
    // Raw sockets: connects to the address unless already connected to it.
    bool mblnConnect(uint32_t address);
    bool mblnSend(uint32_t address, uint16_t sequence);
    bool mblnWaitForReply(uint32_t address, uint16_t sequence, int timeoutMs);
    // Datagram sockets: reads the ICMP errors queued on the socket; true when one came from the address
    // about this request.
    bool mblnErrorFromTarget(uint32_t address, uint16_t sequence);

    SWFileDescriptor mSocket;
    Kind mKind = Kind::None;
    uint32_t mConnectedTo = 0;  // network order; 0 = not connected
    uint64_t mStrayMessages = 0;
    std::string mstrError;
};
