// Pings and local network tables between two namespaces joined by a veth pair; run through
// tests/peers/vethpair.py, which makes the namespaces and removes them again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/SWMIBAccess.h"
#include "platform/SWIcmpEcho.h"

namespace {

constexpr int kTimeoutMs = 300;

std::vector<std::string> List(const char* variable) {
    std::vector<std::string> items;
    const char* value = std::getenv(variable);
    std::stringstream text(value ? value : "");
    for (std::string item; std::getline(text, item, ',');) {
        items.push_back(item);
    }
    return items;
}

uint32_t Ip(const std::string& dotted) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, dotted.c_str(), &address), 1) << dotted;
    return address.s_addr;
}

std::string MacText(const std::array<uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// True only inside the namespace the wrapper made: everything below may then send and change settings.
bool InTestNamespace() {
    const char* name = std::getenv("ZEM_VETH_NETNS");
    if (name == nullptr || std::string(name).find('/') != std::string::npos) {
        return false;
    }
    struct stat own {
    }, made{};
    return stat("/proc/self/ns/net", &own) == 0 &&
           stat(("/run/netns/" + std::string(name)).c_str(), &made) == 0 && own.st_ino == made.st_ino &&
           own.st_dev == made.st_dev;
}

// Unprivileged ICMP sockets are a setting of the network namespace; this one is ours.
void AllowDatagramSockets(bool allow) {
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << (allow ? "0 2147483647" : "1 0");
}

class IcmpNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!InTestNamespace()) {
            GTEST_SKIP() << "run through tests/peers/vethpair.py";
        }
        mPeers = List("ZEM_VETH_PEERS");
        mAbsent = List("ZEM_VETH_ABSENT");
        ASSERT_FALSE(mPeers.empty());
        ASSERT_FALSE(mAbsent.empty());
        AllowDatagramSockets(false);  // as on the machines this runs on
    }
    void TearDown() override {
        if (InTestNamespace()) {
            AllowDatagramSockets(false);
        }
    }

    std::vector<std::string> mPeers;
    std::vector<std::string> mAbsent;
};

}  // namespace

TEST_F(IcmpNetns, FallsBackToRawSocketAndPrefersDatagram) {
    SWIcmpEcho refused(SWIcmpEcho::Preference::DatagramOnly);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_FALSE(refused.LastError().empty());
    SWIcmpEcho fallback;
    EXPECT_EQ(fallback.SocketKind(), SWIcmpEcho::Kind::Raw);
    EXPECT_TRUE(SWIcmpEcho::IsAvailable());

    AllowDatagramSockets(true);
    SWIcmpEcho preferred;
    EXPECT_EQ(preferred.SocketKind(), SWIcmpEcho::Kind::Datagram);
}

TEST_F(IcmpNetns, PresentHostAnswersAbsentHostTimesOut) {
    AllowDatagramSockets(true);
    for (auto preference : {SWIcmpEcho::Preference::RawOnly, SWIcmpEcho::Preference::DatagramOnly}) {
        SCOPED_TRACE(preference == SWIcmpEcho::Preference::RawOnly ? "raw" : "datagram");
        SWIcmpEcho echo(preference);
        ASSERT_TRUE(echo.IsOpen()) << echo.LastError();
        // Several tries on one handle: each try is answered by its own reply.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(echo.SendEcho(Ip(mPeers[0]), 2000), 1) << echo.LastError();
        }

        constexpr int kTries = 3;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kTries; ++i) {
            EXPECT_EQ(echo.SendEcho(Ip(mAbsent[0]), kTimeoutMs), 0);
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // Each try waits out its time-out and no longer (generous upper bound for a loaded machine).
        EXPECT_GE(elapsed, kTries * kTimeoutMs);
        EXPECT_LT(elapsed, kTries * kTimeoutMs + 3000);
    }
}

TEST_F(IcmpNetns, AnErrorFromTheTargetAnswersAnErrorFromARouterDoesNot) {
    const char* target = std::getenv("ZEM_VETH_ERROR_TARGET");
    const char* behindRouter = std::getenv("ZEM_VETH_ROUTER_ERROR");
    ASSERT_TRUE(target && behindRouter);
    AllowDatagramSockets(true);
    for (auto preference : {SWIcmpEcho::Preference::RawOnly, SWIcmpEcho::Preference::DatagramOnly}) {
        SCOPED_TRACE(preference == SWIcmpEcho::Preference::RawOnly ? "raw" : "datagram");
        SWIcmpEcho echo(preference);
        ASSERT_TRUE(echo.IsOpen()) << echo.LastError();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(echo.SendEcho(Ip(target), 2000), 1) << echo.LastError();
            EXPECT_EQ(echo.SendEcho(Ip(behindRouter), kTimeoutMs), 0);
        }
        // The router's late error must not be taken for an answer to the next request either.
        EXPECT_EQ(echo.SendEcho(Ip(mPeers[0]), 2000), 1) << echo.LastError();
    }
}

TEST_F(IcmpNetns, BroadcastIsRefused) {
    SWIcmpEcho echo;
    ASSERT_TRUE(echo.IsOpen()) << echo.LastError();
    EXPECT_EQ(echo.SendEcho(Ip("255.255.255.255"), 60000), 0);
    EXPECT_EQ(echo.LastError(), "refused destination address");
    // The subnet's own broadcast address is refused by the system without SO_BROADCAST.
    EXPECT_EQ(echo.SendEcho(Ip("10.77.0.255"), kTimeoutMs), 0);
}

TEST_F(IcmpNetns, ConcurrentPingsGetTheirOwnAnswers) {
    // Raw sockets see every echo reply of the namespace, so this is where replies could be taken by others.
    constexpr int kThreads = 25;
    constexpr int kRounds = 4;
    std::atomic<int> wrong{0};
    std::atomic<int> failedOpen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        const bool present = t % 2 == 0;
        const std::string target = present ? mPeers[t % mPeers.size()] : mAbsent[t % mAbsent.size()];
        threads.emplace_back([&, present, target] {
            SWIcmpEcho echo;
            if (echo.SocketKind() != SWIcmpEcho::Kind::Raw) {
                ++failedOpen;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                if (echo.SendEcho(Ip(target), present ? 3000 : kTimeoutMs) != (present ? 1 : 0)) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failedOpen.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IcmpNetns, ARawSocketSeesOnlyItsOwnTargetsReplies) {
    // One thread's handle pinged one peer and waits; another thread pings other peers meanwhile. Their
    // replies must not reach the first handle, or every reply of the site wakes every pinging thread.
    SWIcmpEcho waiting(SWIcmpEcho::Preference::RawOnly);
    ASSERT_TRUE(waiting.IsOpen()) << waiting.LastError();
    ASSERT_EQ(waiting.SendEcho(Ip(mPeers[0]), 2000), 1) << waiting.LastError();
    std::thread other([this] {
        SWIcmpEcho& own = SWIcmpEcho::ForThisThread();
        ASSERT_EQ(own.SocketKind(), SWIcmpEcho::Kind::Raw);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(own.SendEcho(Ip(mPeers[1 + i % 2]), 2000), 1) << own.LastError();
        }
    });
    EXPECT_EQ(waiting.SendEcho(Ip(mAbsent[0]), 1000), 0);
    other.join();
    EXPECT_EQ(waiting.SendEcho(Ip(mPeers[0]), 2000), 1) << waiting.LastError();
    EXPECT_EQ(waiting.StrayMessages(), 0u);
}

TEST_F(IcmpNetns, AThreadKeepsItsHandleAcrossTargets) {
    SWIcmpEcho* first = &SWIcmpEcho::ForThisThread();
    ASSERT_EQ(first->SendEcho(Ip(mPeers[0]), 2000), 1) << first->LastError();
    EXPECT_EQ(first->SendEcho(Ip(mAbsent[0]), kTimeoutMs), 0);
    SWIcmpEcho* again = &SWIcmpEcho::ForThisThread();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->SendEcho(Ip(mPeers[1]), 2000), 1) << again->LastError();
    SWIcmpEcho* elsewhere = nullptr;
    std::thread([&elsewhere] { elsewhere = &SWIcmpEcho::ForThisThread(); }).join();
    EXPECT_NE(elsewhere, first);
}

TEST_F(IcmpNetns, ArpGivesThePeersMacAfterAPingAndNothingForAnAbsentHost) {
    SWIcmpEcho echo;
    ASSERT_TRUE(echo.IsOpen()) << echo.LastError();
    ASSERT_EQ(echo.SendEcho(Ip(mPeers[0]), 2000), 1);
    // The failed resolution leaves an incomplete entry behind: it must not become a MAC address.
    const std::string absent = mAbsent.back();
    ASSERT_EQ(echo.SendEcho(Ip(absent), kTimeoutMs), 0);

    SWMIBAccess mib;
    uint32_t address = 0;
    ASSERT_TRUE(mib.ResolveAddress(mPeers[0], address));
    std::array<uint8_t, 6> mac{};
    ASSERT_TRUE(mib.GetMACFromARP(address, mac));
    EXPECT_EQ(MacText(mac), std::getenv("ZEM_VETH_PEER_MAC"));

    std::array<uint8_t, 6> untouched = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(mib.GetMACFromARP(Ip(absent), untouched));
    EXPECT_EQ(untouched, (std::array<uint8_t, 6>{9, 9, 9, 9, 9, 9}));
}

TEST_F(IcmpNetns, AddressTableGivesTheVethSubnet) {
    SWMIBAccess mib;
    std::vector<SWMIBInterfaceEntry> entries;
    ASSERT_TRUE(mib.GetAddressTable(entries));
    ASSERT_EQ(entries.size(), 2u);  // loopback and our end of the pair
    const auto& veth =
        entries[0].InterfaceType == SWMIBAccess::SoftwareLoopbackType ? entries[1] : entries[0];
    EXPECT_EQ(veth.InterfaceType, 6u);
    EXPECT_EQ(veth.PhysicalAddressLength, 6u);
    EXPECT_EQ(veth.Address, Ip(std::getenv("ZEM_VETH_LOCAL")));
    EXPECT_EQ(veth.SubnetMask, Ip("255.255.255.0"));

    uint32_t first = 0, last = 0, mask = 0;
    int addressClass = 0;
    ASSERT_TRUE(SWMIBAccess::GetSubnetRange(veth, first, last, addressClass, mask));
    EXPECT_EQ(first, Ip("10.77.0.1"));
    EXPECT_EQ(last, Ip("10.77.0.254"));
    EXPECT_EQ(addressClass, 1);
}
