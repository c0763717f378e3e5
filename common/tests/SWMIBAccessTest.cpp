/*
 * Tests SWMIBAccess in four areas: ARP lookups against a fixture file, subnet range arithmetic,
 * name resolution, and the live interface address table. ARP lookups read the table path given to
 * the constructor. GetSubnetRange is called statically on hand-built entries. ResolveAddress and
 * GetAddressTable use a default-constructed instance and the test machine's own resolver and
 * interfaces. Addresses are passed in network byte order, so the Ip and Dotted helpers convert
 * through inet_pton and inet_ntop.
 */
#include "common/SWMIBAccess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Yields the address in network byte order as stored in in_addr; a malformed string records a test
// failure and yields 0.
uint32_t Ip(const char* dotted) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
    return address.s_addr;
}

std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{address};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

// The build must define ZEM_SOURCE_DIR so the fixture path does not depend on the working
// directory.
const std::string kArpFixture = std::string(ZEM_SOURCE_DIR) + "/common/tests/fixtures/proc-net-arp.txt";

}  // namespace

TEST(SWMIBAccessArp, TakesOnlyCompleteNonZeroEthernetEntries) {
    struct Case {
        const char* address;
        bool found;
        std::array<uint8_t, 6> mac;
    };
    const Case cases[] = {
        {"192.168.1.36", true, {0x00, 0x1B, 0xA9, 0x12, 0x34, 0x56}},
        {"192.168.1.40", false, {}},                                   // incomplete (flags 0x0)
        {"192.168.1.41", true, {0x00, 0x1B, 0xA9, 0x00, 0x00, 0x41}},  // complete among other flags
        {"192.168.1.42", false, {}},                                   // complete but all zero
        {"192.168.1.43", false, {}},                                   // not Ethernet
        {"192.168.1.44", false, {}},                                   // five bytes
        {"192.168.1.45",
         true,
         {0x00, 0x1B, 0xA9, 0x00, 0x00, 0x46}},  // stale row skipped, complete one taken
        {"192.168.1.99", false, {}},             // not in the table
    };
    SWMIBAccess mib(kArpFixture);
    for (const auto& c : cases) {
        // The sentinel fill shows that a failed lookup leaves the caller's buffer unwritten rather
        // than zeroed.
        const std::array<uint8_t, 6> untouched = {1, 2, 3, 4, 5, 6};
        std::array<uint8_t, 6> mac = untouched;
        EXPECT_EQ(mib.GetMACFromARP(Ip(c.address), mac), c.found) << c.address;
        EXPECT_EQ(mac, c.found ? c.mac : untouched) << c.address;
    }
}

// An unreadable table path makes lookups report not found instead of aborting the test.
TEST(SWMIBAccessArp, MissingTableFindsNothing) {
    SWMIBAccess mib("/nonexistent/arp");
    std::array<uint8_t, 6> mac{};
    EXPECT_FALSE(mib.GetMACFromARP(Ip("192.168.1.36"), mac));
}

TEST(SWMIBAccessSubnet, RangesByMask) {
    struct Case {
        const char* address;
        const char* mask;
        bool ok;
        const char* first;
        const char* last;
        int addressClass;
    };
    const Case cases[] = {
        {"192.168.1.37", "255.255.255.0", true, "192.168.1.1", "192.168.1.254", 3},
        {"10.0.5.7", "255.255.0.0", true, "10.0.0.1", "10.0.255.254", 1},
        {"10.200.3.4", "255.0.0.0", true, "10.0.0.1", "10.255.255.254", 1},
        {"10.0.6.9", "255.255.252.0", true, "10.0.4.1", "10.0.7.254", 1},
        {"10.1.2.3", "255.255.240.0", true, "10.1.0.1", "10.1.15.254", 1},
        {"172.16.4.2", "255.255.0.0", true, "172.16.0.1", "172.16.255.254", 2},
        {"192.168.7.4", "255.255.255.252", true, "192.168.7.5", "192.168.7.6", 3},
        // No two hosts to scan, or a whole-space or malformed mask: no range at all.
        {"172.16.4.2", "255.255.255.255", false, "", "", 0},
        {"192.168.7.4", "255.255.255.254", false, "", "", 0},
        {"10.1.2.3", "0.0.0.0", false, "", "", 0},
        {"10.1.2.3", "255.0.255.0", false, "", "", 0},
        {"0.0.0.0", "255.255.255.0", false, "", "", 0},
    };
    for (const auto& c : cases) {
        SWMIBInterfaceEntry entry;
        entry.Address = Ip(c.address);
        entry.SubnetMask = Ip(c.mask);
        // Seeding with 7 lets the failing cases check that first and last are left unwritten.
        uint32_t first = 7, last = 7, mask = 7;
        int addressClass = 7;
        // ASSERT returns from the whole test on a mismatch, so the cases after a wrong result are
        // not checked.
        ASSERT_EQ(SWMIBAccess::GetSubnetRange(entry, first, last, addressClass, mask), c.ok)
            << c.address << "/" << c.mask;
        if (c.ok) {
            EXPECT_EQ(Dotted(first), c.first) << c.address << "/" << c.mask;
            EXPECT_EQ(Dotted(last), c.last) << c.address << "/" << c.mask;
            EXPECT_EQ(mask, entry.SubnetMask);
            EXPECT_EQ(addressClass, c.addressClass) << c.address;
        } else {
            EXPECT_EQ(first, 7u);
            EXPECT_EQ(last, 7u);
        }
    }
}

TEST(SWMIBAccessResolve, DottedNamesAndRejects) {
    SWMIBAccess mib;
    uint32_t address = 0;
    ASSERT_TRUE(mib.ResolveAddress("10.0.0.5", address));
    EXPECT_EQ(Dotted(address), "10.0.0.5");
    EXPECT_EQ(SwapIPByteOrder(address), 0x0A000005u);  // host order: first octet most significant

    // A valid address that happens to have all bits set is still an address, not a failure.
    ASSERT_TRUE(mib.ResolveAddress("255.255.255.255", address));
    EXPECT_EQ(address, 0xFFFFFFFFu);

    ASSERT_TRUE(mib.ResolveAddress("localhost", address));  // from the hosts file
    EXPECT_EQ(Dotted(address), "127.0.0.1");

    // The rejects are an empty string, an octet above 255, too few octets and too many octets.
    // Presetting 42 checks that a failure leaves the output unchanged.
    for (const char* bad : {"", "999.1.1.1", "10.0.0", "1.2.3.4.5"}) {
        address = 42;
        EXPECT_FALSE(mib.ResolveAddress(bad, address)) << "'" << bad << "'";
        EXPECT_EQ(address, 42u) << "'" << bad << "'";
    }
}

TEST(SWMIBAccessAddressTable, ListsLoopbackWithItsAddress) {
    SWMIBAccess mib;
    std::vector<SWMIBInterfaceEntry> entries;
    ASSERT_TRUE(mib.GetAddressTable(entries));
    const auto loopback = std::find_if(entries.begin(), entries.end(), [](const SWMIBInterfaceEntry& e) {
        return e.InterfaceType == SWMIBAccess::SoftwareLoopbackType;
    });
    ASSERT_NE(loopback, entries.end());
    EXPECT_EQ(Dotted(loopback->Address), "127.0.0.1");
    EXPECT_EQ(Dotted(loopback->SubnetMask), "255.0.0.0");
    // Entries must come back in ascending InterfaceIndex order.
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.InterfaceIndex < b.InterfaceIndex;
    }));
}
