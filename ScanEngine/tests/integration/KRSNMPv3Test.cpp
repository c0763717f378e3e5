/*
 * Integration tests of SNMPv3 sessions against the site's agent: every simulated user's protocol
 * pair, the result of security failures, pass phrases changed within one process, another engine
 * appearing behind a known address, the placeholder pass phrase, contexts, and keeping secrets out
 * of the log. Sessions open through the fixture's User helper, and AgentRelay lets one test switch
 * which agent answers at a single address. A failed initialisation leaves the session answering
 * KRSNMP_NOT_INITIALISED.
 */
#include "ScanEngine/tests/integration/AgentRelay.h"
#include "ScanEngine/tests/integration/KRSNMPSiteTest.h"

namespace {

// The site agent's sysDescr, which both agents report and the relay test relies on.
const char* const kSnmpdDescr = "zem simulated agent";

class KRSNMPv3Test : public KRSNMPSiteTest {};

TEST_F(KRSNMPv3Test, ReadsWithEveryProtocolPair) {
    for (const KRSNMPUser& user : SimulatedV3Users()) {
        SCOPED_TRACE(user.Name);
        int result = -1;
        std::string sysObjectID;
        auto session = User(Site().Snmpd, user, result, "", &sysObjectID);
        // LastStatus is printed with a failure to show the library's last status for this session.
        ASSERT_EQ(result, KRSNMP_SUCCESS) << "last status " << session->LastStatus();
        EXPECT_EQ(sysObjectID, "1.3.6.1.4.1.8072.3.2.10");
        std::string value;
        ASSERT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.1.0", value, true, false), KRSNMP_SUCCESS);
        EXPECT_EQ(value, kSnmpdDescr);
        KRSNMPRows rows;
        // The limit 3 must cut the system group walk to exactly three rows.
        ASSERT_EQ(session->GetSNMPTable("1.3.6.1.2.1.1", rows, 3, false), KRSNMP_SUCCESS);
        EXPECT_EQ(rows.size(), 3u);
    }
}

TEST_F(KRSNMPv3Test, SecurityFailuresGiveTheAuthorisationResult) {
    // Wrong digest, unknown user, level above the user's and access refused must each give
    // KRSNMP_AUTHORIZATION.
    const KRSNMPUser cases[] = {
        {"zem-sha-aes128", 3, 3, 4, "wrong-auth-pass", "priv-sha-aes128-pass"},  // wrong digest
        {"zem-nobody", 2, 3, 1, "whatever-pass", ""},                            // unknown user
        {"zem-md5", 3, 2, 2, "auth-md5-pass", "priv-pass"},                      // level above the user's
        {"zem-noaccess", 2, 3, 1, "noaccess-pass", ""},                          // authorizationError
    };
    for (const KRSNMPUser& user : cases) {
        int result = -1;
        auto session = User(Site().Snmpd, user, result);
        EXPECT_EQ(result, KRSNMP_AUTHORIZATION) << user.Name;
        std::string value;
        // After a security failure the session is left unusable.
        EXPECT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.1.0", value, true, false), KRSNMP_NOT_INITIALISED);
    }
}

TEST_F(KRSNMPv3Test, ChangedKeyTakesEffectInTheSameProcess) {
    KRSNMPUser user = {"zem-md5-aes256", 3, 2, 21, "auth-md5-aes256-pass", "priv-md5-aes256-pass"};
    KRSNMPUser wrong = user;
    wrong.AuthKey = "another-pass-phrase";
    const KRSNMPUser sequence[] = {wrong, user, wrong, user};
    const int expected[] = {KRSNMP_AUTHORIZATION, KRSNMP_SUCCESS, KRSNMP_AUTHORIZATION, KRSNMP_SUCCESS};
    // A fresh session each time, alternating wrong and right pass phrases: the results must follow
    // each session's own key, so a wrong key neither spoils the next good one nor is a good one
    // kept for the next wrong one.
    for (size_t i = 0; i < 4; ++i) {
        int result = -1;
        auto session = User(Site().Snmpd, sequence[i], result);
        EXPECT_EQ(result, expected[i]) << i;
    }
}

TEST_F(KRSNMPv3Test, AnotherEngineBehindTheAddressIsFoundOnTheFirstTry) {
    // Unlike the threads test this fails rather than skips when the second agent is absent.
    ASSERT_FALSE(Site().SnmpdExtra.empty()) << "needs a second snmpd (--snmpd-count 2)";
    const KRSNMPUser users[] = {
        {"zem-sha-aes256", 3, 3, 21, "auth-sha-aes256-pass", "priv-sha-aes256-pass"},
        {"zem-noauth", 1, 1, 1, "", ""},
    };
    for (const KRSNMPUser& user : users) {
        SCOPED_TRACE(user.Name);
        // The second agent was met before at its own address, so the user is known for its engine too.
        int result = -1;
        auto other = User(Site().SnmpdExtra[0], user, result);
        ASSERT_EQ(result, KRSNMP_SUCCESS);
        // The relay first forwards to the site's first agent, and the session opens through the
        // relay's address and port.
        AgentRelay relay(Site().Snmpd);
        auto session = User(relay.Address(), user, result, "", nullptr, relay.Port());
        ASSERT_EQ(result, KRSNMP_SUCCESS);

        // The engine ID known for the address is now stale, for the open session and for the next one.
        relay.SwitchTo(Site().SnmpdExtra[0]);
        std::string value;
        // Although the engine ID known for the address is stale, this get must succeed within the
        // same call.
        EXPECT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.1.0", value, true, false), KRSNMP_SUCCESS)
            << "last status " << session->LastStatus();
        EXPECT_EQ(value, kSnmpdDescr);
        // A second get must succeed as well, so the engine ID learnt on the first call is kept.
        EXPECT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.1.0", value, true, false), KRSNMP_SUCCESS);

        relay.SwitchTo(Site().Snmpd);
        // A new session after switching back must also open without an error.
        auto next = User(relay.Address(), user, result, "", nullptr, relay.Port());
        EXPECT_EQ(result, KRSNMP_SUCCESS) << "last status " << next->LastStatus();
    }
}

TEST_F(KRSNMPv3Test, EmptyKeyUsesThePlaceholderPassPhrase) {
    // The site has a user whose pass phrase is the built-in placeholder.
    int result = -1;
    // Both keys are left empty for this user.
    auto session = User(Site().Snmpd, {"zem-placeholder", 2, 3, 1, "", ""}, result);
    EXPECT_EQ(result, KRSNMP_SUCCESS);
}

TEST_F(KRSNMPv3Test, ContextReachesTheProxiedPrinter) {
    int result = -1;
    std::string sysObjectID;
    auto session = User(Site().Snmpd, {"zem-sha-des", 3, 3, 2, "auth-sha-des-pass", "priv-sha-des-pass"},
                        result, "hp-lj500", &sysObjectID);
    ASSERT_EQ(result, KRSNMP_SUCCESS);
    // The context reaches the proxied printer, so the sysObjectID read is that printer's, not the
    // agent's.
    EXPECT_EQ(sysObjectID, "1.3.6.1.4.1.11.2.3.9.1");
    KRSNMPRows rows;
    EXPECT_EQ(session->GetSNMPTable("1.3.6.1.2.1.43.5", rows, 5, false), KRSNMP_SUCCESS);
    EXPECT_EQ(rows.size(), 5u);
}

TEST_F(KRSNMPv3Test, SecretsNeverReachTheLog) {
    int result = -1;
    auto v2 = Community(Site().Printers.at("hp-lj500"), 2, "hp-lj500", result);
    ASSERT_EQ(result, KRSNMP_SUCCESS);
    auto wrong = Community(Site().Printers.at("hp-lj500"), 2, "secret-community", result);
    KRSNMPUser user = {"zem-sha-aes192", 3, 3, 20, "auth-sha-aes192-pass", "priv-sha-aes192-pass"};
    auto v3 = User(Site().Snmpd, user, result, "hp-lj500");
    ASSERT_EQ(result, KRSNMP_SUCCESS);
    KRSNMPRows rows = {{"1.3.6.1.2.1.1.1.0", ""}};
    // The result is not checked: the call is only there to add the log lines of a v3 request.
    v3->GetSNMPValues(rows, true, false);
    // mLog gathers the lines of all three sessions, the one with the wrong community among them.
    ASSERT_FALSE(mLog.Lines.empty());
    for (const std::string& line : mLog.Lines) {
        for (const char* secret :
             {"hp-lj500'", "secret-community", "auth-sha-aes192-pass", "priv-sha-aes192-pass"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

}  // namespace
