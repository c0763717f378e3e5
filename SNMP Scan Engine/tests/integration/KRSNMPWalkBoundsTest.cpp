/*
 * Checks that a table walk always ends when an agent misbehaves. A fake agent answers every
 * request with the same fixed variables, and each case expects a given result and row count from
 * GetSNMPTable. The walk may send at most kMaxEmptyReplies + 1 requests after identification.
 */
#include "SNMP Scan Engine/tests/integration/FakeAgent.h"
#include "SNMP Scan Engine/tests/integration/KRSNMPSiteTest.h"

namespace {

using namespace fakeagent;

class KRSNMPWalkBoundsTest : public KRSNMPSiteTest {};

TEST_F(KRSNMPWalkBoundsTest, BrokenAgentsCannotKeepAWalkGoing) {
    const Oid first = {1, 3, 6, 1, 2, 1, 43, 5, 1};
    const Oid second = {1, 3, 6, 1, 2, 1, 43, 5, 2};
    // Each case gives the agent's answer, whether GetBulk requests get no variables, and the
    // expected result and row count.
    const struct {
        const char* what;
        std::vector<Oid> answer;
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
        // Every request gets the same fixed variables: what a broken agent does to a walk.
        FakeAgent agent([&](unsigned char type) {
            Reply reply;
            // Only bulk requests are emptied, so identification still receives its variable and
            // succeeds.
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
        // With no retries, each unanswered request costs a single timeout.
        config.Retries = 0;
        std::string sysObjectID;
        // Without a sysObjectID the agent is identified by the value of its first object.
        ASSERT_EQ(session.InitializeEngine("127.0.0.1", sysObjectID, &config, nullptr), KRSNMP_SUCCESS);
        EXPECT_EQ(sysObjectID, "1");
        // The requests made during identification are taken off, so the bound below counts only
        // the walk.
        const int identityRequests = agent.Requests();
        KRSNMPRows rows;
        EXPECT_EQ(session.GetSNMPTable("1.3.6.1.2.1.43", rows, -1, false), c.result);
        EXPECT_EQ(rows.size(), c.rows);
        EXPECT_LE(agent.Requests() - identityRequests, KRSNMP::kMaxEmptyReplies + 1);
    }
}

}  // namespace
