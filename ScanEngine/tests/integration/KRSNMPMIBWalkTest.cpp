// The device walk tool's walk against agents that misbehave; walks of the recorded printers are checked
// through the walk file (ZEM/Administrator/tests/CDeviceWalkerTest.cpp).
#include <mutex>

#include "ScanEngine/tests/integration/FakeAgent.h"
#include "ScanEngine/tests/integration/KRSNMPSiteTest.h"

namespace {

using namespace fakeagent;

// Callback state for MIBWalk. It records each OID string and returns true, which stops the walk,
// once StopAfter values have arrived; with StopAfter at 15, it stops on the fifteenth value.
struct Collected {
    std::vector<std::string> Oids;
    size_t StopAfter = 0;  // 0: never stop
    static bool Take(const char* oid, const char*, int, const char*, void* context) {
        auto* self = static_cast<Collected*>(context);
        self->Oids.push_back(oid);
        return self->StopAfter != 0 && self->Oids.size() >= self->StopAfter;
    }
};

class KRSNMPMIBWalkTest : public KRSNMPSiteTest {
  protected:
    // One try with a 500 time-out, so walks against misbehaving agents end quickly. The version is
    // 2 unless a test asks for 1.
    static int Open(KRSNMP& session, const FakeAgent& agent, int version = 2) {
        KRSNMPEngineConfig config;
        config.Port = agent.Port();
        config.Timeout = 500;
        config.Retries = 0;
        config.Version = version;
        std::string sysObjectID;
        return session.InitializeEngine("127.0.0.1", sysObjectID, &config, nullptr);
    }
};

const Oid kLow = {1, 3, 6, 1, 2, 1, 43, 5, 1};
const Oid kHigh = {1, 3, 6, 1, 2, 1, 43, 5, 2};

// Every walk request gets the same fixed answer: each of these would walk for ever without the order check.
TEST_F(KRSNMPMIBWalkTest, AnOidThatDoesNotIncreaseEndsTheWalkWithSeven) {
    // values is how many OIDs reach the callback before the walk ends: the single valid OID of the
    // first reply, or none when the answer lies before the start OID.
    const struct {
        const char* what;
        std::vector<Oid> answer;
        const char* start;
        size_t values;
    } cases[] = {
        {"the seed again", {kLow}, nullptr, 1},
        {"an OID that goes back within a reply", {kHigh, kLow}, nullptr, 1},
        {"the same OID twice in a reply", {kLow, kLow}, nullptr, 1},
        {"an OID before the start OID", {kLow}, "1.3.6.1.2.1.43.6", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs against a session opened with version 1 and again with version 2.
        for (int version : {1, 2}) {
            SCOPED_TRACE(version);
            FakeAgent agent([&](unsigned char) {
                Reply reply;
                for (const Oid& name : c.answer) {
                    reply.variables.emplace_back(name, Integer(1));
                }
                return reply;
            });
            KRSNMP session;
            ASSERT_EQ(Open(session, agent, version), KRSNMP_SUCCESS);
            Collected values;
            // KRSNMP_SAME_SEED is the result for any OID that does not move forward, not only for
            // a repeated seed.
            EXPECT_EQ(session.MIBWalk(c.start, false, &Collected::Take, &values), KRSNMP_SAME_SEED);
            EXPECT_EQ(values.Oids.size(), c.values);
        }
    }
}

TEST_F(KRSNMPMIBWalkTest, RepliesWithoutValuesAreBounded) {
    FakeAgent agent([](unsigned char type) {
        Reply reply;
        // Every request except get-bulk is answered, so Open succeeds; every get-bulk gets an
        // empty binding list.
        if (type != kGetBulk) {
            reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}, Integer(1));
        }
        return reply;
    });
    KRSNMP session;
    ASSERT_EQ(Open(session, agent), KRSNMP_SUCCESS);
    // Counting starts here so that the requests made while opening are left out. The walk
    // tolerates kMaxEmptyReplies empty replies and ends on the next one.
    const int before = agent.Requests();
    Collected values;
    EXPECT_EQ(session.MIBWalk(nullptr, false, &Collected::Take, &values), KRSNMP_FAILURE);
    EXPECT_TRUE(values.Oids.empty());
    EXPECT_EQ(agent.Requests() - before, KRSNMP::kMaxEmptyReplies + 1);
}

// An endless agent: the walk asks for ten values at a time from the last one it got, and the callback's
// stop ends it at that value, with no further request.
TEST_F(KRSNMPMIBWalkTest, BulkRequestsOfTenAndTheCallbackStopsAtTheNextValue) {
    std::mutex lock;
    std::vector<Oid> requests;  // the OID each walk request started from; filled on the agent's thread
    FakeAgent agent([&](unsigned char type, const std::vector<Oid>& asked) {
        Reply reply;
        if (type != kGetBulk) {
            reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}, Integer(1));
            return reply;
        }
        // Each reply holds ten OIDs under the one the request started from, each one arc deeper
        // than the one before.
        Oid next = asked.empty() ? Oid{1, 3, 6, 1} : asked[0];
        for (int i = 0; i < 10; ++i) {
            next.push_back(1);
            reply.variables.emplace_back(next, Integer(1));
        }
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(asked.empty() ? Oid{} : asked[0]);
        return reply;
    });
    KRSNMP session;
    ASSERT_EQ(Open(session, agent), KRSNMP_SUCCESS);
    const int before = agent.Requests();
    Collected values;
    // Fifteen values take the first reply's ten and five from the second, so exactly two requests
    // go out and no third is sent.
    values.StopAfter = 15;
    EXPECT_EQ(session.MIBWalk("1.3.6.1.4", true, &Collected::Take, &values), KRSNMP_SUCCESS);
    EXPECT_EQ(values.Oids.size(), 15u);
    EXPECT_EQ(values.Oids.front(), "1.3.6.1.4.1");
    EXPECT_EQ(agent.Requests() - before, 2);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(requests.size(), 2u);
    // The second request starts from the tenth value of the first reply: 1.3.6.1.4 followed by ten
    // arcs of 1.
    EXPECT_EQ(requests[1], (Oid{1, 3, 6, 1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(KRSNMPMIBWalkTest, NeedsASessionAndACallback) {
    KRSNMP closed;
    Collected values;
    // A session that was never opened refuses to walk.
    EXPECT_EQ(closed.MIBWalk(nullptr, false, &Collected::Take, &values), KRSNMP_NOT_INITIALISED);
    FakeAgent agent([](unsigned char) {
        Reply reply;
        reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}, Integer(1));
        return reply;
    });
    KRSNMP session;
    ASSERT_EQ(Open(session, agent), KRSNMP_SUCCESS);
    // A null callback fails even on an open session.
    EXPECT_EQ(session.MIBWalk(nullptr, false, nullptr, &values), KRSNMP_FAILURE);
}

}  // namespace
