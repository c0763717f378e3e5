/*
 * Integration tests that drive SWWinHTTP2 against local peers: a SOAP server that records each raw
 * request and answers from a JSON route table keyed by path, forwarding and NTLM proxies, and TLS
 * servers whose certificates are made once per run. Each test builds its routes with Json and
 * ResultBody, starts the peers, and points a client at them with SetURL. It then calls SoapCall,
 * TestURL or DownloadToFile. It checks the returned code, GetHTTPStatus and GetErrorText, and what
 * the peers recorded. Settings such as SetCAFile, SetTimeouts, SetMaxReplySize, SetAutoProxyURL
 * and SetComputerIdentity are always applied before SetURL.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/SWProgramLog.h"
#include "common/SWWinHTTP2.h"
#include "platform/tests/TestSupport.h"
#include "tests/integration/HttpTestPeers.h"

namespace {

// The namespace appears twice: in the reply's Response element, and in the SOAPAction header as
// namespace, a slash and the operation, which the exact-request test checks byte for byte.
const char* kNs = "http://ns.example.test/Services/ZEM";
// Sent unchanged as the User-Agent header, which the exact-request test compares.
const char* kAgent = "Korvane ZEM";

// Wraps inner in a SOAP envelope whose body holds operation + "Response" in kNs. For example,
// ResultBody("Op", "<OpResult>x</OpResult>") gives an OpResponse element around OpResult, and the
// tests expect SoapCall to return the text of that Result element.
std::string ResultBody(const std::string& operation, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
           operation + "Response xmlns=\"" + kNs + "\">" + inner + "</" + operation +
           "Response></soap:Body></soap:Envelope>";
}

// Turns text into a JSON string literal for the route tables by escaping only newlines, quotes and
// backslashes. For example, the four characters a, ", b and a newline become "a\"b\n" with its
// surrounding quotes.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // A raw newline would break the JSON string, so multi-line auto-proxy scripts are sent as
        // the two characters backslash and n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Certificates made once for the whole program, in a folder removed at exit.
const TestTempDir& Certificates() {
    static TestTempDir dir;
    // The result is kept in a static, so the check below reports a failed generation in every test
    // that asks for the certificates, not only the first.
    static bool made = TestMakeCertificates(dir.Path());
    EXPECT_TRUE(made);
    return dir;
}

// Progress callback that adds each reported byte count to the uint64_t behind userData. Returning
// false lets the download go on.
bool CountBytes(void* userData, uint32_t bytes) {
    *static_cast<uint64_t*>(userData) += bytes;
    return false;
}

// Returns true at the first progress report, which the download test expects to end the transfer
// with code -4.
bool CancelAtOnce(void*, uint32_t) {
    return true;
}

}  // namespace

TEST(SWWinHTTP2Integration, SoapCallSendsTheExactRequestAndReadsTheResult) {
    TestSoapServer server;
    ASSERT_TRUE(server.Start("{\"/Services/ZEM.asmx\": {\"body\": " +
                             Json(ResultBody("GetThing", "<GetThingResult>a&amp;b</GetThingResult>")) +
                             "}}"));
    SWWinHTTP2 client(kAgent);
    // The query string must survive into the request line. Type 0 with an empty proxy address
    // connects directly.
    ASSERT_TRUE(client.SetURL(server.BaseURL() + "/Services/ZEM.asmx?site=7", 0, "", "", ""));
    std::string result;
    // Zero means success. On failure the error text is streamed into the assertion message.
    ASSERT_EQ(client.SoapCall("GetThing", kNs, "<id>42</id>", result), 0) << client.GetErrorText();
    // The reply holds a&amp;b, so the Result text comes back entity-decoded.
    EXPECT_EQ(result, "a&b");
    EXPECT_EQ(client.GetHTTPStatus(), 200);

    // The body is rebuilt with the same static builder, so the expected Content-Length equals the
    // bytes actually sent.
    std::string body = SWWinHTTP2::mBuildSoapEnvelope("GetThing", kNs, "<id>42</id>");
    // Header order and spelling are compared exactly, so any added, dropped or reordered header
    // fails this test.
    std::string expected =
        "POST /Services/ZEM.asmx?site=7 HTTP/1.1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(server.Port()) +
        "\r\n"
        "User-Agent: Korvane ZEM\r\n"
        "Accept: */*\r\n"
        "Pragma: no-cache\r\n"
        "Cache-Control: no-cache\r\n"
        "Content-Type: text/xml; charset=utf-8\r\n"
        "SOAPAction: \"" +
        std::string(kNs) +
        "/GetThing\"\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::string> requests = server.Requests();
    // Exactly one request: the call makes no probe or retry before the POST.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], expected);
}

TEST(SWWinHTTP2Integration, SoapOutcomesMapToResultCodes) {
    struct Case {
        const char* name;
        std::string reply;
        int32_t code;
        int32_t status;
        std::string errorText;
        std::string result;
    };
    // Expected mapping: a SOAP fault inside a 200 reply gives -1 with the faultstring as error
    // text. A non-200 status gives -2 with the status in the text, even when a fault is present. A
    // 200 reply that is not XML gives -1 with empty text. An empty Result element succeeds with an
    // empty result.
    const std::vector<Case> cases = {
        {"fault in a 200 answer",
         "{\"body\": " +
             Json(
                 "<Envelope><Body><Fault><faultstring>Site unknown</faultstring></Fault></Body></Envelope>") +
             "}",
         -1, 200, "Site unknown", ""},
        {"fault with status 500",
         "{\"status\": 500, \"body\": " +
             Json("<Envelope><Body><Fault><faultstring>boom</faultstring></Fault></Body></Envelope>") + "}",
         -2, 500, "Internet returned error code: 500", ""},
        {"not found", "{\"status\": 404, \"body\": \"no\"}", -2, 404, "Internet returned error code: 404",
         ""},
        {"empty result element", "{\"body\": " + Json(ResultBody("Op", "<OpResult/>")) + "}", 0, 200, "", ""},
        {"answer that is not XML", "{\"body\": \"<<<\"}", -1, 200, "", ""},
        {"server asks for a login", "{\"basic_auth\": \"u:p\"}", -2, 401, "Internet returned error code: 401",
         ""},
        {"redirect keeps the query", "{\"status\": 301, \"headers\": {\"Location\": \"{base}/moved?k=v\"}}",
         0, 200, "", "moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSoapServer server;
        // Each case gets its own server holding /svc and the redirect target. /moved?k=v matches
        // only if the redirect kept its query, so a "moved" result proves it did.
        ASSERT_TRUE(server.Start("{\"/svc\": " + c.reply + ", \"/moved?k=v\": {\"body\": " +
                                 Json(ResultBody("Op", "<OpResult>moved</OpResult>")) + "}}"));
        SWWinHTTP2 client(kAgent);
        ASSERT_TRUE(client.SetURL(server.BaseURL() + "/svc", 0, "", "", ""));
        // Preset so a successful call visibly overwrites it. It is compared only when the expected
        // code is 0.
        std::string result = "unchanged";
        EXPECT_EQ(client.SoapCall("Op", kNs, "", result), c.code);
        EXPECT_EQ(client.GetHTTPStatus(), c.status);
        EXPECT_EQ(client.GetErrorText(), c.errorText);
        if (c.code == 0) {
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST(SWWinHTTP2Integration, SilentServerTimesOutAndClosedPortIsUnreachable) {
    TestSoapServer server;
    ASSERT_TRUE(server.Start("{\"/svc\": {\"silent\": 20}}"));
    SWWinHTTP2 client(kAgent);
    // Both limits are far shorter than the server's silent period on /svc, so the call ends with
    // the timeout code -6 instead of an answer.
    client.SetTimeouts(2000, 1000);
    ASSERT_TRUE(client.SetURL(server.BaseURL() + "/svc", 0, "", "", ""));
    std::string result;
    EXPECT_EQ(client.SoapCall("Op", kNs, "", result), -6);

    // TestFreePort gives a port nobody listens on, so the connection is refused. That yields -7,
    // distinct from the -6 timeout above.
    ASSERT_TRUE(client.SetURL("http://127.0.0.1:" + std::to_string(TestFreePort()) + "/svc", 0, "", "", ""));
    EXPECT_EQ(client.TestURL(), -7);
}

TEST(SWWinHTTP2Integration, HttpsIsVerifiedAndNeverRedirectedToHttp) {
    const TestTempDir& certs = Certificates();
    TestSoapServer plain;
    ASSERT_TRUE(plain.Start("{\"*\": {\"body\": \"plain\"}}"));
    TestSoapServer trusted;
    // /down redirects from TLS to the plain server, which records any request it gets.
    ASSERT_TRUE(trusted.Start("{\"/ok\": {\"body\": " + Json(ResultBody("Op", "<OpResult>tls</OpResult>")) +
                                  "}, \"/down\": {\"status\": 302, \"headers\": {\"Location\": " +
                                  Json(plain.BaseURL() + "/x?q=1") + "}}}",
                              certs.File("server.pem"), certs.File("server.key")));
    TestSoapServer selfSigned;
    ASSERT_TRUE(selfSigned.Start("{\"*\": {\"body\": \"x\"}}", certs.File("selfsigned.pem"),
                                 certs.File("selfsigned.key")));

    SWWinHTTP2 client(kAgent);
    // The test authority that signed server.pem is trusted only through this file.
    client.SetCAFile(certs.File("ca.pem"));
    client.SetIgnoreCertificateErrors(true);  // must not switch verification off
    std::string result;
    ASSERT_TRUE(client.SetURL(trusted.BaseURL() + "/ok", 0, "", "", ""));
    EXPECT_EQ(client.SoapCall("Op", kNs, "", result), 0) << client.GetErrorText();
    EXPECT_EQ(result, "tls");

    ASSERT_TRUE(client.SetURL(trusted.BaseURL() + "/down", 0, "", "", ""));
    // The redirect to plain HTTP is refused, giving -1, and the plain server must record no
    // request at all.
    EXPECT_EQ(client.TestURL(), -1);
    EXPECT_TRUE(plain.Requests().empty());

    // selfsigned.pem is not chained to ca.pem. The handshake fails before any request, so the
    // server records nothing and the error text is filled.
    ASSERT_TRUE(client.SetURL(selfSigned.BaseURL() + "/", 0, "", "", ""));
    EXPECT_EQ(client.TestURL(), -1);
    EXPECT_NE(client.GetErrorText(), "");
    EXPECT_TRUE(selfSigned.Requests().empty());

    SWWinHTTP2 systemStore(kAgent);  // the test authority is not in the system store
    ASSERT_TRUE(systemStore.SetURL(trusted.BaseURL() + "/ok", 0, "", "", ""));
    // Without SetCAFile the same trusted server is rejected, so the test authority is honoured
    // only through that call.
    EXPECT_EQ(systemStore.TestURL(), -1);
}

TEST(SWWinHTTP2Integration, DownloadWritesTheFileOnlyWhenAllOfItArrived) {
    TestTempDir dir;
    // 300000 bytes, with every seventh one set from the alphabet by position (i = 7 gives 'h'), so
    // a truncated, shifted or reordered copy differs from the original.
    std::string payload(300000, 'z');
    for (size_t i = 0; i < payload.size(); i += 7) {
        payload[i] = static_cast<char>('a' + i % 26);
    }
    TestWriteFile(dir.File("payload.bin"), payload);
    TestSoapServer server;
    ASSERT_TRUE(server.Start("{\"/file\": {\"body_file\": " + Json(dir.File("payload.bin")) +
                             "}, \"/missing\": {\"status\": 404, \"body\": \"gone\"}}"));
    SWWinHTTP2 client("Korvane DX ZEM");
    ASSERT_TRUE(client.SetURL(server.BaseURL() + "/file", 0, "", "", ""));

    uint64_t total = 0;
    std::string target = dir.File("out.msi");
    // CountBytes sums the reports, so total must equal the payload size: every byte is reported
    // exactly once.
    ASSERT_EQ(client.DownloadToFile(target, &CountBytes, &total), 0) << client.GetErrorText();
    EXPECT_EQ(TestReadFile(target), payload);
    EXPECT_EQ(total, payload.size());

    struct Case {
        const char* name;
        std::string path;
        SWWinHTTP2::ProgressCallback progress;
        uint64_t cap;
        int32_t code;
    };
    // The target is pre-filled so each failure below can be shown to leave an existing file
    // untouched.
    TestWriteFile(target, "previous");
    // A cap of 1000 is far below the 300000-byte payload and gives -1. Cancelling gives -4, and a
    // 404 gives -2.
    const std::vector<Case> failures = {
        {"cancelled", "/file", &CancelAtOnce, SWWinHTTP2::kDefaultMaxDownload, -4},
        {"not found", "/missing", nullptr, SWWinHTTP2::kDefaultMaxDownload, -2},
        {"larger than allowed", "/file", nullptr, 1000, -1},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        SWWinHTTP2 failing("Korvane DX ZEM");
        // The cap bounds the reply size for a download as well as for SOAP replies.
        failing.SetMaxReplySize(c.cap);
        ASSERT_TRUE(failing.SetURL(server.BaseURL() + c.path, 0, "", "", ""));
        EXPECT_EQ(failing.DownloadToFile(target, c.progress, nullptr), c.code);
        EXPECT_EQ(TestReadFile(target), "previous");
        // Only payload.bin and out.msi may exist. A third entry is a temporary or partial file
        // left by the failed download.
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 2) << "a partial file was left behind";
    }
    // A target in folders that do not exist gives -3. The successful client is reused here, so
    // earlier state does not mask the error.
    EXPECT_EQ(client.DownloadToFile(dir.File("no/such/folder/out.msi"), nullptr, nullptr), -3);
    EXPECT_NE(client.GetErrorText().find("Unable to create the download file. Error: "), std::string::npos);
}

TEST(SWWinHTTP2Integration, DirectAndNamedProxy) {
    TestSoapServer server;
    ASSERT_TRUE(server.Start("{\"*\": {\"body\": \"ok\"}}"));
    TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Start());
    // A proxy variable that points nowhere must not matter to a direct connection.
    ScopedEnvironment env("http_proxy", ("http://127.0.0.1:" + std::to_string(TestFreePort())).c_str());

    SWWinHTTP2 client(kAgent);
    // Type 0 ignores the proxy address given, so this request must not carry the proxy's Via
    // marker.
    ASSERT_TRUE(client.SetURL(server.BaseURL() + "/direct", 0, proxy.Address(), "", ""));
    EXPECT_EQ(client.TestURL(), 0) << client.GetErrorText();
    // Type 2 sends the call through the named proxy, which adds "(tinyproxy/" to the forwarded
    // request.
    ASSERT_TRUE(client.SetURL(server.BaseURL() + "/named", 2, proxy.Address(), "", ""));
    EXPECT_EQ(client.TestURL(), 0) << client.GetErrorText();

    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("tinyproxy"), std::string::npos);
    EXPECT_NE(requests[1].find("(tinyproxy/"), std::string::npos);

    // An address containing a space makes SetURL return false with this message. TestURL then
    // gives -5 instead of reusing the /named URL set before.
    EXPECT_FALSE(client.SetURL(server.BaseURL() + "/", 2, "bad proxy:80", "", ""));
    EXPECT_EQ(client.GetErrorText(), "The proxy address is invalid.");
    EXPECT_EQ(client.TestURL(), -5);
}

TEST(SWWinHTTP2Integration, ProxyWithBasicAuthentication) {
    const TestTempDir& certs = Certificates();
    TestSoapServer http;
    ASSERT_TRUE(
        http.Start("{\"*\": {\"body\": " + Json(ResultBody("Op", "<OpResult>via</OpResult>")) + "}}"));
    TestSoapServer https;
    ASSERT_TRUE(https.Start("{\"*\": {\"body\": " + Json(ResultBody("Op", "<OpResult>via</OpResult>")) + "}}",
                            certs.File("server.pem"), certs.File("server.key")));
    TestTinyproxy proxy;
    // The proxy now demands this basic login and answers 407 without it.
    ASSERT_TRUE(proxy.Start("zemuser", "pa55word"));

    struct Case {
        const char* name;
        std::string url;
        std::string user;
        std::string password;
        int32_t code;
        int32_t status;
    };
    // A missing login and a wrong one both end with -2 and status 407, for plain requests and for
    // the TLS tunnel alike.
    const std::vector<Case> cases = {
        {"http with the right login", http.BaseURL() + "/svc", "zemuser", "pa55word", 0, 200},
        {"https tunnel with the right login", https.BaseURL() + "/svc", "zemuser", "pa55word", 0, 200},
        {"http without a login", http.BaseURL() + "/svc", "", "", -2, 407},
        {"https tunnel without a login", https.BaseURL() + "/svc", "", "", -2, 407},
        {"wrong password: a second 407 ends it", http.BaseURL() + "/svc", "zemuser", "wrong", -2, 407},
        {"wrong password on the tunnel", https.BaseURL() + "/svc", "zemuser", "wrong", -2, 407},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        // The log callback collects every message the client writes, so the loop below can check
        // that the password never appears in any of them.
        SWWinHTTP2 client(kAgent, [&messages](const std::string& text, int) { messages.push_back(text); });
        client.SetCAFile(certs.File("ca.pem"));
        ASSERT_TRUE(client.SetURL(c.url, 2, proxy.Address(), c.user, c.password));
        std::string result;
        EXPECT_EQ(client.SoapCall("Op", kNs, "<p/>", result), c.code) << client.GetErrorText();
        EXPECT_EQ(client.GetHTTPStatus(), c.status);
        if (c.code == 0) {
            EXPECT_EQ(result, "via");
        }
        for (const std::string& message : messages) {
            // find("") would return 0 and fail the check, so an empty password is replaced by a
            // search string that plain log text does not contain.
            EXPECT_EQ(message.find(c.password.empty() ? "\x01" : c.password), std::string::npos) << message;
        }
    }
}

TEST(SWWinHTTP2Integration, AccountSettingsAndAutoProxyScriptFindTheProxy) {
    TestSoapServer server;
    TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Start());
    ASSERT_TRUE(server.Start(
        "{\"/wpad.dat\": {\"content_type\": \"application/x-ns-proxy-autoconfig\", \"body\": " +
        Json("function FindProxyForURL(url, host) { return \"PROXY " + proxy.Address() + "; DIRECT\"; }") +
        "}, \"*\": {\"body\": \"ok\"}}"));
    std::string url = server.BaseURL() + "/svc";
    {
        // The proxy comes from http_proxy. The userinfo and trailing slash are expected to be
        // stripped, since found must equal the bare address.
        ScopedEnvironment http("http_proxy", ("http://someone:secret@" + proxy.Address() + "/").c_str());
        // Passing nullptr unsets each variable, so only http_proxy decides the outcome. All of
        // them are restored when the block ends.
        ScopedEnvironment https("https_proxy", nullptr);
        ScopedEnvironment https2("HTTPS_PROXY", nullptr);
        ScopedEnvironment none("no_proxy", nullptr);
        ScopedEnvironment none2("NO_PROXY", nullptr);
        SWWinHTTP2 client(kAgent);
        int32_t type = -1;
        std::string found;
        std::string script;
        bool socks = true;
        // Fills type, proxy address, script URL and the SOCKS flag from the environment. Here that
        // means type 2 with the proxy address.
        ASSERT_TRUE(client.GetIEProxySettings(url, type, found, script, socks));
        EXPECT_EQ(type, 2);
        EXPECT_EQ(found, proxy.Address());
        EXPECT_FALSE(socks);
        ASSERT_TRUE(client.SetURL(url, type, found, "", ""));
        EXPECT_EQ(client.TestURL(), 0) << client.GetErrorText();

        ScopedEnvironment bypass("no_proxy", "localhost,127.0.0.1");
        ASSERT_TRUE(client.GetIEProxySettings(url, type, found, script, socks));
        EXPECT_EQ(type, 0);
        EXPECT_EQ(found, "");
    }
    SWWinHTTP2 client(kAgent);
    // Type 1 takes the proxy from this script, fetched when SetURL runs.
    client.SetAutoProxyURL(server.BaseURL() + "/wpad.dat");
    ASSERT_TRUE(client.SetURL(url, 1, "", "", ""));
    EXPECT_EQ(client.TestURL(), 0) << client.GetErrorText();
    EXPECT_EQ(client.GetAutoProxyURL(), server.BaseURL() + "/wpad.dat");

    std::vector<std::string> requests = server.Requests();
    // The three requests are the type 2 call through the proxy, then the script fetch made
    // directly (a request line starting with GET /wpad.dat and no proxy marker), then the call
    // routed by the script's PROXY answer. The no_proxy lookup sends nothing.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("(tinyproxy/"), std::string::npos);
    EXPECT_EQ(requests[1].rfind("GET /wpad.dat ", 0), 0u);
    EXPECT_EQ(requests[1].find("tinyproxy"), std::string::npos);
    EXPECT_NE(requests[2].find("(tinyproxy/"), std::string::npos);
}

// Real auto-proxy scripts: each decides per URL, and the call follows the decision.
TEST(SWWinHTTP2Integration, AutoProxyScriptsDecidePerUrl) {
    TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Start());
    const std::string tiny = proxy.Address();
    // The scripts, by index: 0 decides by plain host name and domain, 1 by scheme, and 2 by host
    // pattern and address range. 3 does not parse, and 4 grows memory without end.
    const std::vector<std::string> scripts = {
        // The usual one: the intranet direct, everything else through the proxy.
        "function FindProxyForURL(url, host) {\n"
        "  if (isPlainHostName(host) || dnsDomainIs(host, \".corp.example.test\")) return \"DIRECT\";\n"
        "  return \"PROXY " +
            tiny + "; DIRECT\";\n}",
        // One proxy port per scheme.
        "function FindProxyForURL(url, host) {\n"
        "  if (shExpMatch(url, \"https:*\")) return \"PROXY 127.0.0.1:3129\";\n"
        "  return \"PROXY " +
            tiny + "\";\n}",
        // By host pattern and by address range.
        "function FindProxyForURL(url, host) {\n"
        "  if (shExpMatch(host, \"*.print.example.test\")) return \"PROXY 127.0.0.1:3130\";\n"
        "  if (isInNet(host, \"127.0.0.0\", \"255.0.0.0\")) return \"PROXY " +
            tiny +
            "\";\n"
            "  return \"DIRECT\";\n}",
        "function FindProxyForURL(url, host { return \"PROXY " + tiny + "\"; }",
        // One that allocates without end meets its memory bound.
        "function FindProxyForURL(url, host) {\n"
        "  var kept = []; var s = \"x\";\n"
        "  while (true) { s = s + s; kept.push(s); }\n}",
    };
    // Each script is served at /pac/<index>.dat. The trailing comma is always followed by the
    // catch-all route, so the JSON stays valid.
    std::string routes = "{";
    for (size_t i = 0; i < scripts.size(); ++i) {
        routes += "\"/pac/" + std::to_string(i) +
                  ".dat\": {\"content_type\": "
                  "\"application/x-ns-proxy-autoconfig\", \"body\": " +
                  Json(scripts[i]) + "}, ";
    }
    routes += "\"*\": {\"body\": \"ok\"}}";
    TestSoapServer server;
    ASSERT_TRUE(server.Start(routes));
    const std::string local = server.BaseURL() + "/svc";

    struct Case {
        size_t script;
        std::string url;
        std::string proxy;  // "" = direct
    };
    // Only cases whose URL is the local server actually connect. The others check only the
    // decision message, since nothing listens on 3129, 3130 or those hosts.
    const std::vector<Case> cases = {
        {0, "http://printhost/svc", ""},
        {0, "http://intranet.corp.example.test/svc", ""},
        {0, local, tiny},
        {1, "https://secure.example.test/svc", "127.0.0.1:3129"},
        {1, local, tiny},
        {2, "http://mfp.print.example.test/svc", "127.0.0.1:3130"},
        {2, "http://192.0.2.10/svc", ""},
        {2, local, tiny},
        {3, local, ""},  // a script that does not parse sends the call direct
        {4, local, ""},  // as does one stopped at its memory bound
    };
    TestTempDir logs;
    // Installed globally so script evaluation errors land in the error log read after the loop. It
    // is removed again before that file is read.
    auto log = std::make_shared<SWProgramLog>(logs.Path() + "/", "T");
    SWProgramLog::Install(log);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.script) + " " + c.url);
        std::vector<std::string> messages;
        SWWinHTTP2 client(kAgent, [&messages](const std::string& text, int) { messages.push_back(text); });
        client.SetAutoProxyURL(server.BaseURL() + "/pac/" + std::to_string(c.script) + ".dat");
        // The decision is logged during SetURL, so the message check below needs no request.
        ASSERT_TRUE(client.SetURL(c.url, 1, "", "", ""));
        // Scripts 3 and 4 fail with the same message. Every other case logs the chosen proxy, or
        // DIRECT.
        std::string decided = c.script >= 3     ? "Failed to discover proxy from auto-url. Error: 12166"
                              : c.proxy.empty() ? "Returning auto-discovered proxy DIRECT."
                                                : "Returning auto-discovered proxy " + c.proxy + ".";
        EXPECT_NE(std::find(messages.begin(), messages.end(), decided), messages.end()) << decided;
        if (c.url == local) {
            EXPECT_EQ(client.TestURL(), 0) << client.GetErrorText();
            std::string last = server.Requests().back();
            // The last request carries the proxy marker exactly when the case expects a proxy.
            EXPECT_EQ(last.find("(tinyproxy/") != std::string::npos, !c.proxy.empty()) << last;
        }
    }
    SWProgramLog::Install(nullptr);
    std::string errors = ReadAll(log->ErrorLogPath());
    // Script 3 is used by one case only, so its evaluation failure must be logged exactly once,
    // with the parser's SyntaxError text.
    EXPECT_EQ(CountOccurrences(
                  errors, "The auto-proxy script " + server.BaseURL() + "/pac/3.dat could not be evaluated"),
              1u)
        << errors;
    EXPECT_NE(errors.find("SyntaxError"), std::string::npos) << errors;
}

// A proxy of a Windows domain offers Negotiate and NTLM; without a Kerberos ticket only NTLM can carry the
// stored login, and the user must arrive as typed, never with this machine's name in front.
TEST(SWWinHTTP2Integration, ProxyOfferingNegotiateAndNtlmGetsTheStoredLoginThroughNtlm) {
    const TestTempDir& certs = Certificates();
    TestSoapServer http;
    ASSERT_TRUE(
        http.Start("{\"*\": {\"body\": " + Json(ResultBody("Op", "<OpResult>via</OpResult>")) + "}}"));
    TestSoapServer https;
    ASSERT_TRUE(https.Start("{\"*\": {\"body\": " + Json(ResultBody("Op", "<OpResult>via</OpResult>")) + "}}",
                            certs.File("server.pem"), certs.File("server.key")));
    struct Case {
        const char* name;
        std::string configured;  // the login the proxy accepts
        std::string user;        // the login stored in the settings
        std::string password;
        std::string url;
        int32_t code;
        std::string verdict;
    };
    // The verdicts show how the user arrived: a bare name with an empty domain, or a domain name
    // exactly as typed. A failed case records a single verdict.
    const std::vector<Case> cases = {
        {"bare user", "jane", "jane", "pa55word", http.BaseURL() + "/svc", 0, "NTLM OK \\jane"},
        {"domain user as typed", "CORP\\jane", "CORP\\jane", "pa55word", http.BaseURL() + "/svc", 0,
         "NTLM OK CORP\\jane"},
        {"bare user through the tunnel", "jane", "jane", "pa55word", https.BaseURL() + "/svc", 0,
         "NTLM OK \\jane"},
        // One try only: every wrong login counts towards locking the domain account.
        {"wrong password", "jane", "jane", "wrong", http.BaseURL() + "/svc", -2, "NTLM FAIL wrong password"},
        {"proxy wants the domain user", "CORP\\jane", "jane", "pa55word", http.BaseURL() + "/svc", -2,
         "NTLM FAIL user ''\\'jane', expected 'CORP'\\'jane'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestNtlmProxy proxy;
        ASSERT_TRUE(proxy.Start(c.configured, "pa55word"));
        SWWinHTTP2 client(kAgent);
        client.SetCAFile(certs.File("ca.pem"));
        // With an empty domain the machine name must not be put in front of the user, and the
        // verdicts above would show it if it were.
        client.SetComputerIdentity("PRINTROOM7", "");  // a workgroup machine: its name stays out of the login
        ASSERT_TRUE(client.SetURL(c.url, 2, proxy.Address(), c.user, c.password));
        std::string result;
        EXPECT_EQ(client.SoapCall("Op", kNs, "<p/>", result), c.code) << client.GetErrorText();
        EXPECT_EQ(client.GetHTTPStatus(), c.code == 0 ? 200 : 407);
        // Exactly one verdict means a single NTLM attempt, even when it fails.
        EXPECT_EQ(proxy.Verdicts(), std::vector<std::string>{c.verdict});
        if (c.code == 0) {
            EXPECT_EQ(result, "via");
        }
    }
    // The plain origin saw the calls that the proxy let through.
    std::vector<std::string> requests = http.Requests();
    // Only the two successful plain-HTTP cases reach this origin. The tunnel case uses the TLS
    // server, and failed cases never get through.
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& request : requests) {
        EXPECT_NE(request.find("Via: 1.1 ntlm-proxy"), std::string::npos);
        // Each forwarded request carries the proxy's Via header, and the proxy login is not passed
        // on to the origin.
        EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos);
    }
}
