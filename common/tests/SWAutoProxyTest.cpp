#include "common/SWAutoProxy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

TEST(SWAutoProxy, WpadCandidatesStopAtTwoLabels) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SWWpadCandidates("branch.corp.example.test"),
              (V{"wpad.branch.corp.example.test", "wpad.corp.example.test", "wpad.example.test"}));
    EXPECT_EQ(SWWpadCandidates("Example.Test."), V{"wpad.example.test"});
    EXPECT_EQ(SWWpadCandidates("test"), V{});
    EXPECT_EQ(SWWpadCandidates(""), V{});
    EXPECT_EQ(SWWpadCandidates("bad domain/x"), V{});

    std::set<std::string> known = {"wpad.corp.example.test"};
    auto resolver = [&known](const std::string& host) { return known.count(host) > 0; };
    EXPECT_EQ(SWDetectWpadURL("branch.corp.example.test", resolver),
              "http://wpad.corp.example.test/wpad.dat");
    EXPECT_EQ(SWDetectWpadURL("other.test", resolver), "");
}

TEST(SWAutoProxy, LocalDomainComesFromTheResolverFile) {
    std::string path = ::testing::TempDir() + "/resolv.conf.test";
    std::ofstream(path) << "# comment\nnameserver 127.0.0.53\nsearch corp.example.test other.test\n";
    EXPECT_EQ(SWLocalDnsDomain(path), "corp.example.test");
    std::ofstream(path) << "search a.test\ndomain site.example.test\n";
    EXPECT_EQ(SWLocalDnsDomain(path), "site.example.test");
}

TEST(SWAutoProxy, ReadsScriptsWithOneAnswer) {
    struct Case {
        const char* script;
        SWPacAnswer answer;
        const char* proxy;
    };
    const Case cases[] = {
        {"function FindProxyForURL(url, host) { return \"PROXY proxy.test:3128; DIRECT\"; }",
         SWPacAnswer::Proxy, "proxy.test:3128"},
        {"function FindProxyForURL(u, h) {\n  return 'DIRECT';\n}", SWPacAnswer::Direct, ""},
        {"function FindProxyForURL(u, h) { return \"SOCKS5 s.test:1080\"; }", SWPacAnswer::Proxy,
         "socks5://s.test:1080"},
        {"function FindProxyForURL(u, h) { return \"HTTPS p.test:443\"; }", SWPacAnswer::Proxy,
         "https://p.test:443"},
        // Two answers would need the script to run.
        {"function FindProxyForURL(u, h) { if (isPlainHostName(h)) return \"DIRECT\"; return \"PROXY p:1\"; "
         "}",
         SWPacAnswer::Unreadable, ""},
        {"function FindProxyForURL(u, h) { if (u.substring(0, 5) == \"http:\") return \"PROXY p:1\"; "
         "return \"PROXY p:1\"; }",
         SWPacAnswer::Proxy, "p:1"},
        {"function FindProxyForURL(u, h) { return \"PROXY bad host:1\"; }", SWPacAnswer::Unreadable, ""},
        {"<html>not a script</html>", SWPacAnswer::Unreadable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::string proxy;
        EXPECT_EQ(SWReadSimplePac(c.script, proxy), c.answer);
        if (c.answer != SWPacAnswer::Unreadable) {
            EXPECT_EQ(proxy, c.proxy);
        }
    }
}

TEST(SWAutoProxy, MemoryExpiresSoALaterProxyIsFound) {
    using namespace std::chrono;
    auto start = SWAutoProxyMemory::Clock::now();
    SWAutoProxyMemory::Reset();
    std::string url = "unchanged";
    EXPECT_FALSE(SWAutoProxyMemory::Get(url, start));

    SWAutoProxyMemory::Set("", start);  // looked for, none found
    EXPECT_TRUE(SWAutoProxyMemory::Get(url, start + minutes(1)));
    EXPECT_EQ(url, "");
    EXPECT_FALSE(SWAutoProxyMemory::Get(url, start + SWAutoProxyMemory::kLifetime));

    SWAutoProxyMemory::Set("http://wpad.example.test/wpad.dat", start);
    EXPECT_TRUE(SWAutoProxyMemory::Get(url, start));
    EXPECT_EQ(url, "http://wpad.example.test/wpad.dat");
    SWAutoProxyMemory::Reset();
    EXPECT_FALSE(SWAutoProxyMemory::Get(url, start));
}
