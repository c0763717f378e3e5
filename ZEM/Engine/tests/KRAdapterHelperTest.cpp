/*
 * Tests KRAdapterHelper in three parts. GetAdapterRange turns an IPv4 address and mask into the
 * first and last host, the mask and a class number. SwapBytes reverses byte order. mblnQualifies
 * decides from interface flags, hardware type and operational state whether an adapter qualifies.
 * Addresses go in and come out in network byte order, as inet_pton and inet_ntop use them.
 */
#include "ZEM/Engine/config/KRAdapterHelper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <string>

namespace {

using Korvane::KRAdapterHelper;
using Korvane::KRAdapterRecord;

// A malformed string fails the expectation and leaves the zeroed address, 0.
uint32_t Net(const char* dotted) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
    return address.s_addr;
}

std::string Text(uint32_t network) {
    char text[INET_ADDRSTRLEN];
    in_addr address{network};
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

TEST(KRAdapterHelper, RangeIsTheNetworksFirstToLastHost) {
    const struct {
        const char* address;
        const char* mask;
        const char* first;  // nullptr: no range
        const char* last;
        int addressClass;
    } cases[] = {
        {"192.168.1.37", "255.255.255.0", "192.168.1.1", "192.168.1.254", 3},
        {"10.1.2.3", "255.255.240.0", "10.1.0.1", "10.1.15.254", 1},
        {"10.0.5.7", "255.255.0.0", "10.0.0.1", "10.0.255.254", 1},
        {"172.16.4.2", "255.255.0.0", "172.16.0.1", "172.16.255.254", 2},
        {"192.168.7.4", "255.255.255.252", "192.168.7.5", "192.168.7.6", 3},
        {"128.0.0.9", "255.0.0.0", "128.0.0.1", "128.255.255.254", 2},
        // No two hosts, or no network at all: a host route, a two-address link, the whole address space,
        // a mask with a hole, no address.
        {"172.16.4.2", "255.255.255.255", nullptr, nullptr, 0},
        {"192.168.7.4", "255.255.255.254", nullptr, nullptr, 0},
        {"10.3.3.3", "0.0.0.0", nullptr, nullptr, 0},
        {"10.3.3.3", "255.0.255.0", nullptr, nullptr, 0},
        {"0.0.0.0", "255.255.255.0", nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        KRAdapterRecord adapter;
        adapter.Address = Net(c.address);
        adapter.Mask = Net(c.mask);
        // Outputs start at 1 so that a refusal can be seen to leave first untouched.
        uint32_t first = 1, last = 1, mask = 1;
        int addressClass = 0;
        const bool made = KRAdapterHelper::GetAdapterRange(adapter, first, last, &mask, &addressClass);
        SCOPED_TRACE(std::string(c.address) + "/" + c.mask);
        if (c.first == nullptr) {
            EXPECT_FALSE(made);
            EXPECT_EQ(first, 1u);
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_EQ(Text(first), c.first);
        EXPECT_EQ(Text(last), c.last);
        // The mask handed back is the adapter's own, unchanged.
        EXPECT_EQ(mask, adapter.Mask);
        EXPECT_EQ(addressClass, c.addressClass);
    }
    // The four bytes come back reversed: 0A 00 05 07 becomes 07 05 00 0A.
    EXPECT_EQ(KRAdapterHelper::SwapBytes(0x0A000507u), 0x0705000Au);
}

TEST(KRAdapterHelper, OnlyRunningBroadcastLinksQualify) {
    // An Ethernet link that is up, running and broadcast-capable qualifies when its state is up,
    // unknown or empty. Without IFF_RUNNING it does not, nor with a down, lowerlayerdown or
    // dormant state, nor as a loopback, PPP or point-to-point link.
    const unsigned up = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    const struct {
        unsigned flags;
        unsigned type;
        const char* operState;
        bool qualifies;
    } cases[] = {
        {up, ARPHRD_ETHER, "up", true},
        {up, ARPHRD_ETHER, "unknown", true},  // no carrier reporting, running
        {up, ARPHRD_ETHER, "", true},         // /sys/class/net is another namespace's
        {IFF_UP, ARPHRD_ETHER, "unknown", false},
        {IFF_UP, ARPHRD_ETHER, "", false},
        {up, ARPHRD_ETHER, "down", false},
        {up, ARPHRD_ETHER, "lowerlayerdown", false},
        {up, ARPHRD_ETHER, "dormant", false},
        {up & ~IFF_UP, ARPHRD_ETHER, "up", false},
        {up | IFF_LOOPBACK, ARPHRD_LOOPBACK, "unknown", false},
        {up, ARPHRD_LOOPBACK, "up", false},
        {IFF_UP | IFF_RUNNING | IFF_POINTOPOINT, ARPHRD_NONE, "unknown", false},
        {up, ARPHRD_PPP, "up", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KRAdapterHelper::mblnQualifies(c.flags, c.type, c.operState), c.qualifies)
            << "flags " << c.flags << " type " << c.type << " operstate '" << c.operState << "'";
    }
}

}  // namespace
