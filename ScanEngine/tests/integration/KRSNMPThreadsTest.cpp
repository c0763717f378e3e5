/*
 * Stress test in which 25 threads each open eight SNMPv3 sessions in turn, alternating between two
 * agents, and check that every reply comes from the agent of that session. The threads share only
 * read-only arrays and two atomic counters, and each round builds a fresh session, config and
 * security set. The main thread joins every thread before reading the counters. The test is
 * skipped unless the site offers a second agent.
 */
#include <atomic>
#include <thread>

#include "ScanEngine/tests/integration/KRSNMPSiteTest.h"

namespace {

class KRSNMPThreadsTest : public KRSNMPSiteTest {};

// Places a fixed five-byte prefix before the text to form the engine ID an agent is expected to
// report; passing the length explicitly keeps the embedded zero byte.
std::string EngineId(const std::string& text) {
    return std::string("\x80\x00\x1f\x88\x04", 5) + text;
}

// 25 scan threads, each with its own session, read over SNMPv3 from two agents with different engine IDs
// at once; every value must come from the agent its session talks to.
TEST_F(KRSNMPThreadsTest, TwentyFiveThreadsReadFromTwoV3Agents) {
    if (Site().SnmpdExtra.empty()) {
        GTEST_SKIP() << "needs a second SNMPv3 agent (--snmpd-count 2)";
    }
    const std::string agents[] = {Site().Snmpd, Site().SnmpdExtra[0]};
    const std::string engines[] = {EngineId("zemsimd"), EngineId("zemsimd2")};
    const KRSNMPUser users[] = {{"zem-sha-aes256", 3, 3, 21, "auth-sha-aes256-pass", "priv-sha-aes256-pass"},
                                {"zem-md5-des", 3, 2, 2, "auth-md5-des-pass", "priv-md5-des-pass"},
                                {"zem-short-sha", 3, 3, 21, "short", "tiny"}};
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 25; ++t) {
        threads.emplace_back([&, t] {
            // Threads split the agents by t % 2 and the users by t % 3; thread 5, for example,
            // uses agent 1 and users[2].
            const int agent = t % 2;
            const KRSNMPUser& user = users[t % 3];
            for (int round = 0; round < 8; ++round) {
                KRSNMP session;
                KRSNMPEngineConfig config;
                config.Version = 3;
                config.Timeout = 2000;
                config.Retries = 2;
                KRSNMPSecurity security;
                security.UserName = user.Name;
                security.AuthKey = user.AuthKey;
                security.PrivacyKey = user.PrivacyKey;
                security.SecurityLevel = user.Level;
                security.AuthProtocol = user.Auth;
                security.PrivacyProtocol = user.Privacy;
                std::string sysObjectID;
                if (session.InitializeEngine(agents[agent], sysObjectID, &config, &security) !=
                    KRSNMP_SUCCESS) {
                    ++bad;
                    continue;
                }
                std::string engine;
                KRSNMPRows rows;
                // The raw read of snmpEngineID must equal byte for byte the ID of the agent this
                // session was opened on; the system group walk then checks the agent's
                // description.
                const bool ok =
                    session.GetSNMPValue("1.3.6.1.6.3.10.2.1.1.0", engine, true, true) == KRSNMP_SUCCESS &&
                    engine == engines[agent] && session.GetSNMPTable("1.3.6.1.2.1.1", rows, -1, false) == 0 &&
                    rows.size() >= 5 && rows[0].Value == "zem simulated agent";
                // Each round adds exactly one count; a failed initialisation counts as bad as
                // well.
                ++(ok ? good : bad);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // 25 threads times 8 rounds makes 200 good rounds.
    EXPECT_EQ(good.load(), 25 * 8);
}

}  // namespace
