/*
 * Tests proxy auto-discovery: building wpad host names for a DNS domain and taking the first one a
 * resolver knows, reading the local domain from a resolver configuration file, running proxy
 * auto-config scripts under a time limit and a memory bound and turning their answer into one
 * proxy address, and a process-wide memory of the discovered script URL that expires after a fixed
 * lifetime. The resolver is passed in as a callable, so no DNS lookup takes place.
 */
#include "common/SWAutoProxy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <set>
#include <string>

TEST(SWAutoProxy, WpadCandidatesStopBeforeAPublicSuffix) {
    using V = std::vector<std::string>;
    // Each candidate puts wpad. before the domain and then before each parent, dropping the
    // leftmost label per step, and stops before a bare public suffix such as test, co.uk or
    // com.au.
    EXPECT_EQ(SWWpadCandidates("branch.corp.example.test"),
              (V{"wpad.branch.corp.example.test", "wpad.corp.example.test", "wpad.example.test"}));
    // Case is folded and a trailing dot dropped; a single label, an empty name or one with
    // characters not allowed in a host name gives no candidates.
    EXPECT_EQ(SWWpadCandidates("Example.Test."), V{"wpad.example.test"});
    EXPECT_EQ(SWWpadCandidates("test"), V{});
    EXPECT_EQ(SWWpadCandidates(""), V{});
    EXPECT_EQ(SWWpadCandidates("bad domain/x"), V{});
    EXPECT_EQ(SWWpadCandidates("print.example.co.uk"), (V{"wpad.print.example.co.uk", "wpad.example.co.uk"}));
    EXPECT_EQ(SWWpadCandidates("co.uk"), V{});
    EXPECT_EQ(SWWpadCandidates("branch.example.com.au"),
              (V{"wpad.branch.example.com.au", "wpad.example.com.au"}));

    std::set<std::string> known = {"wpad.corp.example.test"};
    auto resolver = [&known](const std::string& host) { return known.count(host) > 0; };
    // Candidates are tried in order: wpad.branch.corp.example.test is unknown and
    // wpad.corp.example.test is known, so its /wpad.dat URL is returned; with no known candidate
    // the result is empty.
    EXPECT_EQ(SWDetectWpadURL("branch.corp.example.test", resolver),
              "http://wpad.corp.example.test/wpad.dat");
    EXPECT_EQ(SWDetectWpadURL("other.test", resolver), "");
}

TEST(SWAutoProxy, LocalDomainComesFromTheResolverFile) {
    std::string path = ::testing::TempDir() + "/resolv.conf.test";
    // A fresh ofstream truncates the file, so the second write replaces the first; the first
    // search entry is taken, and a domain line overrides an earlier search line.
    std::ofstream(path) << "# comment\nnameserver 127.0.0.53\nsearch corp.example.test other.test\n";
    EXPECT_EQ(SWLocalDnsDomain(path), "corp.example.test");
    std::ofstream(path) << "search a.test\ndomain site.example.test\n";
    EXPECT_EQ(SWLocalDnsDomain(path), "site.example.test");
}

TEST(SWAutoProxy, ScriptsRunForTheUrlAndTheFirstEntryCounts) {
    const std::string chooser =
        "function FindProxyForURL(url, host) {\n"
        "  if (host == 'h.test') return 'HTTPS p.test:443';\n"
        "  if (host == 's.test') return 'SOCKS s.test:1080; DIRECT';\n"
        "  if (host == 's4.test') return 'SOCKS4 s.test:1080';\n"
        "  if (host == 'bad.test') return 'PROXY bad host:1';\n"
        "  if (host == 'odd.test') return 'GOPHER g.test:70';\n"
        "  if (host == 'none.test') return null;\n"
        "  return 'PROXY a.test:3128; PROXY b.test:3128; DIRECT';\n"
        "}";
    struct Case {
        const char* script;
        const char* host;
        SWPacAnswer answer;
        const char* proxy;
    };
    const Case cases[] = {
        {chooser.c_str(), "x.test", SWPacAnswer::Proxy, "a.test:3128"},
        {chooser.c_str(), "h.test", SWPacAnswer::Proxy, "https://p.test:443"},
        {chooser.c_str(), "s.test", SWPacAnswer::Proxy, "socks5://s.test:1080"},
        {chooser.c_str(), "s4.test", SWPacAnswer::Proxy, "socks4://s.test:1080"},
        {chooser.c_str(), "bad.test", SWPacAnswer::Unreadable, ""},
        {chooser.c_str(), "odd.test", SWPacAnswer::Unreadable, ""},
        {chooser.c_str(), "none.test", SWPacAnswer::Unreadable, ""},
        {"function FindProxyForURL(u, h) {\n  return 'DIRECT';\n}", "x.test", SWPacAnswer::Direct, ""},
        {"function FindProxyForURL(u, h) { return \"DIRECT\"", "x.test", SWPacAnswer::Unreadable, ""},
        {"function SomethingElse(u, h) { return 'DIRECT'; }", "x.test", SWPacAnswer::Unreadable, ""},
        {"<html>not a script</html>", "x.test", SWPacAnswer::Unreadable, ""},
        {"function FindProxyForURL(u, h) { return undefinedHelper(h); }", "x.test", SWPacAnswer::Unreadable,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.script);
        // Seeded with text so the checks show the output is cleared on Direct and Unreadable, and
        // the error is filled exactly when the answer is unreadable.
        std::string proxy = "unchanged";
        std::string error;
        EXPECT_EQ(SWEvaluatePac(c.script, std::string("http://") + c.host + "/svc", c.host, proxy, error),
                  c.answer);
        EXPECT_EQ(proxy, c.proxy);
        EXPECT_EQ(error.empty(), c.answer != SWPacAnswer::Unreadable) << error;
    }
    // The engine's own message explains a script that does not parse.
    std::string proxy;
    std::string error;
    SWEvaluatePac("function FindProxyForURL(u, h { return 'DIRECT'; }", "http://x.test/", "x.test", proxy,
                  error);
    EXPECT_NE(error.find("SyntaxError"), std::string::npos) << error;
    // A script that never ends is stopped at the limit.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SWEvaluatePac("function FindProxyForURL(u, h) { while (true) {} }", "http://x.test/", "x.test",
                            proxy, error, std::chrono::milliseconds(300)),
              SWPacAnswer::Unreadable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(error, "The script did not finish within 300 ms.");
    // Nothing that could end the engine's string literal is handed to it.
    EXPECT_EQ(SWEvaluatePac(chooser, "http://x.test/a\\", "x.test", proxy, error), SWPacAnswer::Unreadable);
    EXPECT_EQ(SWEvaluatePac(chooser, "http://x.test/", "x.test'", proxy, error), SWPacAnswer::Unreadable);
}

// A hostile script meets the child's memory bound long before the time limit; an answer too long to be a
// proxy list is refused.
TEST(SWAutoProxy, ScriptsThatGrowWithoutEndFailWithinTheirLimits) {
    struct Case {
        const char* script;
        const char* error;  // part of the error text
    };
    // The first two cases grow memory without end; the third returns a 19-byte entry doubled ten
    // times, 19456 bytes plus the first entry, past the 8192-byte cap.
    const Case cases[] = {
        {"function FindProxyForURL(u, h) {\n"
         "  var kept = []; var s = 'x';\n"
         "  while (true) { s = s + s; kept.push(s); }\n"
         "}",
         ""},
        {"function FindProxyForURL(u, h) {\n"
         "  var kept = []; var s = h;\n"
         "  for (var i = 0; i < 16; i++) s = s + s;\n"
         "  while (true) kept.push(s + kept.length);\n"
         "}",
         ""},
        {"function FindProxyForURL(u, h) {\n"
         "  var s = 'PROXY b.test:3128; ';\n"
         "  for (var i = 0; i < 10; i++) s = s + s;\n"
         "  return 'PROXY a.test:3128; ' + s;\n"
         "}",
         "The script's answer is longer than 8192 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::string proxy = "unchanged";
        std::string error;
        EXPECT_EQ(SWEvaluatePac(c.script, "http://x.test/", "x.test", proxy, error, std::chrono::seconds(60)),
                  SWPacAnswer::Unreadable);
        EXPECT_EQ(proxy, "");
        EXPECT_EQ(error.find("did not finish"), std::string::npos) << error;
        // An empty needle matches any text, so for the first two cases this only requires that the
        // failure is not the timeout.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // No child came near the memory a doubling string reaches unbounded (gigabytes within seconds).
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    rusage self{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &self), 0);
    // On Linux ru_maxrss is in KiB and for children reports the largest single child, so the bound
    // allows four times the budget above this process's own peak.
    EXPECT_LT(children.ru_maxrss, self.ru_maxrss + static_cast<long>(4 * kPacMemoryBudget / 1024)) << "KiB";
}

TEST(SWAutoProxy, MemoryExpiresSoALaterProxyIsFound) {
    using namespace std::chrono;
    auto start = SWAutoProxyMemory::Clock::now();
    SWAutoProxyMemory::Reset();
    std::string url = "unchanged";
    EXPECT_FALSE(SWAutoProxyMemory::Get(url, start));

    SWAutoProxyMemory::Set("", start);  // looked for, none found
    // An empty URL records that discovery found nothing: Get still returns true with that empty
    // URL up to, but not at, start plus kLifetime.
    EXPECT_TRUE(SWAutoProxyMemory::Get(url, start + minutes(1)));
    EXPECT_EQ(url, "");
    EXPECT_FALSE(SWAutoProxyMemory::Get(url, start + SWAutoProxyMemory::kLifetime));

    SWAutoProxyMemory::Set("http://wpad.example.test/wpad.dat", start);
    EXPECT_TRUE(SWAutoProxyMemory::Get(url, start));
    EXPECT_EQ(url, "http://wpad.example.test/wpad.dat");
    SWAutoProxyMemory::Reset();
    EXPECT_FALSE(SWAutoProxyMemory::Get(url, start));
}
