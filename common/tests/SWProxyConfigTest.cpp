#include "common/SWProxyConfig.h"

#include <gtest/gtest.h>

#include <map>

TEST(SWProxyConfig, PicksTheProxyForTheUrlScheme) {
    struct Case {
        const char* url;
        const char* list;
        const char* proxy;
        bool socks;
    };
    const Case cases[] = {
        {"https://a.test/", "http=h:80;https=s:443", "s:443", false},
        {"http://a.test/", "http=h:80;https=s:443", "h:80", false},
        {"ftp://a.test/", "http=h:80;https=s:443", "h:80", false},
        {"ftp://a.test/", "ftp=f:21;http=h:80", "f:21", false},
        {"https://a.test/", "socks=k:1080", "k:1080", true},
        {"https://a.test/", "http=h:80;socks=k:1080", "h:80", false},
        {"https://a.test/", "socks=k:1080;http=h:80", "h:80", false},
        {"https://a.test/", "HTTPS=s:443", "", false},  // names are compared exactly
        {"https://a.test/", "whole:3128", "whole:3128", false},
        {"http://a.test/", "whole:3128", "whole:3128", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.list);
        std::string proxy = "before";
        bool socks = !c.socks;
        ASSERT_TRUE(SWPickProxyFromList(c.url, c.list, proxy, socks));
        EXPECT_EQ(proxy, c.proxy);
        EXPECT_EQ(socks, c.socks);
    }
    std::string proxy = "before";
    bool socks = false;
    EXPECT_FALSE(SWPickProxyFromList("", "http=h:80", proxy, socks));
    EXPECT_EQ(proxy, "before");
}

TEST(SWProxyConfig, ReadsTheAccountsProxyVariables) {
    struct Case {
        std::map<std::string, std::string> env;
        bool manual;
        const char* list;
    };
    const Case cases[] = {
        {{}, false, ""},
        {{{"http_proxy", "http://user:secret@proxy.test:3128/"}}, true, "proxy.test:3128"},
        {{{"https_proxy", "proxy.test:8443"}}, true, "proxy.test:8443"},
        {{{"http_proxy", "p:1"}, {"HTTPS_PROXY", "p:1"}}, true, "p:1"},
        {{{"http_proxy", "p:1"}, {"https_proxy", "q:2"}}, true, "http=p:1;https=q:2"},
        {{{"HTTP_PROXY", "p:1"}}, false, ""},
        {{{"http_proxy", "socks5://k:1080"}}, true, "socks5://k:1080"},
    };
    for (const Case& c : cases) {
        SWAccountProxy account = SWReadAccountProxy([&c](const char* name) -> const char* {
            auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(account.manual, c.manual) << c.list;
        EXPECT_EQ(account.proxyList, c.list);
    }
}

TEST(SWProxyConfig, NoProxyMatchesHostsAndDomains) {
    const char* noProxy = "localhost, .corp.test,example.test:8080 10.0.0.1";
    EXPECT_TRUE(SWNoProxyMatches(noProxy, "localhost"));
    EXPECT_TRUE(SWNoProxyMatches(noProxy, "ws.corp.test"));
    EXPECT_TRUE(SWNoProxyMatches(noProxy, "corp.test"));
    EXPECT_TRUE(SWNoProxyMatches(noProxy, "A.Example.Test."));
    EXPECT_TRUE(SWNoProxyMatches(noProxy, "10.0.0.1"));
    EXPECT_FALSE(SWNoProxyMatches(noProxy, "badexample.test"));
    EXPECT_FALSE(SWNoProxyMatches(noProxy, "10.0.0.11"));
    EXPECT_FALSE(SWNoProxyMatches("", "localhost"));
    EXPECT_TRUE(SWNoProxyMatches("*", "anything.test"));
}
