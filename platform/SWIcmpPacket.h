#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Builds echo requests and recognises the echo reply that belongs to one request. Kept apart from the
// socket so the matching rules can be checked on plain bytes.
class SWIcmpPacket {
  public:
    static constexpr size_t HeaderSize = 8;
    static constexpr uint8_t EchoReply = 0;
    static constexpr uint8_t EchoRequest = 8;

    // An echo request without payload; identifier and sequence in host order, checksum filled in.
    static std::array<uint8_t, HeaderSize> BuildEchoRequest(uint16_t identifier, uint16_t sequence);

    // Internet checksum (one's complement sum of 16-bit words) of the bytes.
    static uint16_t Checksum(const uint8_t* data, size_t length);

    // True when the received bytes are the echo reply to our request: type echo reply, our sequence and,
    // when checkIdentifier is set, our identifier. withIpHeader: the bytes start with the IPv4 header (raw
    // sockets); datagram sockets deliver the ICMP message alone and the kernel has already matched the id.
    static bool IsReplyTo(const uint8_t* data, size_t length, bool withIpHeader, uint16_t identifier,
                          bool checkIdentifier, uint16_t sequence);

    // True when the bytes, as a raw socket reads them (IPv4 header first), are an ICMP error (destination
    // unreachable, source quench, redirect, time exceeded, parameter problem) that quotes our echo request
    // to the destination (network byte order): its IPv4 header and the request's identifier and sequence.
    // Who sent the error is the caller's to check.
    static bool IsErrorAbout(const uint8_t* data, size_t length, uint32_t destination, uint16_t identifier,
                             uint16_t sequence);

    // True when the bytes are our echo request itself, as the system hands back the message an ICMP error
    // was about; the identifier is the system's on datagram sockets and is not checked.
    static bool IsOwnRequest(const uint8_t* data, size_t length, uint16_t sequence);
};
