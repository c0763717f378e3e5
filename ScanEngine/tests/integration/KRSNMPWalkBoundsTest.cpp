#include "ScanEngine/tests/integration/FakeAgent.h"
#include "ScanEngine/tests/integration/KRSNMPSiteTest.h"

namespace {

using namespace fakeagent;

class KRSNMPWalkBoundsTest : public KRSNMPSiteTest {
  protected:
    // Opens the session on the fake agent; the agent's sysObjectID read goes through.
    static int Open(KRSNMP& session, const FakeAgent& agent, int timeoutMs) {
        KRSNMPEngineConfig config;
        config.Port = agent.Port();
        config.Timeout = timeoutMs;
        config.Retries = 0;
        std::string sysObjectID;
        return session.InitializeEngine("127.0.0.1", sysObjectID, &config, nullptr);
    }
};

TEST_F(KRSNMPWalkBoundsTest, BrokenAgentsCannotKeepAWalkGoing) {
    const Oid first = {1, 3, 6, 1, 2, 1, 43, 5, 1};
    const Oid second = {1, 3, 6, 1, 2, 1, 43, 5, 2};
    const struct {
        const char* what;
        std::vector<Oid> answer;
        bool emptyBulk;
        int result;
        size_t rows;
    } cases[] = {
        {"same object again", {first}, false, KRSNMP_SAME_SEED, 1},
        // A misordered row ends the walk with the rows before it.
        {"object that goes back", {second, first}, false, KRSNMP_SUCCESS, 1},
        {"walks answered without variables", {first}, true, KRSNMP_FAILURE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every request gets the same fixed variables: what a broken agent does to a walk.
        FakeAgent agent([&](unsigned char type) {
            Reply reply;
            if (!(type == kGetBulk && c.emptyBulk)) {
                for (const Oid& name : c.answer) {
                    reply.variables.emplace_back(name, Integer(1));
                }
            }
            return reply;
        });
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

// An agent that answers a walk with endless large rows: the walk ends at its byte budget, without rows.
TEST_F(KRSNMPWalkBoundsTest, EndlessWalkOfLargeRowsStopsAtItsByteBudget) {
    const size_t rowBytes = 8000;
    unsigned next = 0;  // only the agent's thread touches it
    FakeAgent agent([&](unsigned char type) {
        Reply reply;
        if (type != kGetBulk) {
            reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}, Integer(1));
            return reply;
        }
        for (int i = 0; i < 4; ++i) {
            reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 43, 16, 5, 1, 2, 1, ++next},
                                         Tlv(0x04, Bytes(rowBytes, 'x')));
        }
        return reply;
    });
    KRSNMP session;
    ASSERT_EQ(Open(session, agent, 1000), KRSNMP_SUCCESS);
    const int before = agent.Requests();
    KRSNMPRows rows;
    EXPECT_EQ(session.GetSNMPTable("1.3.6.1.2.1.43.16", rows, -1, false), KRSNMP_FAILURE);
    EXPECT_TRUE(rows.empty());
    const size_t requests = static_cast<size_t>(agent.Requests() - before);
    EXPECT_LE(requests, KRSNMP::kMaxWalkBytes / (4 * rowBytes) + 1);
    EXPECT_GE(requests, KRSNMP::kMaxWalkBytes / (4 * (rowBytes + 64)));
}

// Past the deadline of its address a session sends nothing more; a request answers as a time-out.
TEST_F(KRSNMPWalkBoundsTest, NoRequestIsSentAfterTheDeadline) {
    FakeAgent agent([](unsigned char) {
        Reply reply;
        reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}, Integer(1));
        return reply;
    });
    KRSNMP session;
    ASSERT_EQ(Open(session, agent, 250), KRSNMP_SUCCESS);
    session.mSetDeadline(std::chrono::steady_clock::now());
    const int before = agent.Requests();
    KRSNMPRows rows;
    std::string value;
    EXPECT_EQ(session.GetSNMPTable("1.3.6.1.2.1.43", rows, -1, false), KRSNMP_TIMEOUT);
    EXPECT_EQ(session.GetSNMPValue("1.3.6.1.2.1.1.2.0", value, true, false), KRSNMP_TIMEOUT);
    EXPECT_EQ(agent.Requests(), before);
    session.mSetDeadline({});
    EXPECT_EQ(session.GetSNMPValue("1.3.6.1.2.1.1.2.0", value, true, false), KRSNMP_SUCCESS);
}

}  // namespace
