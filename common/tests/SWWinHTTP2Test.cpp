/*
 * Tests the URL splitter and the static helpers of the HTTP client: the SOAP envelope builder, the
 * result and fault parser, the choice of authentication scheme, the qualification of proxy user
 * names and the mapping of curl codes to the client's negative results. Two tests use a client
 * object. In one, without a usable URL, every request returns -5 and sets an error text. The other
 * checks the log messages written when automatic proxy discovery is set to none.
 */
#include "common/SWWinHTTP2.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "common/SWUrl.h"

TEST(SWUrl, CracksHttpAndHttpsUrls) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
        bool https;
    };
    // A URL is accepted only for http or https with a host and no blanks or line breaks. The
    // scheme matches in any case, and a missing port becomes 80 or 443. The fragment is dropped,
    // the query stays in the path, and an IPv6 host keeps its brackets.
    const Case cases[] = {
        {"https://ws.example.test/Services/ZEMWebService.asmx", true, "ws.example.test", 443,
         "/Services/ZEMWebService.asmx", true},
        {"http://10.1.2.3:8080/a/b?x=1&y=2#frag", true, "10.1.2.3", 8080, "/a/b?x=1&y=2", false},
        {"HTTP://Host.Example.Test", true, "Host.Example.Test", 80, "/", false},
        {"http://[::1]:81/p", true, "[::1]", 81, "/p", false},
        {"ftp://files.example.test/x", false, "", 0, "", false},
        {"ws.example.test/path", false, "", 0, "", false},
        {"", false, "", 0, "", false},
        {"http://host/with space", false, "", 0, "", false},
        {"http://host:99999/", false, "", 0, "", false},
        {"https://ws.example.test/Services/ZEM.asmx\r\n", false, "", 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SWUrlParts parts;
        ASSERT_EQ(SWCrackUrl(c.url, parts), c.ok);
        if (c.ok) {
            EXPECT_EQ(parts.host, c.host);
            EXPECT_EQ(parts.port, c.port);
            EXPECT_EQ(parts.path, c.path);
            EXPECT_EQ(parts.https, c.https);
        }
    }
    SWUrlParts parts;
    // The host length limit: 256 characters are refused, 255 accepted.
    EXPECT_FALSE(SWCrackUrl("http://" + std::string(256, 'a') + "/", parts));
    EXPECT_TRUE(SWCrackUrl("http://" + std::string(255, 'a') + "/", parts));
}

TEST(SWWinHTTP2, RequestsWithoutAConnectionReturnNoConnection) {
    SWWinHTTP2 client("Korvane ZEM");
    std::string result;
    // Every request made before a successful SetURL returns -5 and sets the text asking for
    // SetURL.
    EXPECT_EQ(client.SoapCall("Op", "http://ns", "", result), -5);
    EXPECT_EQ(client.GetErrorText(), "Unable to continue, please call SetURL method first.");
    EXPECT_EQ(client.TestURL(), -5);
    EXPECT_EQ(client.DownloadToFile("/nonexistent/never-created", nullptr, nullptr), -5);

    // A SetURL whose URL does not parse returns false and leaves the client without a connection,
    // so TestURL still gives -5.
    EXPECT_FALSE(client.SetURL("not a url", 0, "", "", ""));
    EXPECT_EQ(client.TestURL(), -5);
}

TEST(SWWinHTTP2, SoapEnvelopeIsExact) {
    // Compared character for character: the operation becomes the body's element with the
    // namespace as its default xmlns, and the parameter text is inserted inside it as given.
    EXPECT_EQ(SWWinHTTP2::mBuildSoapEnvelope("UploadZEMScanData", "http://ns.example.test/Services/ZEM",
                                             "<siteKey>k</siteKey><data>QUJD</data>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
              "<UploadZEMScanData xmlns=\"http://ns.example.test/Services/ZEM\">"
              "<siteKey>k</siteKey><data>QUJD</data></UploadZEMScanData></soap:Body></soap:Envelope>");
}

TEST(SWWinHTTP2, ParsesSoapResultsAndFaults) {
    struct Case {
        const char* name;
        const char* answer;
        bool ok;
        const char* result;
        const char* fault;
    };
    // The parser looks for the operation's name plus "Result" at any depth, unescapes its text and
    // returns true only when it finds it. A Fault fills the fault text from faultstring. Another
    // operation's result, bad XML or an empty answer fail with both outputs empty.
    const Case cases[] = {
        {"result", "<E><B><R xmlns='x'><OpResult>a&lt;b</OpResult></R></B></E>", true, "a<b", ""},
        {"empty result", "<E><B><OpResult/></B></E>", true, "", ""},
        {"result element nested deep", "<a><b><c><OpResult>1</OpResult></c></b></a>", true, "1", ""},
        {"other operation's result", "<E><OtherResult>1</OtherResult></E>", false, "", ""},
        {"fault", "<E><Fault><faultcode>c</faultcode><faultstring>Bad site</faultstring></Fault></E>", false,
         "", "Bad site"},
        {"not XML", "<<<", false, "", ""},
        {"empty", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        std::string fault;
        EXPECT_EQ(SWWinHTTP2::mblnParseSoapResult(c.answer, "Op", result, fault), c.ok);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fault, c.fault);
    }
    std::string result;
    std::string fault;
    // An operation name that would break the lookup expression fails instead of matching.
    EXPECT_FALSE(SWWinHTTP2::mblnParseSoapResult("<OpResult>1</OpResult>", "Op]|//x[", result, fault));
}

TEST(SWWinHTTP2, ChoosesTheStrongestOfferedScheme) {
    using V = std::vector<std::string>;
    // Scheme names match in any case, Negotiate wins over NTLM and NTLM over Basic; Basic is taken
    // only when the second argument is true, Digest is taken even when it is false, and unknown
    // schemes give kAuthNone.
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"Basic", "NTLM", "Negotiate"}, true),
              SWWinHTTP2::kAuthNegotiate);
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"basic", "ntlm"}, true), SWWinHTTP2::kAuthNTLM);
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"Basic", "Digest"}, false), SWWinHTTP2::kAuthDigest);
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"Basic"}, true), SWWinHTTP2::kAuthBasic);
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"Basic"}, false), SWWinHTTP2::kAuthNone);
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"Passport1.4", "Bearer"}, true), SWWinHTTP2::kAuthNone);
    // A stored login cannot go through Negotiate: the NTLM offered beside it is taken.
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"Negotiate", "NTLM", "Basic"}, true, true),
              SWWinHTTP2::kAuthNTLM);
    // With only Negotiate and Basic offered, Negotiate is still chosen with the third argument
    // set, as there is no NTLM to take instead.
    EXPECT_EQ(SWWinHTTP2::mlngChooseAuthScheme(V{"Negotiate", "Basic"}, true, true),
              SWWinHTTP2::kAuthNegotiate);
}

TEST(SWWinHTTP2, QualifiesProxyUsersOnlyWithAJoinedDomain) {
    // The domain is added, joined by a backslash, only to a name that has none; a name that
    // already has a domain keeps its own.
    EXPECT_EQ(SWWinHTTP2::mstrQualifyUser("jane", ""), "jane");
    EXPECT_EQ(SWWinHTTP2::mstrQualifyUser("jane", "CORP"), "CORP\\jane");
    EXPECT_EQ(SWWinHTTP2::mstrQualifyUser("OTHER\\jane", "CORP"), "OTHER\\jane");
    EXPECT_EQ(SWWinHTTP2::mstrQualifyUser("OTHER\\jane", ""), "OTHER\\jane");
}

TEST(SWWinHTTP2, MapsTransportFailures) {
    // Time-outs give -6, failures to resolve or reach the host or proxy give -7, and every other
    // listed code, certificate failures included, gives -1.
    const std::pair<CURLcode, int32_t> cases[] = {
        {CURLE_OPERATION_TIMEDOUT, -6},
        {CURLE_COULDNT_RESOLVE_HOST, -7},
        {CURLE_COULDNT_RESOLVE_PROXY, -7},
        {CURLE_COULDNT_CONNECT, -7},
        {CURLE_PEER_FAILED_VERIFICATION, -1},
        {CURLE_UNSUPPORTED_PROTOCOL, -1},
        {CURLE_RECV_ERROR, -1},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(SWWinHTTP2::mlngTranslateCurlCode(code), expected) << curl_easy_strerror(code);
    }
}

TEST(SWWinHTTP2, AutoProxyUrlNoneReadsBackEmpty) {
    SWWinHTTP2 client("Korvane ZEM");
    client.SetAutoProxyURL("");
    EXPECT_EQ(client.GetAutoProxyURL(), "");
    // "Looked for, none found": proxy type 1 goes direct without any discovery.
    std::vector<std::string> messages;
    // This client takes a log callback, and every message it sends must come at level 1.
    SWWinHTTP2 logged("Korvane ZEM", [&messages](const std::string& text, int level) {
        EXPECT_EQ(level, 1);
        messages.push_back(text);
    });
    logged.SetAutoProxyURL("");
    // Proxy type 1 with the auto proxy URL set to none connects directly without discovery, and
    // both messages record that choice.
    ASSERT_TRUE(logged.SetURL("http://127.0.0.1:9/x", 1, "", "", ""));
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Auto proxy URL was set to none, skip auto proxy detection."),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "No proxy defined."), messages.end());
}
