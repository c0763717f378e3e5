/*
 * Unit tests for the net-snmp helpers: timeout conversion, value formatting for reads and for walk
 * files, OID parsing, prefix checks and ordering, the mapping from library status codes to result
 * codes, and naming the USM failure a report PDU carries. Variable builds each value with
 * snmp_varlist_add_variable and frees it with snmp_free_varbind, so the formatters see the
 * library's own layout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ScanEngine/KRSNMPOid.h"
#include "ScanEngine/KRSNMPStatus.h"
#include "ScanEngine/KRSNMPValueFormat.h"

namespace {

// One variable built by the library's own value setter, freed with it.
struct Variable {
    netsnmp_variable_list* list = nullptr;
    Variable(u_char type, const void* value, size_t length) {
        // Every variable gets the same name; these tests look only at type and value.
        static const oid name[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
        snmp_varlist_add_variable(&list, name, OID_LENGTH(name), type, value, length);
    }
    ~Variable() { snmp_free_varbind(list); }
    // Gives the formatters the list's single entry.
    const netsnmp_variable_list& operator*() const { return *list; }
};

TEST(KRSNMPFormatTest, TimeoutInHundredths) {
    const struct {
        int32_t ms;
        int32_t hundredths;
    } cases[] = {{0, 1}, {5, 1}, {15, 1}, {19, 1}, {20, 2}, {250, 25}, {2000, 200}, {-40, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(KRSNMPTimeoutHundredths(c.ms), c.hundredths) << c.ms;
    }
}

TEST(KRSNMPFormatTest, OctetStringsRawOrPrintable) {
    // Without raw output, bytes outside space through '~' print as '.'. The zero, 0x7F, 0x1F and
    // 0xC3 bytes each become a dot, giving "HP... ~.".
    const unsigned char data[] = {'H', 'P', 0x00, 0x7F, 0x1F, ' ', '~', 0xC3};
    Variable octets(ASN_OCTET_STR, data, sizeof data);
    EXPECT_EQ(KRSNMPFormatValue(*octets, false, KRSNMPTicksForm::CountIfBinary), "HP... ~.");
    // Raw output keeps every byte, including the zero, so it is checked by size and memcmp rather
    // than as a C string.
    const std::string raw = KRSNMPFormatValue(*octets, true, KRSNMPTicksForm::CountIfBinary);
    ASSERT_EQ(raw.size(), sizeof data);
    EXPECT_EQ(std::memcmp(raw.data(), data, sizeof data), 0);
    Variable empty(ASN_OCTET_STR, "", 0);
    EXPECT_EQ(KRSNMPFormatValue(*empty, false, KRSNMPTicksForm::Text), "");
}

TEST(KRSNMPFormatTest, TimeTicksTextAndCount) {
    const struct {
        uint32_t ticks;
        const char* text;
    } cases[] = {
        {0, "0:00:00.00"},
        {8639999, "23:59:59.99"},
        {8640000, "1 day 0:00:00.00"},
        {17280001, "2 days, 0:00:00.01"},
        {89680544, "10 days, 9:06:45.44"},
        {4294967295u, "497 days, 2:27:52.95"},
    };
    for (const auto& c : cases) {
        const u_long ticks = c.ticks;
        Variable v(ASN_TIMETICKS, &ticks, sizeof ticks);
        EXPECT_EQ(KRSNMPFormatValue(*v, false, KRSNMPTicksForm::CountIfBinary), c.text);
        // A walk keeps the clock text even when binary is asked for.
        EXPECT_EQ(KRSNMPFormatValue(*v, true, KRSNMPTicksForm::Text), c.text);
    }
    const u_long ticks = 89680544;
    Variable v(ASN_TIMETICKS, &ticks, sizeof ticks);
    // Only the binary request with CountIfBinary gives the bare tick count.
    EXPECT_EQ(KRSNMPFormatValue(*v, true, KRSNMPTicksForm::CountIfBinary), "89680544");
}

// The walk file's type names and value texts.
TEST(KRSNMPFormatTest, WalkFileForms) {
    const unsigned char hello[] = {0x48, 0x65, 0x6C, 0x6C, 0x6F};
    // A string holding a non-printing byte, such as a line feed, is written whole as upper-case
    // hex after "0x".
    const unsigned char binary[] = {0x41, 0x0A};
    const unsigned char lineEnd[] = {0x0D, 0x0A};
    // One above the largest signed 32-bit value, so a signed reading would turn negative.
    const u_long ticks = 2147483648ul;
    const long integer = -7;
    const oid objectId[] = {1, 3, 6, 1, 4, 1, 11};
    // counter64 holds high then low halves: 1 × 4294967296 + 2 = 4294967298.
    const struct counter64 big = {0x1, 0x2};
    const struct {
        u_char type;
        const void* value;
        size_t length;
        const char* name;
        const char* text;
    } cases[] = {
        {ASN_OCTET_STR, hello, sizeof hello, "OctetString", "Hello"},
        {ASN_OCTET_STR, binary, sizeof binary, "OctetString", "0x410A"},
        {ASN_OCTET_STR, lineEnd, sizeof lineEnd, "OctetString", "0x0D0A"},
        {ASN_OCTET_STR, "", 0, "OctetString", ""},
        // Never negative: TimeTicks are unsigned.
        {ASN_TIMETICKS, &ticks, sizeof ticks, "TimeTicks", "2147483648"},
        {ASN_INTEGER, &integer, sizeof integer, "Integer", "-7"},
        {ASN_OBJECT_ID, objectId, sizeof objectId, "ObjectID", "1.3.6.1.4.1.11"},
        {ASN_COUNTER64, &big, sizeof big, "Counter", "4294967298"},
        {ASN_NULL, nullptr, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Variable v(c.type, c.value, c.length);
        EXPECT_STREQ(KRSNMPWalkTypeName((*v).type), c.name);
        EXPECT_EQ(KRSNMPFormatWalkValue(*v), c.text);
    }
    // These types are not in the cases; Opaque has no walk name.
    EXPECT_STREQ(KRSNMPWalkTypeName(ASN_IPADDRESS), "IpAddress");
    EXPECT_STREQ(KRSNMPWalkTypeName(ASN_COUNTER), "Counter");
    EXPECT_STREQ(KRSNMPWalkTypeName(ASN_GAUGE), "Gauge");
    EXPECT_STREQ(KRSNMPWalkTypeName(ASN_OPAQUE), "");
}

TEST(KRSNMPFormatTest, NumbersAddressesAndOids) {
    const long negative = -5;
    const u_long counter = 4294967295ul;
    const struct counter64 big = {0x1, 0x2};
    const unsigned char address[] = {192, 168, 1, 36};
    const oid objid[] = {1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 1};
    EXPECT_EQ(
        KRSNMPFormatValue(*Variable(ASN_INTEGER, &negative, sizeof negative), true, KRSNMPTicksForm::Text),
        "-5");
    // Counter and Gauge both print the largest unsigned 32-bit value unchanged.
    for (u_char type : {ASN_COUNTER, ASN_GAUGE}) {
        EXPECT_EQ(KRSNMPFormatValue(*Variable(type, &counter, sizeof counter), false, KRSNMPTicksForm::Text),
                  "4294967295");
    }
    EXPECT_EQ(KRSNMPFormatValue(*Variable(ASN_COUNTER64, &big, sizeof big), false, KRSNMPTicksForm::Text),
              "4294967298");
    EXPECT_EQ(
        KRSNMPFormatValue(*Variable(ASN_IPADDRESS, address, sizeof address), false, KRSNMPTicksForm::Text),
        "192.168.1.36");
    EXPECT_EQ(KRSNMPFormatValue(*Variable(ASN_OBJECT_ID, objid, sizeof objid), false, KRSNMPTicksForm::Text),
              "1.3.6.1.4.1.11.2.3.9.1");
    // Only the three exception types count; a NULL value does not.
    for (u_char type : {SNMP_NOSUCHOBJECT, SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW}) {
        EXPECT_TRUE(KRSNMPIsException(*Variable(type, nullptr, 0)));
    }
    EXPECT_FALSE(KRSNMPIsException(*Variable(ASN_NULL, nullptr, 0)));
}

TEST(KRSNMPFormatTest, OidParsingAndOrder) {
    KRSNMPOidValue value;
    EXPECT_TRUE(KRSNMPParseOid("1.3.6.1.2.1.43", value));
    EXPECT_EQ(KRSNMPFormatOid(value.data(), value.size()), "1.3.6.1.2.1.43");
    // A leading dot is accepted and adds no sub-identifier.
    EXPECT_TRUE(KRSNMPParseOid(".1.3.6.1", value));
    EXPECT_EQ(value.size(), 4u);
    EXPECT_TRUE(KRSNMPParseOid("1.3.4294967295", value));
    // Rejected: empty, lone, doubled and trailing dots, letters, spaces and commas, and a
    // sub-identifier one above the 32-bit maximum.
    for (const char* bad : {"", ".", "1..3", "1.3.", "1.3.a", "1.3.4294967296", " 1.3", "1,3"}) {
        EXPECT_FALSE(KRSNMPParseOid(bad, value)) << bad;
    }

    // Whole sub-identifiers: 43 does not lie under 4.
    KRSNMPOidValue ip;
    KRSNMPOidValue printer;
    KRSNMPOidValue row;
    ASSERT_TRUE(KRSNMPParseOid("1.3.6.1.2.1.4", ip));
    ASSERT_TRUE(KRSNMPParseOid("1.3.6.1.2.1.43", printer));
    ASSERT_TRUE(KRSNMPParseOid("1.3.6.1.2.1.43.5.1", row));
    EXPECT_FALSE(KRSNMPOidStartsWith(row.data(), row.size(), ip));
    EXPECT_TRUE(KRSNMPOidStartsWith(row.data(), row.size(), printer));
    EXPECT_FALSE(KRSNMPOidStartsWith(printer.data(), printer.size(), row));
    // Comparison goes sub-identifier by sub-identifier, and a prefix sorts before its extensions:
    // 4 < 43, and 43 < 43.5.1.
    EXPECT_LT(KRSNMPCompareOid(ip.data(), ip.size(), printer.data(), printer.size()), 0);
    EXPECT_LT(KRSNMPCompareOid(printer.data(), printer.size(), row.data(), row.size()), 0);
    EXPECT_GT(KRSNMPCompareOid(row.data(), row.size(), ip.data(), ip.size()), 0);
    EXPECT_EQ(KRSNMPCompareOid(row.data(), row.size(), row.data(), row.size()), 0);
}

// No-such-name gives 4 only for a single read, and 0 for list and walk requests. Authorisation,
// authentication, unknown-user, unknown security name and decryption failures all give 8. Other
// errors give 5, and a timeout gives 1.
TEST(KRSNMPFormatTest, StatusesMapToResults) {
    const struct {
        int status;
        KRSNMPRequestKind kind;
        int result;
    } cases[] = {
        {SNMPERR_SUCCESS, KRSNMPRequestKind::Single, 0},
        {SNMPERR_TIMEOUT, KRSNMPRequestKind::Walk, 1},
        {SNMP_ERR_NOSUCHNAME, KRSNMPRequestKind::Single, 4},
        {SNMP_ERR_NOSUCHNAME, KRSNMPRequestKind::List, 0},
        {SNMP_ERR_NOSUCHNAME, KRSNMPRequestKind::Walk, 0},
        {SNMP_ERR_AUTHORIZATIONERROR, KRSNMPRequestKind::Single, 8},
        {SNMPERR_AUTHENTICATION_FAILURE, KRSNMPRequestKind::Single, 8},
        {SNMPERR_UNKNOWN_USER_NAME, KRSNMPRequestKind::List, 8},
        {SNMPERR_USM_UNKNOWNSECURITYNAME, KRSNMPRequestKind::Single, 8},
        {SNMPERR_USM_DECRYPTIONERROR, KRSNMPRequestKind::Single, 8},
        {SNMP_ERR_GENERR, KRSNMPRequestKind::Single, 5},
        {SNMP_ERR_TOOBIG, KRSNMPRequestKind::Walk, 5},
        {SNMPERR_UNKNOWN_REPORT, KRSNMPRequestKind::Single, 5},
        {SNMPERR_BAD_SESSION, KRSNMPRequestKind::Single, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KRSNMPResultForStatus(c.status, c.kind), c.result) << c.status;
    }
}

TEST(KRSNMPFormatTest, ReportsNameTheirUsmFailure) {
    const struct {
        oid counter;
        int status;
    } cases[] = {{1, SNMPERR_UNSUPPORTED_SEC_LEVEL},  {2, SNMPERR_NOT_IN_TIME_WINDOW},
                 {3, SNMPERR_UNKNOWN_USER_NAME},      {4, SNMPERR_UNKNOWN_ENG_ID},
                 {5, SNMPERR_AUTHENTICATION_FAILURE}, {6, SNMPERR_DECRYPTION_ERR},
                 {7, SNMPERR_UNKNOWN_REPORT}};
    // The sub-identifier before the trailing 0 picks the status; 7 is not one of the known
    // counters and gives SNMPERR_UNKNOWN_REPORT.
    for (const auto& c : cases) {
        // Zero-initialised, with only the variables filled in; they are freed after each case.
        netsnmp_pdu report = {};
        const oid name[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, c.counter, 0};
        const u_long count = 1;
        snmp_varlist_add_variable(&report.variables, name, OID_LENGTH(name), ASN_COUNTER, &count,
                                  sizeof count);
        EXPECT_EQ(KRSNMPReportStatus(report), c.status) << c.counter;
        snmp_free_varbind(report.variables);
    }
    // A report under another subtree is not recognised.
    netsnmp_pdu other = {};
    const oid name[] = {1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0};  // snmpUnknownPDUHandlers
    const u_long count = 1;
    snmp_varlist_add_variable(&other.variables, name, OID_LENGTH(name), ASN_COUNTER, &count, sizeof count);
    EXPECT_EQ(KRSNMPReportStatus(other), SNMPERR_UNKNOWN_REPORT);
    snmp_free_varbind(other.variables);
    // A report with no variables is not recognised either.
    netsnmp_pdu empty = {};
    EXPECT_EQ(KRSNMPReportStatus(empty), SNMPERR_UNKNOWN_REPORT);
}

}  // namespace
