/*
 * Integration tests of KRSNMP reads over SNMPv1 and v2c against the simulated site:
 * identification, single and multiple gets, get-next, table walks with row limits, network
 * information, and the results for a wrong community, a silent address and malformed addresses.
 * Each test opens its sessions through the fixture's Community helper, which writes the
 * initialisation result into an out parameter and returns the session even when that result is a
 * failure. Calls on a session whose initialisation failed answer KRSNMP_NOT_INITIALISED. Expected
 * values come from the site's recorded printers and agents.
 */
#include <chrono>

#include "ScanEngine/tests/integration/KRSNMPSiteTest.h"

namespace {

const char* const kHpSysObjectId = "1.3.6.1.4.1.11.2.3.9.1";
const char* const kPrinterMib = "1.3.6.1.2.1.43";

class KRSNMPReadTest : public KRSNMPSiteTest {};

TEST_F(KRSNMPReadTest, IdentifiesAndReadsOverV1AndV2c) {
    // Versions 1 and 2 select v1 and v2c; SCOPED_TRACE tags any failure with the version that was
    // running.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        int result = -1;
        std::string sysObjectID;
        auto session = Community(Site().Printers.at("hp-lj500"), version, "hp-lj500", result, &sysObjectID);
        ASSERT_EQ(result, KRSNMP_SUCCESS);
        EXPECT_EQ(sysObjectID, kHpSysObjectId);

        std::string value;
        // The third argument true asks for the object itself and false for the next one; the
        // fourth, false here, gives the formatted sysUpTime.
        ASSERT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.3.0", value, true, false), KRSNMP_SUCCESS);
        EXPECT_EQ(value, "10 days, 9:06:45.44");
        ASSERT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.3.0", value, true, true), KRSNMP_SUCCESS);
        // The same sysUpTime raw, in hundredths of a second: 89680544 = 10 days (86400000) + 9 h
        // (3240000) + 6 min (36000) + 45.44 s (4544), which matches the formatted text above.
        EXPECT_EQ(value, "89680544");
        // The suffix after column 3 of the IP address table is the interface address, so this
        // reads that address's net mask.
        ASSERT_EQ(session->GetSNMPValue("1.3.6.1.2.1.4.20.1.3.192.168.1.36", value, true, false),
                  KRSNMP_SUCCESS);
        EXPECT_EQ(value, "255.255.255.0");
        // Get-next: the next object under sysDescr's column.
        ASSERT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.1", value, false, false), KRSNMP_SUCCESS);
        // rfind with start 0 returns 0 only when the value begins with the text, so this is a
        // prefix check.
        EXPECT_EQ(value.rfind("HP ETHERNET MULTI-ENVIRONMENT", 0), 0u);
        // A missing object is reported as KRSNMP_NOT_FOUND, not as a failure of the session.
        EXPECT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.99.0", value, true, false), KRSNMP_NOT_FOUND);
    }
}

TEST_F(KRSNMPReadTest, WrongCommunityAndSilentAddressTimeOutAfterEveryTry) {
    int result = -1;
    auto session = Community(Site().Printers.at("hp-lj500"), 2, "not-a-community", result);
    // The agent does not answer a wrong community, so initialisation ends in a time-out rather
    // than an authorisation result.
    EXPECT_EQ(result, KRSNMP_TIMEOUT);
    std::string value;
    // The returned session exists but stays unusable after the failed initialisation.
    EXPECT_EQ(session->GetSNMPValue("1.3.6.1.2.1.1.1.0", value, true, false), KRSNMP_NOT_INITIALISED);

    for (int version : {2, 3}) {
        KRSNMP silent;
        KRSNMPEngineConfig config;
        config.Version = version;
        config.Timeout = 200;
        // Two retries mean three tries in all, about 600 ms; the 590 ms bound leaves 10 ms of
        // slack for timer granularity.
        config.Retries = 2;
        std::string sysObjectID;
        const auto start = std::chrono::steady_clock::now();
        // Version 3 is included, so the v3 path must also wait out every try before reporting the
        // time-out.
        EXPECT_EQ(silent.InitializeEngine(Site().Blackhole, sysObjectID, &config, nullptr), KRSNMP_TIMEOUT);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Three tries of 200 ms each were waited out.
        EXPECT_GE(waited, std::chrono::milliseconds(590)) << version;
    }
}

TEST_F(KRSNMPReadTest, InvalidAddressIsRejectedBeforeAnyTraffic) {
    // The empty text, an octet above 255, a host name and a trailing space must each be refused
    // with KRSNMP_ADDRESS_INVALID; names are not resolved and the text is not trimmed.
    for (const char* address : {"", "999.1.1.1", "printer.example", "192.168.1.36 "}) {
        int result = -1;
        auto session = Community(address, 2, "public", result);
        EXPECT_EQ(result, KRSNMP_ADDRESS_INVALID) << address;
    }
}

TEST_F(KRSNMPReadTest, V1TableReadUsesGetNextAndMatchesV2cWalk) {
    int result = -1;
    auto v1 = Community(Site().Printers.at("hp-lj500"), 1, "hp-lj500", result);
    ASSERT_EQ(result, KRSNMP_SUCCESS);
    auto v2 = Community(Site().Printers.at("hp-lj500"), 2, "hp-lj500", result);
    ASSERT_EQ(result, KRSNMP_SUCCESS);
    KRSNMPRows rowsV1;
    KRSNMPRows rowsV2;
    // A limit of -1 walks without a row limit; the same subtree is read once over v1 and once over
    // v2c.
    ASSERT_EQ(v1->GetSNMPTable(kPrinterMib, rowsV1, -1, false), KRSNMP_SUCCESS);
    ASSERT_EQ(v2->GetSNMPTable(kPrinterMib, rowsV2, -1, false), KRSNMP_SUCCESS);
    // Every printer-MIB object of the recording, and nothing of the objects after it.
    EXPECT_EQ(rowsV2.size(), 423u);
    // Both walks must give the same rows in the same order, each with an equal OID and value.
    ASSERT_EQ(rowsV1.size(), rowsV2.size());
    for (size_t i = 0; i < rowsV1.size(); ++i) {
        EXPECT_EQ(rowsV1[i].Oid, rowsV2[i].Oid);
        EXPECT_EQ(rowsV1[i].Value, rowsV2[i].Value);
        EXPECT_EQ(rowsV2[i].Oid.rfind("1.3.6.1.2.1.43.", 0), 0u);
    }

    // The v1-only agent: its system group, and noSuchName at the end of its MIB ends the walk cleanly.
    auto agent = Community(Site().SnmpdV1, 1, "public", result);
    ASSERT_EQ(result, KRSNMP_SUCCESS);
    KRSNMPRows system;
    ASSERT_EQ(agent->GetSNMPTable("1.3.6.1.2.1.1", system, -1, false), KRSNMP_SUCCESS);
    ASSERT_GE(system.size(), 5u);
    EXPECT_EQ(system[0].Oid, "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(system[0].Value, "zem simulated SNMPv1 agent");
    KRSNMPRows tail;
    // A subtree after the agent's last object gives success with no rows, not an error.
    EXPECT_EQ(agent->GetSNMPTable("1.3.6.1.6.3.99", tail, -1, false), KRSNMP_SUCCESS);
    EXPECT_TRUE(tail.empty());
}

TEST_F(KRSNMPReadTest, RowLimitsBoundTheWalk) {
    int result = -1;
    auto session = Community(Site().Printers.at("brother-nc7700w"), 2, "public", result);
    ASSERT_EQ(result, KRSNMP_SUCCESS);
    const struct {
        int limit;
        size_t rows;
    } cases[] = {{1, 1}, {9, 9}, {10, 10}, {11, 11}, {0, 0}, {-2, 0}};
    for (const auto& c : cases) {
        // The vector starts with a stale entry yet must end with exactly c.rows entries, so the
        // call replaces its contents rather than appending.
        KRSNMPRows rows = {{"stale", "row"}};
        EXPECT_EQ(session->GetSNMPTable(kPrinterMib, rows, c.limit, false), KRSNMP_SUCCESS) << c.limit;
        EXPECT_EQ(rows.size(), c.rows) << c.limit;
    }

    // Get-next from the last printer-MIB object leaves the subtree: not found.
    KRSNMPRows all;
    ASSERT_EQ(session->GetSNMPTable(kPrinterMib, all, -1, false), KRSNMP_SUCCESS);
    ASSERT_FALSE(all.empty());
    std::string value;
    EXPECT_EQ(session->GetSNMPValue(all.back().Oid, value, false, false), KRSNMP_NOT_FOUND);
}

TEST_F(KRSNMPReadTest, MultiGetMarksMissingRowsOnV1AndV2c) {
    struct Agent {
        std::string address;
        int version;
        std::string community;
    };
    const Agent agents[] = {{Site().SnmpdV1, 1, "public"}, {Site().Snmpd, 2, "zem-ro"}};
    for (const Agent& agent : agents) {
        SCOPED_TRACE(agent.version);
        int result = -1;
        auto session = Community(agent.address, agent.version, agent.community, result);
        ASSERT_EQ(result, KRSNMP_SUCCESS);
        KRSNMPRows rows = {
            {"1.3.6.1.2.1.1.1.0", "a"}, {"1.3.6.1.2.1.1.99.0", "b"}, {"1.3.6.1.2.1.1.2.0", "c"}};
        ASSERT_EQ(session->GetSNMPValues(rows, true, false), KRSNMP_SUCCESS);
        EXPECT_NE(rows[0].Value.find("zem simulated"), std::string::npos);
        // The missing object's row gets the marker "*UNSET*" while the rows around it still
        // receive their values, on v1 and v2c alike.
        EXPECT_EQ(rows[1].Value, "*UNSET*");
        EXPECT_EQ(rows[2].Value, "1.3.6.1.4.1.8072.3.2.10");

        KRSNMPRows missing = {{"1.3.6.1.2.1.1.98.0", "x"}, {"1.3.6.1.2.1.1.99.0", "y"}};
        // A request in which every object is missing still returns success, with every row marked.
        ASSERT_EQ(session->GetSNMPValues(missing, true, false), KRSNMP_SUCCESS);
        EXPECT_EQ(missing[0].Value, "*UNSET*");
        EXPECT_EQ(missing[1].Value, "*UNSET*");

        // Get-next: each row's next object, when it lies under the row's OID.
        KRSNMPRows next = {{"1.3.6.1.2.1.1.1", ""}, {"1.3.6.1.2.1.1.2", ""}};
        // With false, each row's OID is the start of a get-next and its value becomes that of the
        // next object.
        ASSERT_EQ(session->GetSNMPValues(next, false, false), KRSNMP_SUCCESS);
        EXPECT_NE(next[0].Value.find("zem simulated"), std::string::npos);
        EXPECT_EQ(next[1].Value, "1.3.6.1.4.1.8072.3.2.10");
    }
}

TEST_F(KRSNMPReadTest, NetworkInfoFromTheRecordings) {
    const struct {
        const char* printer;
        const char* mac;
    } cases[] = {
        {"brother-nc7700w", "00-1B-A9-63-0C-21"},  // 6-byte ifPhysAddress of the address's interface
        {"hp-lj500", "88-51-FB-E8-48-C7"},         // ifPhysAddress typed as text "88:51:fb:e8:48:c7"
        {"samsung-ml2850", "00-15-99-7D-B1-6A"},   // text "0:15:99:7d:b1:6a" on interface 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        int result = -1;
        auto session = Community(Site().Printers.at(c.printer), 2, "public", result);
        ASSERT_EQ(result, KRSNMP_SUCCESS);
        std::string mac = "old";
        std::string mask = "old";
        EXPECT_EQ(session->GetNetworkInfo(mac, mask), KRSNMP_SUCCESS);
        // The MAC comes back as upper-case hex pairs joined by dashes, with one-digit octets
        // padded: "0:15:99:7d:b1:6a" becomes "00-15-99-7D-B1-6A".
        EXPECT_EQ(mac, c.mac);
        EXPECT_EQ(mask, "255.255.255.0");
    }
}

}  // namespace
