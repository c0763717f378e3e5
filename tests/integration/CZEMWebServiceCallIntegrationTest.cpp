/*
 * Runs CZEMWebServiceCall against local HTTPS SOAP servers and tinyproxy instances. It checks the
 * exact request that is sent, the endpoint override file, how each server or network outcome maps
 * to a result code and error text, stored proxy settings of every type, and the connection test
 * with a remembered auto-proxy script. The fixture gives each test its own program folder and
 * settings store through SWFolders::ScopedOverride, writes the namespace, the accepted domains and
 * the CA file, and clears proxy variables. Servers take a JSON map of routes whose bodies are
 * built with Json, ResultBody and FaultBody.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/CZEMWebServiceCall.h"
#include "common/SWAutoProxy.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWWinHTTP2.h"
#include "platform/SWFolders.h"
#include "platform/tests/TestSupport.h"
#include "tests/integration/HttpTestPeers.h"

namespace {

// Written to the settings in SetUp; the exact request in the first test spells this namespace out
// literally, so the two must change together.
const char* kNs = "http://ws.example.test/Services/ZEM";

// Quotes text as a JSON string, escaping only quote and backslash, which is enough for the
// one-line XML and script bodies here; for example, a"b becomes "a\"b".
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// A SOAP response that wraps inner in <operation>Response in namespace kNs. For example,
// ResultBody("Op", "<OpResult>fine</OpResult>") is the body the tests expect the call to reduce to
// the result "fine".
std::string ResultBody(const std::string& operation, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
           operation + "Response xmlns=\"" + kNs + "\">" + inner + "</" + operation +
           "Response></soap:Body></soap:Envelope>";
}

// A soap:Fault with faultcode soap:Server; the fault cases expect this faultstring, or the HTTP
// status, after "Error: " in the error text.
std::string FaultBody(const std::string& text) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
           "<faultcode>soap:Server</faultcode><faultstring>" +
           text + "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
}

// Certificates made once for the whole program; the settings trust the test authority as a site's would.
const TestTempDir& Certificates() {
    // Function-local statics are made once and live to the end of the program, so every test
    // shares one set of certificate files.
    static TestTempDir dir;
    static bool made = TestMakeCertificates(dir.Path());
    // Checked on every call, so a failed certificate set-up shows in each test that uses it, not
    // only in the first.
    EXPECT_TRUE(made);
    return dir;
}

// A program folder and a settings store of its own, with no proxy variables from the machine.
class CZEMWebServiceCallIntegration : public ::testing::Test {
  protected:
    // Members are built in declaration order: mDir exists before Roots() uses it, and mStore is
    // built only once the override is active, so it writes to this test's ZEM.reg.
    CZEMWebServiceCallIntegration() : mScoped(Roots()) { Certificates(); }
    void SetUp() override {
        // The remembered script is process-wide; without this reset, the script that
        // ConnectionTestAndTheRememberedScript sets would steer later tests, and TearDown clears
        // it again.
        SWAutoProxyMemory::Reset();
        ASSERT_TRUE(mStore.mblnWriteRegistryString("WebServiceNamespace", kNs));
        ASSERT_TRUE(mStore.mblnWriteRegistryString("AcceptedServerDomains", "localhost"));
        // Makes server.pem verify against the test authority, while selfsigned.pem does not.
        ASSERT_TRUE(mStore.mblnWriteRegistryString("ServerCAFile", Certificates().File("ca.pem")));
    }
    void TearDown() override { SWAutoProxyMemory::Reset(); }

    SWFolders::Roots Roots() {
        std::filesystem::create_directories(mDir.File("program"));
        SWFolders::Roots roots;
        roots.programFolder = mDir.File("program");
        roots.settingsFile = mDir.File("ZEM.reg");
        return roots;
    }
    void SetEndpoint(const std::string& url) {
        ASSERT_TRUE(mStore.mblnWriteRegistryString("WebServiceURL", url));
    }
    void SetTestPage(const std::string& url) {
        ASSERT_TRUE(mStore.mblnWriteRegistryString("ConnectionTestURL", url));
    }

    TestTempDir mDir;
    SWFolders::ScopedOverride mScoped;
    SWRegistryHelpers mStore;
    // These remove the machine's proxy variables for the whole test and restore them when the
    // fixture is destroyed; the proxy test sets https_proxy again per case.
    ScopedEnvironment mHttp{"http_proxy", nullptr};
    ScopedEnvironment mHttps{"https_proxy", nullptr};
    ScopedEnvironment mHttpsUpper{"HTTPS_PROXY", nullptr};
    ScopedEnvironment mNoProxy{"no_proxy", nullptr};
    ScopedEnvironment mNoProxyUpper{"NO_PROXY", nullptr};
};

TEST_F(CZEMWebServiceCallIntegration, CallSendsTheExactRequestToTheEndpointOrTheOverride) {
    const TestTempDir& certs = Certificates();
    TestSoapServer server;
    ASSERT_TRUE(server.Start(
        "{\"/Services/ZEMWebService.asmx\": {\"body\": " +
            Json(ResultBody("UploadZEMScanData", "<UploadZEMScanDataResult>true</UploadZEMScanDataResult>")) +
            "}}",
        certs.File("server.pem"), certs.File("server.key")));
    SetEndpoint(server.BaseURL() + "/Services/ZEMWebService.asmx");

    // The expected body below shows the escaping: k<1>& is sent as k&lt;1&gt;&amp;.
    std::string parameters = CZEMWebServiceCall::mstrXmlParameter("siteKey", "k<1>&") +
                             CZEMWebServiceCall::mstrXmlParameter("scanData", "H4sIAAAA");
    CZEMWebServiceCall call(CZEMProxySettings(), false);
    std::string result;
    ASSERT_EQ(call.Call("UploadZEMScanData", parameters, result), 0) << call.GetErrorText();
    EXPECT_EQ(result, "true");

    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<UploadZEMScanData xmlns=\"http://ws.example.test/Services/ZEM\">"
        "<siteKey>k&lt;1&gt;&amp;</siteKey><scanData>H4sIAAAA</scanData>"
        "</UploadZEMScanData></soap:Body></soap:Envelope>";
    std::string expected =
        "POST /Services/ZEMWebService.asmx HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
        "\r\nUser-Agent: Korvane ZEM\r\nAccept: */*\r\nPragma: no-cache\r\n"
        "Cache-Control: no-cache\r\nContent-Type: text/xml; charset=utf-8\r\n"
        "SOAPAction: \"http://ws.example.test/Services/ZEM/UploadZEMScanData\"\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], expected);

    // The override file's first line replaces the endpoint when its host is accepted.
    TestSoapServer staging;
    ASSERT_TRUE(staging.Start(
        "{\"/staging.asmx\": {\"body\": " +
            Json(ResultBody("CheckForUpdates", "<CheckForUpdatesResult>staged</CheckForUpdatesResult>")) +
            "}}",
        certs.File("server.pem"), certs.File("server.key")));
    std::string overrideURL = "https://localhost:" + std::to_string(staging.Port()) + "/staging.asmx";
    // The file stays in the program folder, so later calls in this test read it again; the
    // trailing CRLF must not become part of the URL.
    TestWriteFile(mDir.File("program/ZEMENGINEURL.txt"), overrideURL + "\r\n");
    CZEMWebServiceCall overridden(CZEMProxySettings(), false);
    ASSERT_EQ(overridden.Call("CheckForUpdates", "", result), 0) << overridden.GetErrorText();
    EXPECT_EQ(result, "staged");
    // The endpoint server still has one request, so the call went only to the override.
    EXPECT_EQ(server.Requests().size(), 1u);

    // 127.0.0.1 is not an accepted domain: the endpoint setting is used again.
    TestWriteFile(mDir.File("program/ZEMENGINEURL.txt"),
                  "https://127.0.0.1:" + std::to_string(staging.Port()) + "/staging.asmx?x=localhost/");
    CZEMWebServiceCall refused(CZEMProxySettings(), false);
    ASSERT_EQ(refused.Call("UploadZEMScanData", "", result), 0) << refused.GetErrorText();
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(staging.Requests().size(), 1u);
}

TEST_F(CZEMWebServiceCallIntegration, ServerOutcomesMapToResultCodes) {
    const TestTempDir& certs = Certificates();
    TestSoapServer server;
    ASSERT_TRUE(server.Start(
        "{\"/ok\": {\"body\": " + Json(ResultBody("Op", "<OpResult>fine</OpResult>")) +
            "}, \"/fault\": {\"body\": " + Json(FaultBody("Site key unknown")) +
            "}, \"/500\": {\"status\": 500, \"body\": " + Json(FaultBody("Server was unable to process")) +
            "}, \"/moved\": {\"status\": 302, \"headers\": {\"Location\": \"{base}/ok\"}}"
            ", \"/silent\": {\"silent\": 20}}",
        certs.File("server.pem"), certs.File("server.key")));
    TestSoapServer selfSigned;
    ASSERT_TRUE(selfSigned.Start("{\"*\": {\"body\": \"x\"}}", certs.File("selfsigned.pem"),
                                 certs.File("selfsigned.key")));

    struct Case {
        const char* name;
        std::string url;
        int32_t code;
        std::string text;  // prefix of the error text
    };
    // Codes as these cases fix them: 0 result, 1 no connection, 3 timeout, 4 a failed SOAP or HTTP
    // exchange. The redirect is followed to /ok and yields "fine".
    const std::vector<Case> cases = {
        {"result", server.BaseURL() + "/ok", 0, ""},
        {"redirect", server.BaseURL() + "/moved", 0, ""},
        {"fault with 200", server.BaseURL() + "/fault", 4, "Soap call 'Op' failed. Error: Site key unknown"},
        {"fault with 500", server.BaseURL() + "/500", 4,
         "Soap call 'Op' failed. Error: Internet returned error code: 500"},
        {"not found", server.BaseURL() + "/missing", 4,
         "Soap call 'Op' failed. Error: Internet returned error code: 404"},
        {"silent server", server.BaseURL() + "/silent", 3,
         "A timeout occurred. Please check your internet connection and your proxy settings"},
        {"closed port", "https://127.0.0.1:" + std::to_string(TestFreePort()) + "/svc", 1,
         "Could not connect to Dalmoor. The system is unavailable or your proxy settings may be incorrect."},
        {"self-signed certificate", selfSigned.BaseURL() + "/svc", 4,
         "Soap call 'Op' failed. Error: Unexpected error occurred: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEndpoint(c.url);
        CZEMWebServiceCall call(CZEMProxySettings(), false);
        // Short timeouts let the silent server end as code 3 without holding up the test.
        call.SetTimeouts(2000, 1000);
        std::string result;
        EXPECT_EQ(call.Call("Op", "<p>1</p>", result), c.code) << call.GetErrorText();
        // Only a prefix is compared: an empty text matches any error text, and the self-signed
        // case goes on with a message that is not fixed here.
        EXPECT_EQ(call.GetErrorText().substr(0, c.text.size()), c.text);
        if (c.code == 0) {
            EXPECT_EQ(result, "fine");
        }
    }
    // The handshake with the self-signed server failed before any HTTP request reached it.
    EXPECT_TRUE(selfSigned.Requests().empty());
}

// The endpoint is HTTPS, so every proxy answer here comes during CONNECT.
TEST_F(CZEMWebServiceCallIntegration, StoredProxySettingsReachTheServer) {
    const TestTempDir& certs = Certificates();
    TestSoapServer server;
    ASSERT_TRUE(
        server.Start("{\"*\": {\"body\": " + Json(ResultBody("Op", "<OpResult>via</OpResult>")) + "}}",
                     certs.File("server.pem"), certs.File("server.key")));
    TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Start("zemuser", "pa55word"));
    // A free port with no listener, used where a proxy must be unreachable.
    const std::string deadProxy = "127.0.0.1:" + std::to_string(TestFreePort());
    TestSoapServer scripts;
    auto pac = [](const std::string& address) {
        return Json("function FindProxyForURL(url, host) { return \"PROXY " + address + "\"; }");
    };
    ASSERT_TRUE(scripts.Start("{\"/good.pac\": {\"body\": " + pac(proxy.Address()) +
                              "}, \"/dead.pac\": {\"body\": " + pac(deadProxy) + "}}"));
    SetEndpoint(server.BaseURL() + "/Services/ZEMWebService.asmx");

    struct Case {
        const char* name;
        int32_t type;
        std::string address;
        bool authenticate;
        std::string password;
        const char* httpsProxy;  // the account's proxy variable
        int32_t code;
        const char* text;
    };
    // Proxy types as used here: 0 direct, 2 the named address, 3 the account's https_proxy, 4 a
    // script at the address. Code 2 marks a proxy that refused the login. A null text leaves the
    // error text unchecked.
    const std::vector<Case> cases = {
        {"direct ignores the address", 0, deadProxy, false, "", nullptr, 0, ""},
        {"named proxy with its login", 2, proxy.Address(), true, "pa55word", nullptr, 0, ""},
        {"login kept but authenticate off", 2, proxy.Address(), false, "pa55word", nullptr, 2,
         "Your proxy server requires authentication."},
        {"wrong password", 2, proxy.Address(), true, "wrong", nullptr, 2,
         "The login or password are incorrect for the proxy server."},
        {"named proxy not running", 2, deadProxy, false, "", nullptr, 1,
         "Could not connect to Dalmoor. The system is unavailable or your proxy settings may be incorrect."},
        {"account settings", 3, "", true, "pa55word", "http://127.0.0.1:1/", 1, nullptr},
        {"account settings with the login", 3, "", true, "pa55word", nullptr, 0, ""},
        {"script at the address", 4, scripts.BaseURL() + "/good.pac", true, "pa55word", nullptr, 0, ""},
        {"script naming a dead proxy", 4, scripts.BaseURL() + "/dead.pac", false, "", nullptr, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // By default the account variable names the guarded proxy without credentials, so type 3
        // succeeds only when the stored login is sent; the first type 3 case points it at port 1
        // instead.
        std::string account = c.httpsProxy != nullptr ? c.httpsProxy : "http://" + proxy.Address();
        ScopedEnvironment env("https_proxy", account.c_str());
        CZEMProxySettings settings;
        settings.mintProxyType = c.type;
        settings.mstrAddress = c.address;
        // The login is always stored; mblnAuthenticate alone decides whether it is used, as the
        // "authenticate off" case shows.
        settings.mstrLogin = "zemuser";
        settings.mstrPassword = c.password;
        settings.mblnAuthenticate = c.authenticate;
        ASSERT_TRUE(settings.Save(mStore));

        CZEMWebServiceCall call;  // loads what was saved
        std::string result;
        EXPECT_EQ(call.Call("Op", "", result), c.code) << call.GetErrorText();
        if (c.text != nullptr) {
            EXPECT_EQ(call.GetErrorText(), c.text);
        }
    }
}

TEST_F(CZEMWebServiceCallIntegration, ConnectionTestAndTheRememberedScript) {
    TestSoapServer page;
    ASSERT_TRUE(page.Start("{\"/\": {\"body\": \"<html/>\"}}"));
    TestTinyproxy open;
    ASSERT_TRUE(open.Start());
    TestTinyproxy guarded;
    ASSERT_TRUE(guarded.Start("zemuser", "pa55word"));
    TestSoapServer scripts;
    ASSERT_TRUE(scripts.Start(
        "{\"/wpad.dat\": {\"body\": " +
        Json("function FindProxyForURL(url, host) { return \"PROXY " + open.Address() + "\"; }") + "}}"));

    SetTestPage(page.BaseURL() + "/");
    CZEMProxySettings direct;
    CZEMWebServiceCall test(direct, true);
    EXPECT_EQ(test.TestConnection(), 0) << test.GetErrorText();

    CZEMProxySettings authOff;
    authOff.mintProxyType = 2;
    authOff.mstrAddress = guarded.Address();
    CZEMWebServiceCall refused(authOff, true);
    // The guarded proxy answers without the login, so the call ends with code 2 and never reaches
    // the page.
    EXPECT_EQ(refused.TestConnection(), 2);
    EXPECT_EQ(refused.GetErrorText(), "Your proxy server requires authentication.");

    SetTestPage(page.BaseURL() + "/missing");
    CZEMWebServiceCall missing(direct, true);
    EXPECT_EQ(missing.TestConnection(), 4);
    EXPECT_EQ(missing.GetErrorText(),
              "Unable to connect to internet. Error: Internet returned error code: 404");

    SetTestPage("http://127.0.0.1:" + std::to_string(TestFreePort()) + "/");
    CZEMWebServiceCall closed(direct, true);
    // Nothing listens on the free port, so this is code 1, and the page sees no request.
    EXPECT_EQ(closed.TestConnection(), 1);

    // Automatic detection: the script remembered by the process is used by every later call without a new
    // search (a search would find nothing here and go direct).
    SetTestPage(page.BaseURL() + "/");
    // The process now remembers this script. With type 1 the calls below go through the open proxy
    // it names, which requests 2 and 3 show.
    SWAutoProxyMemory::Set(scripts.BaseURL() + "/wpad.dat");
    CZEMProxySettings automatic;
    automatic.mintProxyType = 1;
    for (int i = 0; i < 2; ++i) {
        CZEMWebServiceCall call(automatic, false);
        EXPECT_EQ(call.TestConnection(), 0) << call.GetErrorText();
    }
    std::string remembered;
    EXPECT_TRUE(SWAutoProxyMemory::Get(remembered));
    EXPECT_EQ(remembered, scripts.BaseURL() + "/wpad.dat");

    std::vector<std::string> requests = page.Requests();
    // The refused and closed-port calls never reached the page, which leaves these four.
    ASSERT_EQ(requests.size(), 4u);  // direct, 404, and the two automatic ones
    EXPECT_EQ(requests[0].find("tinyproxy"), std::string::npos);
    EXPECT_NE(requests[2].find("(tinyproxy/"), std::string::npos);
    EXPECT_NE(requests[3].find("(tinyproxy/"), std::string::npos);
    // Two calls made two fetches: the remembered address spares the search but the script is still
    // downloaded on each call.
    EXPECT_EQ(scripts.Requests().size(), 2u);
}

}  // namespace
