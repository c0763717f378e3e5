/*
 * Builds and checks ICMP echo packets byte by byte in network order. BuildEchoRequest makes a
 * header-only request with its checksum filled in. IsReplyTo matches an echo reply, and
 * IsErrorAbout matches an ICMP error quoting one of our requests. Both step over an IPv4 header
 * through IcmpHeaderOffset when the data starts with one. IsOwnRequest is the shared final test of
 * a request's type, code and sequence.
 */
#include "platform/SWIcmpPacket.h"

#include <cstring>

namespace {

uint16_t ReadBigEndian16(const uint8_t* p) {
    // Reads network order whatever the host's order is: bytes 0x12 0x34 give 0x1234.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

constexpr uint8_t kProtocolIcmp = 1;

// Length of the IPv4 header at data, or 0 when there is none of at least 20 bytes for ICMP.
size_t IcmpHeaderOffset(const uint8_t* data, size_t length) {
    if (length < 20 || (data[0] >> 4) != 4) {
        return 0;
    }
    // The low nibble counts 32-bit words, so a first byte of 0x45 gives 20 and 0x46 gives 24.
    const size_t offset = static_cast<size_t>(data[0] & 0x0F) * 4;
    // Byte 9, the protocol, must be ICMP, and the whole header must fit within length.
    if (offset < 20 || data[9] != kProtocolIcmp || length < offset) {
        return 0;
    }
    return offset;
}

bool IsErrorType(uint8_t type) {
    switch (type) {
        case 3:   // destination unreachable
        case 4:   // source quench
        case 5:   // redirect
        case 11:  // time exceeded
        case 12:  // parameter problem
            return true;
        default:
            return false;
    }
}

}  // namespace

std::array<uint8_t, SWIcmpPacket::HeaderSize> SWIcmpPacket::BuildEchoRequest(uint16_t identifier,
                                                                             uint16_t sequence) {
    std::array<uint8_t, HeaderSize> packet{};
    packet[0] = EchoRequest;
    packet[1] = 0;
    packet[4] = static_cast<uint8_t>(identifier >> 8);
    packet[5] = static_cast<uint8_t>(identifier & 0xFF);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence & 0xFF);
    // The sum is taken while the checksum bytes are still zero and then stored, so summing the
    // finished packet gives 0, as IsReplyTo requires.
    const uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum & 0xFF);
    return packet;
}

uint16_t SWIcmpPacket::Checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    size_t i = 0;
    // Sums big-endian 16-bit words. An odd last byte is padded with a zero low byte.
    for (; i + 1 < length; i += 2) {
        sum += ReadBigEndian16(data + i);
    }
    if (i < length) {
        sum += static_cast<uint32_t>(data[i]) << 8;
    }
    // Folds carries back in: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

bool SWIcmpPacket::IsReplyTo(const uint8_t* data, size_t length, bool withIpHeader, uint16_t identifier,
                             bool checkIdentifier, uint16_t sequence) {
    size_t offset = 0;
    if (withIpHeader) {
        offset = IcmpHeaderOffset(data, length);
        if (offset == 0) {
            return false;
        }
    }
    if (length < offset + HeaderSize) {
        return false;
    }
    const uint8_t* icmp = data + offset;
    // Raw sockets see the packet before the stack has checked it.
    if (withIpHeader && Checksum(icmp, length - offset) != 0) {
        return false;
    }
    if (icmp[0] != EchoReply || icmp[1] != 0) {
        return false;
    }
    if (checkIdentifier && ReadBigEndian16(icmp + 4) != identifier) {
        return false;
    }
    return ReadBigEndian16(icmp + 6) == sequence;
}

bool SWIcmpPacket::IsErrorAbout(const uint8_t* data, size_t length, uint32_t destination, uint16_t identifier,
                                uint16_t sequence) {
    const size_t offset = IcmpHeaderOffset(data, length);
    if (offset == 0 || length < offset + HeaderSize) {
        return false;
    }
    const uint8_t* icmp = data + offset;
    if (!IsErrorType(icmp[0]) || Checksum(icmp, length - offset) != 0) {
        return false;
    }
    // The error quotes the IPv4 header of our request and at least the first eight bytes behind it.
    const uint8_t* quoted = icmp + HeaderSize;
    // This cannot wrap below zero, because length was checked against offset + HeaderSize above.
    const size_t quotedLength = length - offset - HeaderSize;
    const size_t quotedOffset = IcmpHeaderOffset(quoted, quotedLength);
    if (quotedOffset == 0 || quotedLength < quotedOffset + HeaderSize) {
        return false;
    }
    uint32_t quotedDestination = 0;
    // Bytes 16 to 19 of the quoted IPv4 header are its destination. They are copied raw so they
    // stay in network order, like destination.
    std::memcpy(&quotedDestination, quoted + 16, sizeof quotedDestination);
    const uint8_t* request = quoted + quotedOffset;
    // The identifier is compared here because raw sockets send the process's own identifier.
    // IsOwnRequest then checks type, code and sequence.
    return quotedDestination == destination && ReadBigEndian16(request + 4) == identifier &&
           IsOwnRequest(request, HeaderSize, sequence);
}

bool SWIcmpPacket::IsOwnRequest(const uint8_t* data, size_t length, uint16_t sequence) {
    return length >= HeaderSize && data[0] == EchoRequest && data[1] == 0 &&
           ReadBigEndian16(data + 6) == sequence;
}
