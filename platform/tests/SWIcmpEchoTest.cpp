#include "platform/SWIcmpEcho.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

// Nothing here sends a packet: the pings themselves are tested inside a private network namespace.

TEST(SWIcmpEcho, RefusesBroadcastUnspecifiedAndMulticastWithoutSending) {
    SWIcmpEcho echo;
    if (!echo.IsOpen()) {
        GTEST_SKIP() << "no ICMP socket here: " << echo.LastError();
    }
    for (const char* dotted : {"255.255.255.255", "0.0.0.0", "224.0.0.1", "239.255.255.250"}) {
        in_addr address{};
        ASSERT_EQ(inet_pton(AF_INET, dotted, &address), 1);
        // A long time-out: a refused address must come back at once, not after waiting.
        EXPECT_EQ(echo.SendEcho(address.s_addr, 60000), 0) << dotted;
        EXPECT_EQ(echo.LastError(), "refused destination address") << dotted;
    }
}

TEST(SWIcmpEcho, HandleStateMatchesAvailability) {
    SWIcmpEcho echo;
    EXPECT_EQ(echo.IsOpen(), SWIcmpEcho::IsAvailable());
    EXPECT_EQ(echo.IsOpen(), echo.SocketKind() != SWIcmpEcho::Kind::None);
    if (!echo.IsOpen()) {
        EXPECT_FALSE(echo.LastError().empty());
        EXPECT_EQ(echo.SendEcho(htonl(0x0A000001), 10), 0);
    }
}
