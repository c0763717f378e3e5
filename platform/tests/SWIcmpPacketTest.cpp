/*
 * Exercises how SWIcmpPacket builds and matches ICMP echo messages, without any network. Two
 * helpers build the input: Icmp assembles a message with its checksum filled in by
 * SWIcmpPacket::Checksum, and WithIp puts a minimal IPv4 header in front, as a raw socket delivers
 * it. The tests then check that IsReplyTo accepts only the echo reply carrying our identifier and
 * sequence. They also check that IsErrorAbout accepts only an error quoting our own request to our
 * target, and that IsOwnRequest recognises a looped-back request by its sequence.
 */
#include "platform/SWIcmpPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Identifier and sequence differ in both of their bytes, so a byte-order mix-up shows in the
// checks on bytes 4 to 7.
constexpr uint16_t kId = 0x1234;
constexpr uint16_t kSeq = 0x0102;

// An ICMP message with a correct checksum.
std::vector<uint8_t> Icmp(uint8_t type, uint8_t code, uint16_t id, uint16_t seq,
                          std::vector<uint8_t> body = {}) {
    // Layout: type, code, two checksum bytes left zero while the sum is taken, then identifier and
    // sequence, each with the high byte first.
    std::vector<uint8_t> m = {type,        code, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8),
                              uint8_t(seq)};
    m.insert(m.end(), body.begin(), body.end());
    const uint16_t sum = SWIcmpPacket::Checksum(m.data(), m.size());
    m[2] = uint8_t(sum >> 8);
    m[3] = uint8_t(sum);
    return m;
}

// The message behind a minimal IPv4 header, as a raw socket reads it.
std::vector<uint8_t> WithIp(std::vector<uint8_t> icmp, uint8_t protocol = 1) {
    std::vector<uint8_t> p = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, protocol, 0, 0, 10, 77, 0, 2, 10, 77, 0, 1};
    p.insert(p.end(), icmp.begin(), icmp.end());
    return p;
}

}  // namespace

TEST(SWIcmpPacket, EchoRequestIsEightBytesWithValidChecksum) {
    const auto request = SWIcmpPacket::BuildEchoRequest(kId, kSeq);
    EXPECT_EQ(request[0], SWIcmpPacket::EchoRequest);
    EXPECT_EQ(request[4], 0x12);
    EXPECT_EQ(request[5], 0x34);
    EXPECT_EQ(request[6], 0x01);
    EXPECT_EQ(request[7], 0x02);
    // Summing a message that already carries its checksum yields 0, which is how the checksum is
    // verified.
    EXPECT_EQ(SWIcmpPacket::Checksum(request.data(), request.size()), 0);
    // 0x0800 + 0x1234 + 0x0102 = 0x1B36, complemented.
    EXPECT_EQ(request[2], 0xE4);
    EXPECT_EQ(request[3], 0xC9);
}

TEST(SWIcmpPacket, RecognisesOnlyTheReplyToOurRequest) {
    // Destination unreachable quoting our own request: an error about it, not an answer.
    std::vector<uint8_t> quoted = WithIp(Icmp(8, 0, kId, kSeq));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool raw;
        bool expected;
    };
    std::vector<uint8_t> badSum = WithIp(Icmp(0, 0, kId, kSeq));
    // Offset 22 is the high checksum byte of the ICMP part, just past the 20-byte IP header.
    badSum[22] ^= 0xFF;
    const Case cases[] = {
        {"raw reply", WithIp(Icmp(0, 0, kId, kSeq)), true, true},
        {"raw reply, other identifier", WithIp(Icmp(0, 0, kId + 1, kSeq)), true, false},
        {"raw reply, other sequence", WithIp(Icmp(0, 0, kId, kSeq + 1)), true, false},
        {"raw reply, bad checksum", badSum, true, false},
        {"raw, our own request looped back", WithIp(Icmp(8, 0, kId, kSeq)), true, false},
        {"raw, host unreachable", WithIp(Icmp(3, 1, 0, 0, quoted)), true, false},
        {"raw, time exceeded", WithIp(Icmp(11, 0, 0, 0, quoted)), true, false},
        {"raw, not ICMP", WithIp(Icmp(0, 0, kId, kSeq), 17), true, false},
        {"raw, truncated", WithIp({}), true, false},
        {"datagram reply, kernel's identifier", Icmp(0, 0, 0x7777, kSeq), false, true},
        {"datagram reply, other sequence", Icmp(0, 0, 0x7777, kSeq - 1), false, false},
        {"datagram, host unreachable", Icmp(3, 1, 0x7777, kSeq), false, false},
        {"datagram, short", {0, 0, 0, 0}, false, false},
    };
    for (const auto& c : cases) {
        // c.raw fills two arguments: whether an IP header leads the bytes, and the flag beside
        // kId. Datagram cases pass false for both, and a reply carrying 0x7777 rather than kId
        // still matches them.
        EXPECT_EQ(SWIcmpPacket::IsReplyTo(c.bytes.data(), c.bytes.size(), c.raw, kId, c.raw, kSeq),
                  c.expected)
            << c.what;
    }
}

TEST(SWIcmpPacket, HonoursIpOptionsLength) {
    std::vector<uint8_t> packet = WithIp(Icmp(0, 0, kId, kSeq));
    packet[0] = 0x46;  // 24-byte header: four bytes of options follow
    // Four option bytes now sit between the header and the ICMP message; a parser fixed at 20
    // bytes would read them as type 1 and reject the reply.
    packet.insert(packet.begin() + 20, {1, 1, 1, 1});
    EXPECT_TRUE(SWIcmpPacket::IsReplyTo(packet.data(), packet.size(), true, kId, true, kSeq));
}

TEST(SWIcmpPacket, RecognisesAnErrorThatQuotesOurRequest) {
    // Our request as it left: from 10.77.0.1 to the target 10.77.0.5.
    auto request = [](uint16_t id, uint16_t seq, uint8_t lastOctet = 5) {
        std::vector<uint8_t> ip = {0x45, 0, 0,  28, 0, 0, 0,  0,  255, 1,
                                   0,    0, 10, 77, 0, 1, 10, 77, 0,   lastOctet};
        const auto echo = SWIcmpPacket::BuildEchoRequest(id, seq);
        ip.insert(ip.end(), echo.begin(), echo.end());
        return ip;
    };
    const uint8_t target[] = {10, 77, 0, 5};
    uint32_t destination = 0;
    // Copied byte for byte, so destination holds the address in network order, the same order the
    // quoted header stores it in.
    std::memcpy(&destination, target, sizeof destination);
    std::vector<uint8_t> badSum = WithIp(Icmp(3, 2, 0, 0, request(kId, kSeq)));
    badSum[22] ^= 0xFF;
    std::vector<uint8_t> shortQuote = request(kId, kSeq);
    // Dropping two bytes cuts the quoted echo to six, which loses the sequence, so the quote can
    // no longer be matched.
    shortQuote.resize(shortQuote.size() - 2);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool expected;
    };
    const Case cases[] = {
        {"protocol unreachable", WithIp(Icmp(3, 2, 0, 0, request(kId, kSeq))), true},
        {"port unreachable", WithIp(Icmp(3, 3, 0, 0, request(kId, kSeq))), true},
        {"time exceeded", WithIp(Icmp(11, 0, 0, 0, request(kId, kSeq))), true},
        {"parameter problem", WithIp(Icmp(12, 0, 0, 0, request(kId, kSeq))), true},
        {"about another request", WithIp(Icmp(3, 2, 0, 0, request(kId, kSeq + 1))), false},
        {"about another process's request", WithIp(Icmp(3, 2, 0, 0, request(kId + 1, kSeq))), false},
        {"about a request to another address", WithIp(Icmp(3, 2, 0, 0, request(kId, kSeq, 6))), false},
        {"not an error type", WithIp(Icmp(0, 0, 0, 0, request(kId, kSeq))), false},
        {"bad checksum", badSum, false},
        {"quote cut short", WithIp(Icmp(3, 2, 0, 0, shortQuote)), false},
        {"nothing quoted", WithIp(Icmp(3, 2, 0, 0)), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SWIcmpPacket::IsErrorAbout(c.bytes.data(), c.bytes.size(), destination, kId, kSeq),
                  c.expected)
            << c.what;
    }
    // With an identifier other than kId, a request is still recognised by its sequence alone; a
    // buffer one byte short is rejected.
    const auto own = SWIcmpPacket::BuildEchoRequest(0x7777, kSeq);
    EXPECT_TRUE(SWIcmpPacket::IsOwnRequest(own.data(), own.size(), kSeq));
    EXPECT_FALSE(SWIcmpPacket::IsOwnRequest(own.data(), own.size(), kSeq + 1));
    EXPECT_FALSE(SWIcmpPacket::IsOwnRequest(own.data(), own.size() - 1, kSeq));
}
