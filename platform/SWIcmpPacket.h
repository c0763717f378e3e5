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
};
