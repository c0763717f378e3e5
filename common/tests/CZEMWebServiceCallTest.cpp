/*
 * Tests the web service call layer: where the service URL comes from, and when an override file in
 * the program folder is accepted or ignored. It also covers how endpoints, namespaces, accepted
 * domains and the test page are read from the settings store, with malformed values falling back
 * to defaults. Further tests check how client results map to codes and texts, how parameters are
 * XML-escaped, how a linked settings folder in an account home is logged once, and that the reset
 * flag clears the remembered auto-proxy script. The fixture points the program folder and settings
 * file into a temporary folder for each test and sets the program back to the engine afterwards.
 */
#include "common/CZEMWebServiceCall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/SWAutoProxy.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWWinHTTP2.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// The built-in engine endpoint, expected whenever no override is accepted.
const std::string kDefault = ZEMServerSettings::kDefaultWebServiceURL;

// The program folder and the settings store of one test.
class CZEMWebServiceCallTest : public ::testing::Test {
  protected:
    // Members are built in declaration order: mFolder first, then mScoped from Roots(), which
    // creates the program folder, and mStore only once the override is in place.
    CZEMWebServiceCallTest() : mScoped(Roots()) {}
    void TearDown() override { ZEMServerSettings::SetProgram(ZEMProgram::Engine); }

    SWFolders::Roots Roots() {
        std::filesystem::create_directories(mFolder / "program");
        SWFolders::Roots roots;
        roots.programFolder = mFolder / "program";
        roots.settingsFile = mFolder / "ZEM.reg";
        return roots;
    }
    std::string OverridePath() { return mFolder / "program/ZEMENGINEURL.txt"; }
    // Any earlier file or folder is removed first so each case starts fresh. The content is
    // written byte for byte, and then the mode is set.
    void WriteOverride(const std::string& content, mode_t mode = 0644) {
        std::filesystem::remove(OverridePath());
        std::ofstream(OverridePath(), std::ios::binary) << content;
        chmod(OverridePath().c_str(), mode);
    }
    // A new call object with empty proxy settings and no reset, used only to ask for its URL.
    std::string ServiceURL() { return CZEMWebServiceCall(CZEMProxySettings(), false).mstrGetServiceURL(); }

    TempFolder mFolder;
    SWFolders::ScopedOverride mScoped;
    SWRegistryHelpers mStore;
};

TEST_F(CZEMWebServiceCallTest, OverrideFileIsUsedOnlyForAnHttpsURLOnAnAcceptedHost) {
    EXPECT_EQ(ServiceURL(), kDefault) << "no file";

    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // empty: the default endpoint
    };
    const std::string staging = "https://staging.dalmoor.com/Services/ZEMWebService.asmx";
    // Only the text before the first control character or NUL counts. It must be an https URL with
    // no blank and no user part, whose host is an accepted domain or ends in a dot followed by
    // one; the host's case does not matter, and a port or query may follow. Content not before the
    // first line end, an empty file, or one beyond the size limit gives the default.
    const std::vector<Case> cases = {
        {"line end is cut off", staging + "\r\n", staging},
        {"other domain, upper-case host, port", "https://WS.Korvane.COM:8443/x?site=1\n",
         "https://WS.Korvane.COM:8443/x?site=1"},
        {"text after a control character is dropped", staging + "\x01junk", staging},
        {"a NUL ends the text", staging + std::string(1, '\0') + "https://evil.test/", staging},
        {"nothing before the first line end", "\r\n" + staging, ""},
        {"no scheme", "ws.dalmoor.com/Services/ZEMWebService.asmx", ""},
        {"plain http", "http://ws.dalmoor.com/Services/ZEMWebService.asmx", ""},
        {"domain only in the path", "https://evil.test/ws.dalmoor.com/", ""},
        {"domain only in the query", "https://evil.test/x?h=ws.dalmoor.com/", ""},
        {"domain only as user", "https://ws.dalmoor.com@evil.test/", ""},
        {"user part on an accepted host", "https://me@ws.dalmoor.com/", ""},
        {"domain as a host prefix", "https://ws.dalmoor.com.evil.test/", ""},
        {"domain glued to another label", "https://evildalmoor.com/", ""},
        {"blank inside", "https://ws.dalmoor.com/a b", ""},
        {"empty file", "", ""},
        {"larger than a URL can be", staging + std::string(5000, 'x'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteOverride(c.content);
        EXPECT_EQ(ServiceURL(), c.expected.empty() ? kDefault : c.expected);
    }

    WriteOverride(staging, 0444);
    EXPECT_EQ(ServiceURL(), kDefault) << "a read-only file counts as absent";
    std::filesystem::remove(OverridePath());
    std::filesystem::create_directory(OverridePath());
    EXPECT_EQ(ServiceURL(), kDefault) << "a folder of that name";
}

// A service sees its program folder read-only: the file counts by its mode bits, not by whether it could be
// opened for writing. Run in a child with a mount namespace of its own (a user namespace lets it mount
// without root), where the folder is bound read-only.
TEST_F(CZEMWebServiceCallTest, OverrideFileCountsInAReadOnlyFolderUnlessMarkedReadOnlyOrInUse) {
    const std::string staging = "https://staging.dalmoor.com/Services/ZEMWebService.asmx";
    // Runs ServiceURL in a forked child and returns its exit status: 0 for the override, 1 for the
    // default, 3 for anything else, 2 if the read-only folder could not be set up, and -1 if the
    // child did not exit normally.
    auto urlInReadOnlyFolder = [&]() {
        pid_t child = fork();
        if (child == 0) {
            const std::string folder = mFolder / "program";
            const bool root = geteuid() == 0;
            // Root needs only a new mount namespace, while other users first enter a user
            // namespace so they may mount. Mounts are made private so the bind stays in the child.
            // The folder is then bound onto itself and remounted read-only, and the write check
            // must fail with EROFS to prove the folder really is read-only.
            if ((root ? unshare(CLONE_NEWNS) : unshare(CLONE_NEWUSER | CLONE_NEWNS)) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
                access(OverridePath().c_str(), W_OK) == 0 || errno != EROFS) {
                _exit(2);
            }
            const std::string url = ServiceURL();
            _exit(url == staging ? 0 : url == kDefault ? 1 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // With write bits the file counts even though the folder forbids writing; with all write bits
    // off it does not.
    WriteOverride(staging, 0644);
    EXPECT_EQ(urlInReadOnlyFolder(), 0) << "0 the override, 1 the default, 2 no read-only folder";
    WriteOverride(staging, 0444);
    EXPECT_EQ(urlInReadOnlyFolder(), 1) << "a file marked read-only counts as absent";

    WriteOverride(staging, 0644);
    // While an exclusive flock is held on a separate open of the file, the file counts as in use
    // and the default is returned. Once it is closed, the override is used again.
    int holder = open(OverridePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(ServiceURL(), kDefault) << "a file another program holds is in use";
    close(holder);
    EXPECT_EQ(ServiceURL(), staging);
}

TEST_F(CZEMWebServiceCallTest, EndpointsNamespacesAndDomainsAreSettings) {
    ZEMServerSettings engine = ZEMServerSettings::Read();
    EXPECT_EQ(engine.mstrServiceURL, kDefault);
    EXPECT_EQ(engine.mstrNamespace, ZEMServerSettings::kDefaultWebServiceNamespace);
    // Switching to the update helper switches the defaults to the update endpoint and namespace.
    ZEMServerSettings::SetProgram(ZEMProgram::UpdateHelper);
    ZEMServerSettings update = ZEMServerSettings::Read();
    EXPECT_EQ(update.mstrServiceURL, ZEMServerSettings::kDefaultUpdateServiceURL);
    EXPECT_EQ(update.mstrServiceURL.rfind("https://", 0), 0u);
    EXPECT_EQ(update.mstrNamespace, ZEMServerSettings::kDefaultUpdateServiceNamespace);

    ASSERT_TRUE(mStore.mblnWriteRegistryString("UpdateServiceURL", "https://localhost:8443/Update.asmx"));
    ASSERT_TRUE(mStore.mblnWriteRegistryString("UpdateServiceNamespace", "urn:test:update"));
    // Domains are split at commas, trimmed and lower-cased; for example, "LocalHost, test.example"
    // gives localhost and test.example.
    ASSERT_TRUE(mStore.mblnWriteRegistryString("AcceptedServerDomains", "LocalHost, test.example"));
    ASSERT_TRUE(mStore.mblnWriteRegistryString("ConnectionTestURL", "http://127.0.0.1:9/"));
    update = ZEMServerSettings::Read();
    EXPECT_EQ(update.mstrServiceURL, "https://localhost:8443/Update.asmx");
    EXPECT_EQ(update.mstrNamespace, "urn:test:update");
    EXPECT_EQ(update.mAcceptedDomains, (std::vector<std::string>{"localhost", "test.example"}));
    EXPECT_EQ(update.mstrTestPageURL, "http://127.0.0.1:9/");
    WriteOverride("https://a.test.example/svc");
    EXPECT_EQ(ServiceURL(), "https://a.test.example/svc");
    // Once the store lists domains, only they count, so an override on a default domain is refused
    // and the update URL from the store applies.
    WriteOverride("https://ws.dalmoor.com/svc");
    EXPECT_EQ(ServiceURL(), "https://localhost:8443/Update.asmx") << "the default domains no longer count";

    // Malformed values keep their defaults.
    ASSERT_TRUE(mStore.mblnWriteRegistryString("UpdateServiceURL", "http://ws.dalmoor.com/Update.asmx"));
    // Each malformed value falls back on its own: an http service URL, a namespace with markup
    // characters, a domain list where one entry holds a slash, and an ftp test page. A single bad
    // domain drops the whole list, so good.test is not kept.
    ASSERT_TRUE(mStore.mblnWriteRegistryString("UpdateServiceNamespace", "urn:x\"><evil/>"));
    ASSERT_TRUE(mStore.mblnWriteRegistryString("AcceptedServerDomains", "good.test;bad/domain"));
    ASSERT_TRUE(mStore.mblnWriteRegistryString("ConnectionTestURL", "ftp://files.test/"));
    update = ZEMServerSettings::Read();
    EXPECT_EQ(update.mstrServiceURL, ZEMServerSettings::kDefaultUpdateServiceURL);
    EXPECT_EQ(update.mstrNamespace, ZEMServerSettings::kDefaultUpdateServiceNamespace);
    EXPECT_EQ(update.mAcceptedDomains, (std::vector<std::string>{"dalmoor.com", "korvane.com"}));
    EXPECT_EQ(update.mstrTestPageURL, ZEMServerSettings::kDefaultTestPageURL);
}

TEST_F(CZEMWebServiceCallTest, ClientResultsTranslateToCodesAndTexts) {
    struct Case {
        int32_t client;
        int32_t status;
        bool authenticate;
        int32_t code;
        const char* text;  // nullptr: left as it was
    };
    // -7 gives code 1, -6 gives 3, and -2 with status 407 gives 2, with a text that depends on
    // whether authentication was already on. Every other pair gives 4 and leaves the text empty.
    const std::vector<Case> cases = {
        {-7, 0, false, 1,
         "Could not connect to Dalmoor. The system is unavailable or your proxy settings may be incorrect."},
        {-6, 0, false, 3,
         "A timeout occurred. Please check your internet connection and your proxy settings"},
        {-2, 407, false, 2, "Your proxy server requires authentication."},
        {-2, 407, true, 2, "The login or password are incorrect for the proxy server."},
        {-2, 500, false, 4, nullptr},
        {-2, 401, false, 4, nullptr},
        {-1, 407, false, 4, nullptr},
        {-5, 0, false, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.client) + "/" + std::to_string(c.status));
        CZEMProxySettings settings;
        settings.mblnAuthenticate = c.authenticate;
        CZEMWebServiceCall call(settings, false);
        EXPECT_EQ(call.mintTranslateError(c.client, c.status), c.code);
        EXPECT_EQ(call.GetErrorText(), c.text == nullptr ? "" : c.text);
    }
}

TEST_F(CZEMWebServiceCallTest, ConnectionThatCannotBeSetUpGivesTheClientText) {
    CZEMProxySettings settings;
    settings.mintProxyType = 2;
    // An address with a blank cannot be set up, so both Call and TestConnection return 4 with the
    // same text.
    settings.mstrAddress = "not a proxy:80";
    CZEMWebServiceCall call(settings, false);
    std::string result;
    EXPECT_EQ(call.Call("CheckForUpdates", "", result), 4);
    EXPECT_EQ(call.GetErrorText(), "The proxy address is invalid.");
    CZEMWebServiceCall test(settings, false);
    EXPECT_EQ(test.TestConnection(), 4);
    EXPECT_EQ(test.GetErrorText(), "The proxy address is invalid.");
}

TEST_F(CZEMWebServiceCallTest, ParametersAreEscaped) {
    // <, >, & and ' are escaped while a double quote stays as is; a name with a blank or with
    // markup gives an empty result.
    EXPECT_EQ(CZEMWebServiceCall::mstrXmlParameter("siteKey", "a<b>&'c\"</siteKey><x>"),
              "<siteKey>a&lt;b&gt;&amp;&apos;c\"&lt;/siteKey&gt;&lt;x&gt;</siteKey>");
    EXPECT_EQ(CZEMWebServiceCall::mstrXmlParameter("bad name", "x"), "");
    EXPECT_EQ(CZEMWebServiceCall::mstrXmlParameter("a><b", "x"), "");
}

// An account whose settings folder is a link gets only the machine's proxy; the error log says so once, with
// the link, though every call reads the settings again.
TEST_F(CZEMWebServiceCallTest, AnAccountsLinkedSettingsFolderIsNamedOnceInTheLog) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the home must be the account's own";
    }
    SWFolders::Roots roots = *SWFolders::CurrentOverride();
    roots.accountHomes = mFolder / "homes";
    SWFolders::ScopedOverride homes(roots);
    std::filesystem::create_directories(mFolder / "elsewhere/environment.d");
    std::ofstream(mFolder / "elsewhere/environment.d/proxy.conf") << "https_proxy=http://127.0.0.1:1/\n";
    std::filesystem::create_directories(mFolder / "homes/nobody");
    // The account's .config is a link to a folder that holds a proxy file, so that proxy must be
    // passed over.
    std::filesystem::create_directory_symlink(mFolder / "elsewhere", mFolder / "homes/nobody/.config");
    auto log = std::make_shared<SWProgramLog>(mFolder.Path() + "/", "Test", 0);
    SWProgramLog::Install(log);

    CZEMProxySettings settings;
    // Type 3 with login nobody leads the call to that account's home, as the expected log line
    // shows.
    settings.mintProxyType = 3;
    settings.mstrLogin = "nobody";
    // Two calls, each with its own client, still give exactly one message and one line in the
    // whole log.
    for (int call = 0; call < 2; ++call) {
        SWWinHTTP2 client("test");
        // ApplyProxySettings still succeeds, using only the machine's proxy.
        EXPECT_TRUE(CZEMWebServiceCall(settings, false).ApplyProxySettings(client, kDefault));
    }
    SWProgramLog::Install(nullptr);
    log->Close();
    const std::string errors = ReadAll(log->ErrorLogPath());
    EXPECT_EQ(CountOccurrences(errors,
                               "CZEMWebServiceCall - The proxy settings of account nobody are passed "
                               "over, as '" +
                                   mFolder / "homes/nobody/.config" +
                                   "' is a link, which is not followed below a home: only the "
                                   "machine's proxy settings apply."),
              1u)
        << errors;
    EXPECT_EQ(CountOccurrences(errors, "\n"), 1u) << errors;
}

TEST_F(CZEMWebServiceCallTest, ResetFlagForgetsTheAutoProxyScript) {
    SWAutoProxyMemory::Set("http://wpad.example.test/wpad.dat");
    std::string url;
    { CZEMWebServiceCall keep(CZEMProxySettings(), false); }
    EXPECT_TRUE(SWAutoProxyMemory::Get(url));
    { CZEMWebServiceCall reset(CZEMProxySettings(), true); }
    EXPECT_FALSE(SWAutoProxyMemory::Get(url));
}

}  // namespace
