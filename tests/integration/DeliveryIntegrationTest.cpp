// The scan upload and the configuration download against the test management server (HTTPS with the test
// authority, on loopback), which decodes every upload with its own reference cipher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/config/ZEMSiteKey.h"
#include "ZEM/Engine/cycle/CCancelToken.h"
#include "ZEM/Engine/delivery/CConfigDownload.h"
#include "ZEM/Engine/delivery/CScanDataUpload.h"
#include "ZEM/Engine/delivery/ZEMServiceCall.h"
#include "common/CZEMProxySettings.h"
#include "common/SWAutoProxy.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWWinHTTP2.h"
#include "platform/SWFolders.h"
#include "tests/integration/HttpTestPeers.h"
#include "tests/tools/CipherReference.h"

namespace {

namespace fs = std::filesystem;

const char* kNamespace = "http://ws.example.test/Services/ZEM";
// Carries XML-special characters on purpose: the CheckForUpdates request must hold it escaped as
// &lt;&amp;&gt;, while the upload's call record holds it as typed.
const char* kSiteKey = "ACME-7<&>";

// Function-local statics make the certificate authority once per test program and share it with
// every fixture; the check runs on each call, so a failed make is reported in every test that
// needs the certificates.
const TestTempDir& Certificates() {
    static TestTempDir dir;
    static bool made = TestMakeCertificates(dir.Path());
    EXPECT_TRUE(made);
    return dir;
}

// tests/servers/management_server.py over HTTPS; the script file scripts its answers.
class TestManagementServer {
  public:
    // The script file is written as "{}" before the process starts, so it exists when the server
    // first reads it; returns false when the script never prints its port.
    bool Start(const std::string& siteXml) {
        const TestTempDir& certs = Certificates();
        TestWriteFile(mDir.File("site.xml"), siteXml);
        SetScript("{}");
        std::vector<std::string> argv = {ZEM_TEST_PYTHON,
                                         std::string(ZEM_SOURCE_DIR) + "/tests/servers/management_server.py",
                                         "serve",
                                         "--site",
                                         mDir.File("site.xml"),
                                         "--store",
                                         mDir.File("store"),
                                         "--script",
                                         mDir.File("script.json"),
                                         "--cert",
                                         certs.File("server.pem"),
                                         "--key",
                                         certs.File("server.key")};
        mPort = TestStartServerScript(mProcess, argv, mDir.File("server.err"));
        return mPort != 0;
    }
    // TestWriteFile writes a temporary file and renames it over the old one, so the server sees
    // either the old script or the whole new one.
    void SetScript(const std::string& json) { TestWriteFile(mDir.File("script.json"), json); }
    std::string URL() const {
        return "https://127.0.0.1:" + std::to_string(mPort) + "/Services/ZEMWebService.asmx";
    }
    // Names of the kept calls that end in the suffix, in call order.
    std::vector<std::string> Kept(const std::string& suffix) const {
        return TestFilesEndingIn(mDir.File("store"), suffix);
    }

  private:
    TestTempDir mDir;
    TestProcess mProcess;
    int mPort = 0;
};

// Removes an environment variable for the lifetime of the object and puts back its old value when
// destroyed; a variable that was not set stays unset.
class ScopedUnsetEnv {
  public:
    explicit ScopedUnsetEnv(const char* name) : mName(name) {
        if (const char* old = getenv(name)) {
            mOld = old;
            mHad = true;
        }
        unsetenv(name);
    }
    ~ScopedUnsetEnv() {
        if (mHad) {
            setenv(mName.c_str(), mOld.c_str(), 1);
        }
    }

  private:
    std::string mName;
    std::string mOld;
    bool mHad = false;
};

// A one-device scan of site 77; the device name is the only field that varies, which is what makes
// two delivered documents differ.
CScanResults Scan(const std::string& name) {
    CScanResults results;
    results.SiteId = 77;
    results.ZEMVersion = "2.0.3";
    results.Date = 45356.5;
    CScanDevice device;
    device.PrinterKey = "00-11-22-AA-BB-CC:1";
    device.MACAddress = "00-11-22-AA-BB-CC";
    device.SetIPAddress("10.0.0.5");
    device.Name = name;
    results.Devices.push_back(device);
    return results;
}

// A settings store and program folder of their own; the endpoint is the test server, no proxy.
class DeliveryIntegration : public ::testing::Test {
  protected:
    // Roots() writes into mDir, which is declared before mScoped and so is built first; reordering
    // these members would use an unbuilt folder.
    DeliveryIntegration() : mScoped(Roots()) {}
    // Order matters: the server must be up before its URL is stored, and the site key must be
    // written before ZEMSiteKey reads it back into mSiteKey, which every delivery and download
    // uses.
    void SetUp() override {
        SWAutoProxyMemory::Reset();
        ASSERT_TRUE(mServer.Start(mSite));
        ASSERT_TRUE(mStore.mblnWriteRegistryString("WebServiceURL", mServer.URL()));
        ASSERT_TRUE(mStore.mblnWriteRegistryString("ServerCAFile", Certificates().File("ca.pem")));
        ASSERT_TRUE(mStore.mblnWriteRegistryString("WebServiceNamespace", kNamespace));
        ASSERT_TRUE(mStore.mblnWriteRegistryString(ZEMSiteKey::kValueName, kSiteKey));
        ASSERT_TRUE(ZEMSiteKey::mblnRead(mSiteKey));
    }
    SWFolders::Roots Roots() {
        fs::create_directories(mDir.File("program"));
        SWFolders::Roots roots;
        roots.programFolder = mDir.File("program");
        roots.settingsFile = mDir.File("ZEM.reg");
        return roots;
    }
    // One delivery as the scan cycle makes it; the document as written, before it was packed.
    bool Deliver(const std::string& name, std::string& document) {
        // Each call builds a new upload from a fresh scan; the same document.xml path is
        // overwritten, so its text is copied out before Start.
        CScanDataUpload upload(mSiteKey, Scan(name), mSpool);
        if (!upload.mblnWriteXML(mDir.File("document.xml"), false)) {
            return false;
        }
        document = TestReadFile(mDir.File("document.xml"));
        upload.Start();
        upload.Stop(true);
        return upload.mblnSucceeded();
    }
    // Counts the packed scans waiting in the spool by their .gzip extension; directory_iterator
    // throws when the spool folder does not exist yet, so call this only after a delivery or
    // mblnPack has made it.
    size_t Pending() const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(mSpool)) {
            count += entry.path().extension() == ".gzip";
        }
        return count;
    }

    const std::string mSite =
        "<?xml version='1.0'?><Configuration xmlns:x='urn:x'><Wrapper><Site><SiteId>77</SiteId>"
        "<SiteName>Depot</SiteName><Communities>public,ink</Communities><SNMPRequestTimeout>2500"
        "</SNMPRequestTimeout><SNMPRetries>2</SNMPRetries><PingDevice>0</PingDevice>"
        "<ScanRanges><ScanRange Type='Include' From='10.77.0.1' To='10.77.0.30' Subnet='255.255.255.0' />"
        "</ScanRanges></Site></Wrapper></Configuration>";
    TestTempDir mDir;
    SWFolders::ScopedOverride mScoped;
    SWRegistryHelpers mStore;
    TestManagementServer mServer;
    std::string mSiteKey;
    std::string mSpool = mDir.File("Spool/");
    // Proxy variables are cleared so the calls go straight to the loopback server; as the last
    // member these are restored first when the fixture is destroyed.
    ScopedUnsetEnv mEnv[5] = {ScopedUnsetEnv("http_proxy"), ScopedUnsetEnv("https_proxy"),
                              ScopedUnsetEnv("HTTPS_PROXY"), ScopedUnsetEnv("no_proxy"),
                              ScopedUnsetEnv("NO_PROXY")};
};

TEST_F(DeliveryIntegration, UploadArrivesAsWrittenAndARefusedOneGoesFirstNextRun) {
    // A refusal leaves the packed scan in the spool: one pending after the first run.
    mServer.SetScript("{\"upload\": [\"false\"]}");
    std::string first;
    EXPECT_FALSE(Deliver("first", first));
    EXPECT_EQ(Pending(), 1u);

    // The second run sends the refused scan before the new one, so the server keeps three uploads:
    // first, first again, second.
    mServer.SetScript("{\"upload\": [\"TRUE\"]}");
    std::string second;
    EXPECT_TRUE(Deliver("second", second));
    EXPECT_EQ(Pending(), 0u);

    std::vector<std::string> documents = mServer.Kept("-upload.xml");
    std::vector<std::string> calls = mServer.Kept("-upload.json");
    ASSERT_EQ(documents.size(), 3u);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(TestReadFile(documents[0]), first);
    EXPECT_EQ(TestReadFile(documents[1]), first) << "the refused scan goes first";
    EXPECT_EQ(TestReadFile(documents[2]), second);
    EXPECT_NE(first, second);
    // The call record is JSON, so the site key appears there as typed, not XML-escaped.
    EXPECT_NE(TestReadFile(calls[0]).find("\"LicenseKey\": \"ACME-7<&>\", \"ZEMVersion\": \"2.0.3\""),
              std::string::npos)
        << TestReadFile(calls[0]);
}

TEST_F(DeliveryIntegration, FourRefusalsStopARun) {
    fs::create_directories(mSpool);
    // Five older scans are packed straight into the spool, each with a modification time 600 s
    // back plus 60 s per index: index 0 is 600 s old, index 4 is 360 s old.
    for (int i = 0; i < 5; ++i) {
        TestWriteFile(mDir.File("old.xml"), "<scan>" + std::to_string(i) + "</scan>");
        std::string path;
        std::string error;
        ASSERT_TRUE(CScanDataUpload::mblnPack(mDir.File("old.xml"), mSpool, path, error)) << error;
        struct utimbuf times = {time(nullptr) - 600 + 60 * i, time(nullptr) - 600 + 60 * i};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    // Four refusals of different kinds: the run stops after the fourth, so the fifth old scan and
    // the new one are never sent and all six stay pending.
    mServer.SetScript("{\"upload\": [\"false\", \"fault\", \"drop\", \"no\"]}");
    std::string document;
    EXPECT_FALSE(Deliver("new", document));
    EXPECT_EQ(Pending(), 6u);
    std::vector<std::string> documents = mServer.Kept("-upload.xml");
    ASSERT_EQ(documents.size(), 4u);
    // The four that were sent went oldest first, matching the modification times set above.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TestReadFile(documents[i]), "<scan>" + std::to_string(i) + "</scan>");
    }
}

// "false" to every file is the server in data maintenance: three such runs, with a dropped connection and a
// server fault among them, set nothing aside, and every scan arrives once the server is back. A scan refused
// in three runs that each took another scan is set aside, whole.
TEST_F(DeliveryIntegration, ARefusalCountsOnlyInARunThatTookAnotherScan) {
    // A changed script starts again at its first answer: each run's names its run.
    auto deliver = [&](int run, const char* answers, std::string& document) {
        mServer.SetScript("{\"run\": " + std::to_string(run) + ", \"upload\": " + answers + "}");
        return Deliver("scan " + std::to_string(run), document);
    };
    // The folder for set-aside scans; it must not exist while no refusal has been counted.
    const std::string rejected = CScanDataUpload::RejectedFolder(mSpool);
    std::string scans[8];
    // Runs 0 to 2 send the pending scans oldest first and the server refuses, drops or faults
    // every one, so no scan is taken, nothing counts and all three stay pending.
    EXPECT_FALSE(deliver(0, R"(["false"])", scans[0]));
    EXPECT_FALSE(deliver(1, R"(["false", "drop"])", scans[1]));
    EXPECT_FALSE(deliver(2, R"(["false", "fault", "false"])", scans[2]));
    EXPECT_EQ(Pending(), 3u);
    EXPECT_FALSE(fs::exists(rejected)) << "the server was in maintenance";

    // Run 3 is answered true and sends all four scans, so its calls are the last four of ten kept
    // uploads.
    EXPECT_TRUE(deliver(3, R"(["true"])", scans[3]));
    EXPECT_EQ(Pending(), 0u);
    std::vector<std::string> documents = mServer.Kept("-upload.xml");
    ASSERT_EQ(documents.size(), 10u) << "1 + 2 + 3 + 4 calls";
    // documents[6] to documents[9] are run 3's calls: scans 0 to 3 in the order they were made.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TestReadFile(documents[6 + i]), scans[i]) << "oldest first";
    }

    EXPECT_FALSE(deliver(4, R"(["false"])", scans[4]));
    // Runs 5 to 7 refuse scan 4, which goes first, and take the new scan: each refusal counts, and
    // the third, in run 7, sets scan 4 aside, the only run after which the rejected folder exists.
    for (int run = 5; run < 8; ++run) {
        EXPECT_TRUE(deliver(run, R"(["false", "true"])", scans[run]));
        EXPECT_EQ(fs::exists(rejected), run == 7) << run;
    }
    EXPECT_EQ(Pending(), 0u);
    std::vector<std::string> setAside;
    for (const auto& entry : fs::directory_iterator(rejected)) {
        setAside.push_back(entry.path().string());
    }
    ASSERT_EQ(setAside.size(), 1u);
    // The set-aside folder is open to its owner only.
    EXPECT_EQ(fs::status(rejected).permissions() & fs::perms::all, fs::perms::owner_all);
    // Kept whole for inspection: it decodes to the scan of the run in maintenance.
    ASSERT_EQ(RunCipherReference("decipher", "upload", {{setAside[0], mDir.File("rejected.xml")}}), 0);
    EXPECT_EQ(TestReadFile(mDir.File("rejected.xml")), scans[4]);
}

// A stop while the server, or the server of the auto-proxy script, trickles its answer one byte a second: a
// download ends within two seconds of the stop with one error line that says why; an upload gets the stop's
// grace, then ends with one error line, and its scan waits in the spool. An upload whose answer comes three
// seconds late is delivered, as is every scan a server answering at once gets after a stop.
TEST_F(DeliveryIntegration, AStopEndsATrickledAnswer) {
    TestSoapServer scripts;
    ASSERT_TRUE(scripts.Start(
        R"({"/wpad.dat": {"trickle": 1, "body": "function FindProxyForURL(url, host) { return \"DIRECT\"; }"}})"));
    fs::create_directories(mDir.File("logs"));
    // A program log in the fixture's folder, installed so the error and event lines of each case
    // can be counted.
    auto log = std::make_shared<SWProgramLog>(mDir.File("logs") + "/", "ZEMENGINE", 1);
    SWProgramLog::Install(log);
    constexpr auto kCut = std::chrono::seconds(2);
    // An upload gets the stop's grace, so its bound is that grace plus three seconds; a download
    // must end within kCut.
    constexpr auto kUploadCut = CScanDataUpload::kStopGrace + std::chrono::seconds(3);
    constexpr const char* kDownloadCancelled =
        "Failed web service call. Error: Soap call 'CheckForUpdates' failed. Error: The request was cancelled.";
    constexpr const char* kUploadStopped = "CScanDataUpload::Run - The service is stopping: ";
    struct Case {
        const char* what;
        const char* script;
        bool autoProxy;
        bool upload;
        bool stopFirst;  // else a second after the call began
        bool delivered;
        const char* errorLine;  // once in the error log; none: no error line
        const char* eventLine;  // once among the run's event lines
        std::chrono::milliseconds bound;
    } cases[] = {
        {"a trickled configuration", R"({"config": "trickle"})", false, false, false, false,
         kDownloadCancelled, nullptr, kCut},
        {"an upload answered three seconds late", R"({"upload": "slow:3"})", false, true, false, true,
         nullptr, "Successfully uploaded loaded ", kUploadCut},
        {"a trickled upload answer", R"({"upload": "trickle"})", false, true, false, false, kUploadStopped,
         nullptr, kUploadCut},
        {"a trickled auto-proxy script", "{}", true, false, false, false, kDownloadCancelled, nullptr, kCut},
        {"an upload answered at once, the stopped one included", R"({"upload": "true"})", false, true, true,
         true, nullptr, nullptr, kUploadCut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mServer.SetScript(c.script);
        CZEMProxySettings proxy;  // direct, or the script's address
        if (c.autoProxy) {
            proxy.mintProxyType = 4;
            proxy.mstrAddress = scripts.BaseURL() + "/wpad.dat";
        }
        ASSERT_TRUE(proxy.Save());
        SWAutoProxyMemory::Reset();
        // Line counts taken before the case, so only the lines this case adds are checked below.
        const size_t errorsBefore = TestReadLines(log->ErrorLogPath()).size();
        const size_t eventsBefore = TestReadLines(log->EventLogPath()).size();

        CCancelToken stop;
        std::chrono::steady_clock::time_point stopped;
        // Cancels the token at once or after a second; stopped is written on this thread and read
        // only after the join, which orders the two.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::seconds(c.stopFirst ? 0 : 1));
            stopped = std::chrono::steady_clock::now();
            stop.Cancel();
        });
        // With stopFirst the token is already cancelled before the upload is built.
        if (c.stopFirst) {
            stopper.join();
        }
        bool result = true;
        if (c.upload) {
            CScanDataUpload upload(mSiteKey, Scan(c.what), mSpool);
            EXPECT_TRUE(upload.mblnWriteXML(mDir.File("document.xml"), false));
            upload.SetStop(&stop);
            upload.Start();
            upload.Stop(true);
            result = upload.mblnSucceeded();
        } else {
            ZEMSiteConfig config(mStore.RegistryPath());
            bool changed = false;
            // The download sees the stop through the service call's callback, which polls the
            // token; the upload takes the token itself through SetStop.
            result = CConfigDownload::mblnDownloadConfig(
                mSiteKey, config, true, changed, ZEMDefaultServiceCall([&] { return stop.IsCancelled(); }));
        }
        const auto ended = std::chrono::steady_clock::now();
        // When the stop came a second in, the stopper is joined only now, after the call returned.
        if (stopper.joinable()) {
            stopper.join();
        }
        std::printf("%s: ended %.2f s after the stop\n", c.what,
                    std::chrono::duration<double>(ended - stopped).count());
        EXPECT_EQ(result, c.delivered);
        // Example: a trickled configuration must end less than 2 s after the stop.
        EXPECT_LT(ended - stopped, c.bound);
        std::vector<std::string> errors = TestReadLines(log->ErrorLogPath());
        errors.erase(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errorsBefore));
        ASSERT_EQ(errors.size(), c.errorLine ? 1u : 0u) << (errors.empty() ? "" : errors.back());
        if (c.errorLine) {
            EXPECT_NE(errors[0].find(c.errorLine), std::string::npos) << errors[0];
        }
        if (c.eventLine) {
            std::vector<std::string> events = TestReadLines(log->EventLogPath());
            events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(eventsBefore));
            EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                    [&](const std::string& line) {
                                        return line.find(c.eventLine) != std::string::npos;
                                    }),
                      1);
        }
    }
    // The trickled upload's scan, left in the spool, went out with the last case, which leaves
    // nothing pending.
    EXPECT_EQ(Pending(), 0u);
    // The late one once, the trickled one twice, the last scan once.
    EXPECT_EQ(mServer.Kept("-upload.xml").size(), 4u);
    EXPECT_EQ(scripts.Requests().size(), 1u);  // the auto-proxy row did ask for the script
    // The log lives in the fixture's folder, which is removed after the test, so it is uninstalled
    // here.
    SWProgramLog::Install(nullptr);
    SWAutoProxyMemory::Reset();
}

TEST_F(DeliveryIntegration, DownloadedConfigurationIsTheServersSite) {
    ZEMSiteConfig config(mStore.RegistryPath());
    bool changed = false;
    ASSERT_TRUE(CConfigDownload::mblnDownloadConfig(mSiteKey, config, true, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(config.SiteId, 77);
    EXPECT_EQ(config.SiteName, "Depot");
    EXPECT_EQ(config.Communities, "public,ink");
    EXPECT_EQ(config.SNMPRequestTimeout, 2500);
    EXPECT_EQ(config.SNMPRetries, 2);
    EXPECT_EQ(config.mlngGetIPCount(), 30);
    uint32_t siteId = 0;
    // The downloaded site id is stored in the settings; the next request carries 77 where the
    // first carried 0.
    EXPECT_TRUE(mStore.mblnReadRegistryDWORD("SiteId", siteId));
    EXPECT_EQ(siteId, 77u);

    // A blank answer and then a fault: each of the next two downloads fails.
    mServer.SetScript("{\"config\": [\"blank\", \"fault\"]}");
    EXPECT_FALSE(CConfigDownload::mblnDownloadConfig(mSiteKey, config, true, changed));
    EXPECT_FALSE(CConfigDownload::mblnDownloadConfig(mSiteKey, config, true, changed));

    std::vector<std::string> requests = mServer.Kept("-CheckForUpdates.xml");
    ASSERT_EQ(requests.size(), 3u);
    // The first request has no site yet, so SiteId and LastModified are 0, and the key is
    // XML-escaped.
    EXPECT_EQ(
        TestReadFile(requests[0]),
        "<Data><LicenseKey>ACME-7&lt;&amp;&gt;</LicenseKey><FormatVersion>1</FormatVersion>"
        "<EncryptionVersion>1</EncryptionVersion><SiteId>0</SiteId><LastModified>0</LastModified></Data>");
    EXPECT_NE(TestReadFile(requests[1]).find("<SiteId>77</SiteId>"), std::string::npos);
}

}  // namespace
