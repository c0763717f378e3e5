/*
 * Tests the identification step that mintProbeDevice runs when ScanSteps is 2, against a fake SNMP
 * network that records every attempt. The tests cover how the community and SNMPv3 context lists
 * are split, the order in which they are tried, when an SNMPv2c retry follows SNMPv1, and which
 * result codes and discovery fields come back. The fixture builds one engine on the fake factory
 * and gives it a distinctive discovery timeout and retry count. Tried() then reads the recorded
 * attempts back for one SNMP version.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/tests/FakeKRSNMP.h"

namespace {

const char* const kAddress = "10.0.0.5";

class IdentifyTest : public ::testing::Test {
  protected:
    // The engine gets empty paths, no progress or log callbacks and port 161. The timeout and
    // retry values are unusual so the tests can tell which attempts carry them.
    IdentifyTest() : engine("", "", nullptr, nullptr, nullptr, 161, net.Factory()) {
        config.Timeouts.SNMPDiscoveryTimeout = 321;
        config.Timeouts.SNMPRetries = 4;
    }

    // Indexing the map creates a default agent on first use, so a test can edit it before the
    // probe.
    FakeAgent& Agent() { return net.agents[kAddress]; }
    // Lists, in order, the names tried at one SNMP version: the context for SNMPv3 attempts and
    // the community for the others.
    std::vector<std::string> Tried(int version) const {
        std::vector<std::string> out;
        for (const FakeAttempt& a : net.attempts) {
            if (a.version == version) {
                out.push_back(version == 3 ? a.context : a.community);
            }
        }
        return out;
    }
    // The probe with identification as its only step.
    int Identify() {
        config.ScanSteps = 2;
        // Returns 0 on success, 2 when no SNMP answer came and 7 on an SNMPv3 authorization
        // failure, as the tests below expect.
        return engine.mintProbeDevice(kAddress, config, discovery);
    }

    // Declared before engine because members are built in declaration order and engine's
    // constructor calls net.Factory().
    FakeNetwork net;
    CKRLuaScanEngine engine;
    CKRLuaScanConfig config;
    CKRLuaScanDiscoveryInfo discovery;
};

using Names = std::vector<std::string>;

}  // namespace

// An empty list falls back to public. Empty items between commas are dropped, but an item made
// only of blanks trims to the empty community and is still tried.
TEST_F(IdentifyTest, CommunityListIsSplitAndTrimmed) {
    struct Case {
        const char* list;
        Names tried;
    };
    const Case cases[] = {
        {"", {"public"}},
        {" public , private ", {"public", "private"}},
        {"a,,b", {"a", "b"}},
        {",a", {"a"}},
        {"a, ,b", {"a", "", "b"}},  // blanks only: tried as the empty community
        {",,", {}},                 // only commas: no attempt, and no "public" either
    };
    config.SNMPVersions = 3;  // no SNMPv3 after the communities
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // Attempts pile up across cases, so each case starts from an empty record.
        net.attempts.clear();
        config.Community = c.list;
        // Nothing registers an agent at the address in this test, so every attempt fails and the
        // probe reports 2.
        EXPECT_EQ(Identify(), 2);
        EXPECT_EQ(Tried(1), c.tried);
        EXPECT_EQ(engine.GetErrorText(), "This device does not support SNMP.");
        EXPECT_EQ(discovery.SNMPVersion, 0);  // written only on success
    }
}

// The walk stops at the first community that answers, so other is never tried. Every attempt uses
// the fixture's timeout and retries on the first session.
TEST_F(IdentifyTest, FirstAnsweringCommunityEndsTheWalk) {
    Agent().v1Communities = {"private"};
    config.Community = "public, private ,other";
    ASSERT_EQ(Identify(), 0);
    EXPECT_EQ(Tried(1), (Names{"public", "private"}));
    for (const FakeAttempt& a : net.attempts) {
        EXPECT_EQ(a.timeout, 321);
        EXPECT_EQ(a.retries, 4);
        EXPECT_EQ(a.session, 1);
    }
    EXPECT_EQ(discovery.SNMPVersion, 1);
    EXPECT_EQ(discovery.Community, "private");
    EXPECT_EQ(discovery.SysObjectID, Agent().sysObjectID);
}

// With only the SNMPv2c bit set, the walk itself runs on SNMPv2c. The identity therefore comes
// from the agent's SNMPv2c answer, and no second attempt follows whatever the sysObjectID is.
TEST_F(IdentifyTest, VersionsTwoUsesSNMPv2cAndNeverUpgrades) {
    Agent().sysObjectID = "1.3.6.1.4.1.367.1.1";
    config.SNMPVersions = 2;
    ASSERT_EQ(Identify(), 0);
    EXPECT_EQ(Tried(2), (Names{"public"}));
    EXPECT_EQ(net.attempts.size(), 1u);
    EXPECT_EQ(discovery.SNMPVersion, 2);
    EXPECT_EQ(discovery.SysObjectID, Agent().v2cSysObjectID);
}

// An SNMPv2c retry follows a successful SNMPv1 walk when the sysObjectID contains one of the
// matching strings, or when AlwaysTrySNMPv2c is set, and only if bit 2 is in the versions. Only a
// successful retry moves the stored version to 2.
TEST_F(IdentifyTest, SNMPv2cUpgrade) {
    struct Case {
        const char* sysObjectID;
        int versions;
        bool always;
        bool answersV2c;
        bool attempted;
        int version;
    };
    const Case cases[] = {
        {"1.3.6.1.4.1.367.1.1", 7, false, true, true, 2},
        {"1.3.6.1.4.1.253.8", 6, false, true, true, 2},
        {"1.3.6.1.4.1.1129.2", 3, false, true, true, 2},
        {"1.3.6.1.4.1.3670.1", 7, false, true, true, 2},  // a plain substring test
        {"1.3.6.1.4.1.11.2", 7, false, true, false, 1},
        {"1.3.6.1.4.1.11.2", 7, true, true, true, 2},
        {"1.3.6.1.4.1.367.1.1", 7, false, false, true, 1},
        {"1.3.6.1.4.1.367.1.1", 5, true, true, false, 1},  // SNMPv2c not enabled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sysObjectID) + " versions " + std::to_string(c.versions));
        net.attempts.clear();
        Agent().sysObjectID = c.sysObjectID;
        Agent().v1Communities = {"ro"};
        Agent().v2cCommunities = c.answersV2c ? std::set<std::string>{"ro"} : std::set<std::string>{};
        config.SNMPVersions = c.versions;
        config.AlwaysTrySNMPv2c = c.always;
        // x fails first, so the upgrade must reuse the answering community ro rather than the
        // first entry.
        config.Community = "x,ro";
        // Remembered so the test can check that the engine takes over the upgrade's session only
        // when the upgrade succeeds.
        IKRSNMP* before = engine.Session();

        ASSERT_EQ(Identify(), 0);
        EXPECT_EQ(discovery.SNMPVersion, c.version);
        EXPECT_EQ(discovery.Community, "ro");
        EXPECT_EQ(discovery.SysObjectID, c.sysObjectID);  // the SNMPv1 identity stays
        EXPECT_EQ(!Tried(2).empty(), c.attempted);
        if (c.attempted) {
            const FakeAttempt& upgrade = net.attempts.back();
            EXPECT_EQ(upgrade.community, "ro");
            // The upgrade gets a single retry instead of the configured 4, but keeps the discovery
            // timeout.
            EXPECT_EQ(upgrade.retries, 1);
            EXPECT_EQ(upgrade.timeout, 321);
            EXPECT_NE(upgrade.session, net.attempts.front().session);  // on a session of its own
        }
        EXPECT_EQ(engine.Session() != before, c.version == 2);
    }
}

// Contexts are split and trimmed like communities, but empty items are kept. The empty context is
// always appended, even when one is already listed.
TEST_F(IdentifyTest, SNMPv3ContextsEndWithTheEmptyContext) {
    struct Case {
        const char* contexts;
        Names tried;
    };
    const Case cases[] = {
        {"", {""}},
        {" ctxA , ctxB", {"ctxA", "ctxB", ""}},
        {"ctxA,", {"ctxA", "", ""}},
        {"a,,b", {"a", "", "b", ""}},
    };
    // Bit 4 alone means only SNMPv3 is tried. No context answers, so each case ends in 2.
    config.SNMPVersions = 4;
    config.Community = "public";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contexts);
        net.attempts.clear();
        config.Security.ContextName = c.contexts;
        EXPECT_EQ(Identify(), 2);
        EXPECT_EQ(Tried(3), c.tried);
        EXPECT_EQ(net.attempts.size(), c.tried.size());  // the community list is never used
    }
}

// With bits 1 and 4 set, the SNMPv1 walk fails on public and each context is then tried in turn
// until ctxB answers. The user's credentials travel in the attempt's security block, the community
// stays empty, and the answering context is stored in the discovery's Community field.
TEST_F(IdentifyTest, SNMPv3AttemptCarriesTheUser) {
    Agent().v1Communities.clear();
    Agent().v2cCommunities.clear();
    Agent().v3Contexts = {{"ctxA", KRSNMP_AUTHORIZATION}, {"ctxB", KRSNMP_SUCCESS}};
    config.SNMPVersions = 5;
    config.Security.UserName = "zem-sha";
    config.Security.AuthKey = "auth-pass";
    config.Security.PrivacyKey = "priv-pass";
    config.Security.ContextName = "ctxA,ctxB";
    config.Security.SecurityLevel = 3;
    config.Security.AuthProtocol = 3;
    config.Security.PrivacyProtocol = 21;

    ASSERT_EQ(Identify(), 0);
    EXPECT_EQ(Tried(1), (Names{"public"}));
    EXPECT_EQ(Tried(3), (Names{"ctxA", "ctxB"}));
    const FakeAttempt& last = net.attempts.back();
    EXPECT_EQ(last.community, "");
    EXPECT_EQ(last.timeout, 321);
    EXPECT_EQ(last.retries, 4);
    EXPECT_EQ(last.security.UserName, "zem-sha");
    EXPECT_EQ(last.security.AuthKey, "auth-pass");
    EXPECT_EQ(last.security.PrivacyKey, "priv-pass");
    EXPECT_EQ(last.security.SecurityLevel, 3);
    EXPECT_EQ(last.security.AuthProtocol, 3);
    EXPECT_EQ(last.security.PrivacyProtocol, 21);
    EXPECT_EQ(discovery.SNMPVersion, 3);
    EXPECT_EQ(discovery.Community, "ctxB");
    EXPECT_EQ(discovery.SysObjectID, Agent().sysObjectID);
    EXPECT_EQ(engine.GetErrorText(), "");
}

// Failing contexts are walked past. The result is 7 only when the final attempt, on the empty
// context, reports an authorization error; every other failure gives 2.
TEST_F(IdentifyTest, OnlyTheLastSNMPv3AttemptDecidesTheFailure) {
    struct Case {
        std::map<std::string, int> contexts;
        int result;
    };
    const Case cases[] = {
        {{{"ctxA", KRSNMP_AUTHORIZATION}, {"", KRSNMP_AUTHORIZATION}}, 7},
        {{{"ctxA", KRSNMP_AUTHORIZATION}}, 2},  // the empty context then times out
        {{{"ctxA", KRSNMP_TIMEOUT}, {"", KRSNMP_AUTHORIZATION}}, 7},
        {{{"", KRSNMP_FAILURE}}, 2},
    };
    config.SNMPVersions = 4;
    config.Security.ContextName = "ctxA";
    for (const Case& c : cases) {
        // Replacing the whole map for each case also drops the contexts from the previous case.
        Agent().v3Contexts = c.contexts;
        EXPECT_EQ(Identify(), c.result);
    }
}

// Versions 0 to 3 lack bit 4, so no SNMPv3 attempt is made. With no community answering, the
// result is 2.
TEST_F(IdentifyTest, WithoutTheSNMPv3BitNoContextIsTried) {
    Agent().v1Communities.clear();
    Agent().v2cCommunities.clear();
    for (int versions : {0, 1, 2, 3}) {
        config.SNMPVersions = versions;
        net.attempts.clear();
        EXPECT_EQ(Identify(), 2);
        EXPECT_TRUE(Tried(3).empty()) << versions;
    }
}
