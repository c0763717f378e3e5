/*
 * Builds SNMPv3 messages byte by byte with the fake agent's BER helpers and checks that
 * KRSNMPMessageEngineId either returns the authoritative engine ID or refuses. Message nests four
 * parts in one outer sequence: the version, the global header ending in the security model, the
 * USM parameters wrapped in an octet string, and a scoped PDU that carries a second copy of the
 * engine ID. The table then feeds whole, truncated, wrong-version, wrong-model and non-BER inputs.
 */
#include "ScanEngine/KRSNMPMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "ScanEngine/tests/integration/FakeAgent.h"

namespace {

using fakeagent::Bytes;
using fakeagent::Integer;
using fakeagent::Tlv;

const Bytes kEngine("\x80\x00\x1f\x88\x04zemsimd", 12);

// An SNMPv3 message with the given version, security model and engine ID; the scoped PDU is padded to make
// the outer length long or short.
Bytes Message(unsigned char version, unsigned char model, const Bytes& engine, size_t padding = 0) {
    const Bytes global = Tlv(0x30, Integer(7) + Tlv(0x02, "\x05\xdc") + Tlv(0x04, "\x00") + Integer(model));
    const Bytes usm = Tlv(0x30, Tlv(0x04, engine) + Integer(1) + Integer(2) + Tlv(0x04, "zem-sha") +
                                    Tlv(0x04, "") + Tlv(0x04, ""));
    // With a padding of 300, the scoped PDU and so the outer sequence exceed 127 bytes, so Tlv
    // writes 0x82 and two length bytes; this is the long-form case.
    const Bytes scoped = Tlv(0x30, Tlv(0x04, engine) + Tlv(0x04, "") + Tlv(0xA8, Bytes(padding, 'x')));
    return Tlv(0x30, Integer(version) + global + Tlv(0x04, usm) + scoped);
}

bool EngineOf(const Bytes& message, KRSNMPKey& engine) {
    return KRSNMPMessageEngineId(reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                 engine);
}

}  // namespace

TEST(KRSNMPMessageTest, ReadsTheAuthoritativeEngineIdOfUsmMessagesOnly) {
    const Bytes full = Message(3, 3, kEngine);
    const Bytes longForm = Message(3, 3, kEngine, 300);
    // find returns the first copy of the engine ID, which is the one in the USM parameters ahead
    // of the scoped PDU. The cuts below are measured from just past its end.
    const size_t engineEnd = full.find(kEngine) + kEngine.size();
    const struct {
        const char* what;
        Bytes bytes;
        bool read;
    } cases[] = {
        {"short outer length", full, true},
        {"long outer length", longForm, true},
        {"only the head of a long datagram", longForm.substr(0, engineEnd + 4), true},
        {"SNMPv2c", Message(1, 3, kEngine), false},
        {"another security model", Message(3, 2, kEngine), false},
        {"cut inside the engine ID", full.substr(0, engineEnd - 2), false},
        {"cut inside the header", full.substr(0, 6), false},
        {"not BER", "hello, world", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        KRSNMPKey engine;
        EXPECT_EQ(EngineOf(c.bytes, engine), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(std::string(engine.begin(), engine.end()), kEngine) << c.what;
        }
    }
}
