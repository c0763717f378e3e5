#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "SNMP Scan Engine/tests/integration/KRSNMPSiteTest.h"

namespace {

using Bytes = std::string;

Bytes mTlv(unsigned char tag, const Bytes& content) {
    Bytes out(1, static_cast<char>(tag));
    if (content.size() < 128) {
        out += static_cast<char>(content.size());
    } else {
        out += static_cast<char>(0x82);
        out += static_cast<char>(content.size() >> 8);
        out += static_cast<char>(content.size() & 0xFF);
    }
    return out + content;
}

Bytes mOid(const std::vector<unsigned>& parts) {
    Bytes out(1, static_cast<char>(parts[0] * 40 + parts[1]));
    for (size_t i = 2; i < parts.size(); ++i) {
        Bytes sub(1, static_cast<char>(parts[i] & 0x7F));
        for (unsigned v = parts[i] >> 7; v; v >>= 7) {
            sub.insert(sub.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        }
        out += sub;
    }
    return mTlv(0x06, out);
}

// Content of the TLV at pos; pos moves past it.
Bytes mRead(const Bytes& data, size_t& pos) {
    if (pos + 2 > data.size()) {
        return {};
    }
    ++pos;
    size_t length = static_cast<unsigned char>(data[pos++]);
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < count && pos < data.size(); ++i) {
            length = (length << 8) | static_cast<unsigned char>(data[pos++]);
        }
    }
    Bytes content = data.substr(pos, length);
    pos += length;
    return content;
}

// A v2c agent on the namespace's loopback that answers every request with the same fixed variables:
// what a broken agent does to a walk.
class BrokenAgent {
  public:
    BrokenAgent(std::vector<std::vector<unsigned>> answer, bool emptyBulk)
        : mAnswer(std::move(answer)), mEmptyBulk(emptyBulk) {
        mSocket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { mServe(); });
    }
    ~BrokenAgent() {
        mStop = true;
        mThread.join();
        close(mSocket);
    }
    uint16_t Port() const { return mPort; }
    int Requests() const { return mRequests; }

  private:
    void mServe() {
        while (!mStop) {
            pollfd watch = {mSocket, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0) {
                continue;
            }
            char buffer[2048];
            sockaddr_in from = {};
            socklen_t fromLength = sizeof from;
            const ssize_t got =
                recvfrom(mSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0) {
                continue;
            }
            ++mRequests;
            size_t pos = 0;
            const Bytes message = mRead(Bytes(buffer, got), pos);
            pos = 0;
            mRead(message, pos);  // version
            const Bytes community = mRead(message, pos);
            const bool bulk = pos < message.size() && static_cast<unsigned char>(message[pos]) == 0xA5;
            const Bytes pdu = mRead(message, pos);
            size_t inner = 0;
            const Bytes requestId = mRead(pdu, inner);
            Bytes bindings;
            for (const auto& name : (bulk && mEmptyBulk) ? std::vector<std::vector<unsigned>>() : mAnswer) {
                bindings += mTlv(0x30, mOid(name) + mTlv(0x02, Bytes(1, '\x01')));
            }
            const Bytes body = mTlv(0x02, requestId) + mTlv(0x02, Bytes(1, '\0')) +
                               mTlv(0x02, Bytes(1, '\0')) + mTlv(0x30, bindings);
            const Bytes reply =
                mTlv(0x30, mTlv(0x02, Bytes(1, '\x01')) + mTlv(0x04, community) + mTlv(0xA2, body));
            sendto(mSocket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    std::vector<std::vector<unsigned>> mAnswer;
    bool mEmptyBulk;
    int mSocket = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mRequests{0};
    std::thread mThread;
};

class KRSNMPWalkBoundsTest : public KRSNMPSiteTest {};

TEST_F(KRSNMPWalkBoundsTest, BrokenAgentsCannotKeepAWalkGoing) {
    const std::vector<unsigned> first = {1, 3, 6, 1, 2, 1, 43, 5, 1};
    const std::vector<unsigned> second = {1, 3, 6, 1, 2, 1, 43, 5, 2};
    const struct {
        const char* what;
        std::vector<std::vector<unsigned>> answer;
        bool emptyBulk;
        int result;
        size_t rows;
    } cases[] = {
        {"same object again", {first}, false, KRSNMP_SAME_SEED, 1},
        {"object that goes back", {second, first}, false, KRSNMP_SAME_SEED, 1},
        {"walks answered without variables", {first}, true, KRSNMP_FAILURE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BrokenAgent agent(c.answer, c.emptyBulk);
        KRSNMP session;
        KRSNMPEngineConfig config;
        config.Port = agent.Port();
        config.Timeout = 500;
        config.Retries = 0;
        std::string sysObjectID;
        // Without a sysObjectID the agent is identified by the value of its first object.
        ASSERT_EQ(session.InitializeEngine("127.0.0.1", sysObjectID, &config, nullptr), KRSNMP_SUCCESS);
        EXPECT_EQ(sysObjectID, "1");
        const int identityRequests = agent.Requests();
        KRSNMPRows rows;
        EXPECT_EQ(session.GetSNMPTable("1.3.6.1.2.1.43", rows, -1, false), c.result);
        EXPECT_EQ(rows.size(), c.rows);
        EXPECT_LE(agent.Requests() - identityRequests, KRSNMP::kMaxEmptyReplies + 1);
    }
}

}  // namespace
