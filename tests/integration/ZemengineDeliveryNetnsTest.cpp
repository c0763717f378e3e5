// zemengine -Discovery on a simulated site with the test management server inside the same network
// namespace (HTTPS, trusted through the ServerCAFile setting): the downloaded configuration drives the scan,
// the server decodes every upload with its own reference cipher, and pending upload files survive refusals,
// a missing site key, an untrusted server and a SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <ranges>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/delivery/CScanDataUpload.h"
#include "ZEM/Engine/localdevices/CKRSQLiteDataObject.h"
#include "ZEM/Engine/tests/KRDatabaseFixture.h"
#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"
#include "common/SWText.h"
#include "platform/SWChildProcess.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"
#include "tests/integration/HttpTestPeers.h"
#include "tests/peers/SimulatedSite.h"
#include "tests/support/ZemengineMachine.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(180);
constexpr const char* kProduct = "common/Korvane Inc/Dalmoor/2.0/";
constexpr const char* kSiteKey = "SITE-4711-<&>-secret";

// name -> address of the simulated printers; empty outside a simulated site.
std::map<std::string, std::string> Printers() {
    const auto printers = SimulatedPrinters();
    return std::map<std::string, std::string>(printers.begin(), printers.end());
}

std::string Offset(const std::string& address, int delta) {
    uint32_t host = 0;
    EXPECT_TRUE(ZEMSiteConfigIPRange::mblnParseAddress(address, host));
    host += static_cast<uint32_t>(delta);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 255) + "." +
           std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255);
}

// The addresses of the devices in a scan document (UTF-16LE bytes), sorted; the SiteId through `siteId`.
std::vector<std::string> DocumentDevices(const std::string& bytes, std::string* siteId = nullptr,
                                         std::string* ipsScanned = nullptr) {
    pugi::xml_document document;
    EXPECT_TRUE(
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf16_le));
    pugi::xml_node site = document.child("ZEMUpload").child("Site");
    if (siteId) {
        *siteId = site.child_value("SiteId");
    }
    if (ipsScanned) {
        *ipsScanned = site.child("Scan").child_value("IPsScanned");
    }
    std::vector<std::string> addresses;
    for (pugi::xml_node device : site.child("Scan").child("Devices").children("Device")) {
        addresses.push_back(device.child_value("IPAddress"));
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

// Address and printer key of each device in a scan document, in document order.
std::vector<std::pair<std::string, std::string>> DocumentKeys(const std::string& bytes) {
    pugi::xml_document document;
    EXPECT_TRUE(
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf16_le));
    std::vector<std::pair<std::string, std::string>> devices;
    for (pugi::xml_node device :
         document.child("ZEMUpload").child("Site").child("Scan").child("Devices").children("Device")) {
        devices.emplace_back(device.child_value("IPAddress"), device.child_value("PrinterKey"));
    }
    return devices;
}

// The Location of the device with the printer key in a scan document (UTF-16LE bytes).
std::string DocumentLocation(const std::string& bytes, const std::string& key) {
    pugi::xml_document document;
    EXPECT_TRUE(
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf16_le));
    for (pugi::xml_node device :
         document.child("ZEMUpload").child("Site").child("Scan").child("Devices").children("Device")) {
        if (key == device.child_value("PrinterKey")) {
            return device.child_value("Location");
        }
    }
    return std::string();
}

// One run of a program: how it ended and its wall time.
struct MeasuredRun {
    bool ended = false;  // false: killed at the limit
    int exitCode = -1;
    double seconds = 0;
};

// Waits for the child, killing it once `limit` has passed.
MeasuredRun WaitMeasured(pid_t pid, std::chrono::seconds limit) {
    MeasuredRun run;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.ended = true;
            break;
        }
        if (done < 0) {
            return run;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Sends the signal to the engine's reader of the database once it has the file open (at the latest after a
// minute).
void KillReaderWhenOpen(pid_t engine, const std::string& path, int signal) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t reader = 0;
    while ((reader = KRReaderHolding(0, path)) == 0 && std::chrono::steady_clock::now() < deadline &&
           kill(engine, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(reader, 0) << "no reader had the database open";
    if (reader > 0) {
        kill(reader, signal);
    }
}

// Desktop databases as a hostile or broken site may hold them. Each KR6 printer table below is built over
// a counter n, one network printer per n.
constexpr const char* kCounter = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) ";
constexpr const char* kPrinterColumns =
    "1 AS CompanyId, 'DESK-' || n AS PrinterKey, NULL AS AssetNumber, 2 AS ConnectionType, 0 AS ColorDevice, "
    "'Desk Laser' AS ManufacturerModel, NULL AS Host, '10.9.' || (n / 250 % 250) || '.' || (n % 250) AS "
    "Port, NULL AS Location, n AS TotalBWCount, 0 AS TotalColorCount";
constexpr const char* kInsertPrinters =
    "INSERT INTO tblPrinters (CompanyId, PrinterKey, AssetNumber, ConnectionType, ColorDevice, "
    "ManufacturerModel, Host, Port, Location, TotalBWCount, TotalColorCount) ";

std::string EndlessView(const std::string& where) {
    return std::string("CREATE VIEW tblPrinters AS ") + kCounter + "SELECT " + kPrinterColumns + " FROM r" +
           where + ";";
}

// A view of one network printer whose TotalBWCount is the expression.
std::string OneRowView(const std::string& count) {
    std::string columns = kPrinterColumns;
    columns.replace(columns.find("n AS TotalBWCount"), 1, count);
    return "CREATE VIEW tblPrinters AS SELECT " + columns + " FROM (SELECT 1 AS n);";
}

// Thirty calls of trim() in one expression, each of which holds SQLite's own trim for seconds.
std::string CostlyCalls() {
    std::string calls = "length(";
    for (int i = 0; i < 30; ++i) {
        calls += std::string(i ? " || " : "") +
                 "trim(printf('%.*c', 100000, 'a'), printf('%.*c', 50000, 'b') || 'a')";
    }
    return calls + ")";
}

// The expression's value added up `times` times: that many calls in one expression, with no step of the
// query between them.
std::string Added(const std::string& expression, int times) {
    std::string sum = expression;
    for (int i = 1; i < times; ++i) {
        sum += " + " + expression;
    }
    return sum;
}

// 150,000 more tables of 100 columns, whose schema is parsed at the first query: some 750 MB and a minute
// unbounded. Written into the schema table directly, which takes a second where CREATE TABLE takes hours.
std::string HugeSchema() {
    std::string columns = "c0";
    for (int i = 1; i < 100; ++i) {
        columns += ", c" + std::to_string(i);
    }
    return std::string("PRAGMA writable_schema = ON;") + kCounter +
           "INSERT INTO sqlite_master SELECT 'table', 'wide' || n, 'wide' || n, 2, 'CREATE TABLE wide' || n || ' (" +
           columns + ")' FROM r LIMIT 150000;";
}

// A view over 3,000 rows whose count is a stored format of 2,000,000 conversions printed per row: each
// call of printf() costs about a second, and no step of the query ends inside one.
std::string StoredFormatPerRow() {
    return std::string(
               "CREATE TABLE formats AS SELECT replace(printf('%.*c', 2000000, 'x'), 'x', '%!.20e') AS f;"
               "CREATE VIEW tblPrinters AS ") +
           kCounter + "SELECT " +
           std::string(kPrinterColumns)
               .replace(std::string(kPrinterColumns).find("n AS TotalBWCount"), 1,
                        "length(printf((SELECT f FROM formats), n))") +
           " FROM r LIMIT 3000;";
}

// A JSON edit of a path of `steps` steps, each a missing key.
std::string DeepEdit(const char* function, int steps) {
    return std::string("length(") + function + "('{}', '$' || replace(printf('%.*c', " +
           std::to_string(steps) + ", 'x'), 'x', '.a'), 1))";
}

// The test authority, made once per run.
const TestTempDir& Certificates() {
    static TestTempDir dir;
    static bool made = TestMakeCertificates(dir.Path());
    EXPECT_TRUE(made);
    return dir;
}

class ZemengineDeliveryNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mPrinters = Printers();
        // Only inside the namespace that simsite.py made: never a scan of the machine's own networks.
        if (mPrinters.size() < 3 || !std::getenv("ZEM_SIM_NETNS")) {
            GTEST_SKIP() << "run through tests/peers/simsite.py with every recorded printer";
        }
        ASSERT_TRUE(ZemengineMachine::Make(mFolder.Path()));
        ASSERT_TRUE(StartServer());
        SWSettingsStore store(mFolder / "ZEM.reg");
        ASSERT_TRUE(store.WriteNumber("LoggingLevel", 2));
        ASSERT_TRUE(store.WriteNumber("UseLocalConfig", 0));
        ASSERT_TRUE(store.WriteString("Version", "2.0.1.0"));
        ASSERT_TRUE(store.WriteString("SiteKey", kSiteKey));
        ASSERT_TRUE(store.WriteString(
            "WebServiceURL", "https://127.0.0.1:" + std::to_string(mPort) + "/Services/ZEMWebService.asmx"));
        ASSERT_TRUE(store.WriteString("ServerCAFile", Certificates().File("ca.pem")));

        // The local file, used when the server cannot be: every printer, the shared community.
        ZEMSiteConfig local(mFolder / "ZEM.reg");
        local.SiteName = "Local file";
        local.SiteType = false;
        local.PingRetries = 1;
        for (const auto& [name, address] : mPrinters) {
            uint32_t host = 0;
            ASSERT_TRUE(ZEMSiteConfigIPRange::mblnParseAddress(address, host));
            local.ScanRanges.emplace_back(host - 2, host + 2, 0xFFFFFF00u);
        }
        ASSERT_EQ(system(("mkdir -p '" + ConfigFolder() + "'").c_str()), 0);
        ASSERT_TRUE(local.SaveToXML(ConfigFolder(), false));
    }

    void TearDown() override { mServer.Stop(); }

    // The server's site: two printers' neighbourhoods, but a community that only hp-lj500 answers.
    std::string ServerSite() const {
        std::string ranges;
        for (const char* name : {"hp-lj500", "brother-nc7700w"}) {
            const std::string& address = mPrinters.at(name);
            ranges += "<ScanRange Type='Include' From='" + Offset(address, -2) + "' To='" +
                      Offset(address, 2) + "' Subnet='255.255.255.0' />";
        }
        return "<Answer><Configuration><Site><SiteId>501</SiteId><SiteName>From the server</SiteName>"
               "<SiteType>custom</SiteType><Communities>hp-lj500</Communities>"
               "<SNMPDiscoveryTimeout>300</SNMPDiscoveryTimeout><SNMPRequestTimeout>1500</SNMPRequestTimeout>"
               "<SNMPRetries>1</SNMPRetries><PingTimeout>200</PingTimeout><PingRetries>1</PingRetries>"
               "<LastModified>2024-03-05T10:00:00</LastModified><ScanRanges>" +
               ranges + "</ScanRanges></Site></Configuration></Answer>";
    }

    // The server's site, asking for the desktop product's printers through the filter.
    void ServeLocalDevices(const std::string& filter) {
        std::string site = ServerSite();
        site.insert(site.find("<LastModified>"),
                    "<ScanLocalDevices>true</ScanLocalDevices><LocalFilter>" + filter + "</LocalFilter>");
        TestWriteFile(mServerDir.File("site.xml"), site);
    }

    bool StartServer() {
        TestWriteFile(mServerDir.File("site.xml"), ServerSite());
        Script("{}");
        const TestTempDir& certs = Certificates();
        mPort = TestStartServerScript(
            mServer,
            {ZEM_TEST_PYTHON, std::string(ZEM_SOURCE_DIR) + "/tests/servers/management_server.py", "serve",
             "--site", mServerDir.File("site.xml"), "--store", Store(), "--script",
             mServerDir.File("script.json"), "--cert", certs.File("server.pem"), "--key",
             certs.File("server.key")},
            mServerDir.File("server.err"));
        return mPort != 0;
    }
    void Script(const std::string& json) { TestWriteFile(mServerDir.File("script.json"), json); }
    std::string Store() const { return mServerDir.File("store"); }
    std::string ConfigFolder() const { return mFolder / (std::string(kProduct) + "Config/"); }
    std::string Spool() const { return mFolder / (std::string(kProduct) + "Spool/"); }

    // What the server kept, in call order: files of the store ending in the suffix.
    std::vector<std::string> Kept(const std::string& suffix) const {
        std::vector<std::string> contents;
        for (const std::string& path : TestFilesEndingIn(Store(), suffix)) {
            contents.push_back(TestReadFile(path));
        }
        return contents;
    }
    std::vector<std::string> Uploads() const { return Kept("-upload.xml"); }

    // The pending upload files of the spool, decoded, oldest first.
    std::vector<std::string> Pending() const {
        CScanDataUpload lister(std::string(), CScanResults(), Spool());
        std::vector<CScanDataUpload::UploadFile> files;
        lister.mblnGetUploadFiles(Spool(), files);
        const SWCipherParams keys =
            SWCipherKeys::Upload([](const std::string&, std::string&) { return false; });
        std::vector<std::string> documents;
        for (const CScanDataUpload::UploadFile& file : files) {
            std::string document;
            std::string error;
            EXPECT_TRUE(SWCipher::Decipher(keys, TestReadFile(file.path), document, error)) << file.path;
            documents.push_back(document);
        }
        return documents;
    }

    // The spool's work and partial files.
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> files = TestFilesEndingIn(Spool(), ".tmp");
        for (const std::string& part : TestFilesEndingIn(Spool(), ".part")) {
            files.push_back(part);
        }
        return files;
    }

    // Older scans already waiting in the spool, oldest first: "<scan>0</scan>", "<scan>1</scan>", ...
    void AddPending(int count) {
        ASSERT_EQ(system(("mkdir -p '" + Spool() + "'").c_str()), 0);
        for (int i = 0; i < count; ++i) {
            TestWriteFile(mFolder / "old.xml", "<scan>" + std::to_string(i) + "</scan>");
            std::string path;
            std::string error;
            ASSERT_TRUE(CScanDataUpload::mblnPack(mFolder / "old.xml", Spool(), path, error)) << error;
            struct utimbuf times = {time(nullptr) - 600 + 60 * i, time(nullptr) - 600 + 60 * i};
            ASSERT_EQ(utime(path.c_str(), &times), 0);
        }
    }

    std::vector<std::string> Environment() const { return ZemengineMachine::Environment(mFolder.Path()); }

    // zemengine -Discovery started, not waited for; 0 when it could not be started. With a report file, it
    // runs behind the wrapper that writes what it alone used there ("... peak_kib=<n> ...").
    pid_t SpawnDiscovery(const std::string& reportFile = std::string()) const {
        std::vector<std::string> argv = {ZEM_ENGINE, "-Discovery"};
        if (!reportFile.empty()) {
            argv.insert(argv.begin(), {ZEM_RUSAGE_EXEC, reportFile});
        }
        return ZemengineMachine::Spawn(mFolder.Path(), std::move(argv));
    }

    // zemengine -Discovery, sent SIGTERM a second after `reached` first holds (at the latest at the limit);
    // the run as it ended, its time counted from the signal.
    MeasuredRun DiscoveryStoppedOnce(const std::function<bool(pid_t pid)>& reached) const {
        const pid_t pid = SpawnDiscovery();
        if (pid <= 0) {
            ADD_FAILURE() << "zemengine did not start";
            return MeasuredRun();
        }
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!reached(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // well inside what it waits for
        kill(pid, SIGTERM);
        return WaitMeasured(pid, std::chrono::seconds(60));
    }

    void Discovery() {
        SWChildProcess::Result result =
            SWChildProcess::Run({ZEM_ENGINE, "-Discovery"}, Environment(), kLimit);
        ASSERT_TRUE(result.started);
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.exitCode, 0);
    }

    std::string EventLog() const {
        return TestReadFile(mFolder / (std::string(kProduct) + "Logs/ZEMENGINE_Event.log"));
    }
    std::string ErrorLog() const {
        return TestReadFile(mFolder / (std::string(kProduct) + "Logs/ZEMENGINE_Error.log"));
    }

    std::vector<std::string> Addresses(std::initializer_list<const char*> names) const {
        std::vector<std::string> addresses;
        for (const char* name : names) {
            addresses.push_back(mPrinters.at(name));
        }
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }

    // Every printer's address, sorted: what a full scan of the local configuration finds.
    std::vector<std::string> AllAddresses() const {
        const auto addresses = std::views::values(mPrinters);
        std::vector<std::string> sorted(addresses.begin(), addresses.end());
        std::ranges::sort(sorted);
        return sorted;
    }

    TempFolder mFolder;
    TestTempDir mServerDir;
    TestProcess mServer;
    int mPort = 0;
    std::map<std::string, std::string> mPrinters;
};

TEST_F(ZemengineDeliveryNetnsTest, ServerConfigurationDrivesTheScanAndARefusedUploadGoesFirstNextTime) {
    Script(R"({"upload": ["false", "TRUE"]})");
    Discovery();

    std::vector<std::string> requests = Kept("-CheckForUpdates.xml");
    ASSERT_EQ(requests.size(), 1u) << ErrorLog();
    EXPECT_EQ(
        requests[0],
        "<Data><LicenseKey>SITE-4711-&lt;&amp;&gt;-secret</LicenseKey><FormatVersion>1</FormatVersion>"
        "<EncryptionVersion>1</EncryptionVersion><SiteId>0</SiteId><LastModified>0</LastModified></Data>");
    std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u) << ErrorLog();
    std::vector<std::string> pending = Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(uploads[0], pending[0]) << "the server decodes what zemengine packed";
    std::string siteId;
    std::string ipsScanned;
    // Only the server's ranges were scanned, and only the printer that answers the server's community kept.
    EXPECT_EQ(DocumentDevices(uploads[0], &siteId, &ipsScanned), Addresses({"hp-lj500"}));
    EXPECT_EQ(siteId, "501");
    EXPECT_EQ(ipsScanned, "10");
    std::string events = EventLog();
    EXPECT_NE(events.find("Could not upload devices. Check error logs for more information."),
              std::string::npos);
    EXPECT_EQ(events.find("Successfully uploaded"), std::string::npos);

    // The server's configuration is the site's from now on, without the key.
    ZEMSiteConfig saved(mFolder / "ZEM.reg");
    ASSERT_TRUE(saved.Load(ConfigFolder()));
    EXPECT_EQ(saved.SiteName, "From the server");
    EXPECT_EQ(saved.Communities, "hp-lj500");
    EXPECT_EQ(saved.SNMPDiscoveryTimeout, 300);
    EXPECT_EQ(saved.SNMPRequestTimeout, 1500);
    EXPECT_EQ(saved.SNMPRetries, 1);
    EXPECT_EQ(saved.PingTimeout, 200);
    uint32_t storedSiteId = 0;
    EXPECT_TRUE(SWSettingsStore(mFolder / "ZEM.reg").ReadNumber("SiteId", storedSiteId));
    EXPECT_EQ(storedSiteId, 501u);

    Discovery();
    EXPECT_EQ(Kept("-CheckForUpdates.xml").size(), 2u);
    uploads = Uploads();
    ASSERT_EQ(uploads.size(), 3u) << ErrorLog();
    EXPECT_EQ(uploads[1], uploads[0]) << "the refused scan goes first";
    EXPECT_NE(uploads[2], uploads[0]);
    EXPECT_EQ(DocumentDevices(uploads[2]), Addresses({"hp-lj500"}));
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(CountOccurrences(EventLog(), "Successfully uploaded 1 devices."), 1u);

    // The key travels only to the server.
    std::string written = EventLog() + ErrorLog() + TestReadFile(ConfigFolder() + "ZEMConfig.xml");
    std::string wide;
    for (char c : std::string("SITE-4711")) {
        wide += c;
        wide += '\0';
    }
    EXPECT_EQ(written.find("SITE-4711"), std::string::npos);
    EXPECT_EQ(written.find(wide), std::string::npos);
}

// Without a site key, or with a server that the configured authority does not vouch for, nothing reaches
// the server: the local file drives the scan and the scan waits in the spool with the older one.
TEST_F(ZemengineDeliveryNetnsTest, NothingReachesAServerThatCannotBeUsed) {
    struct Case {
        const char* name;
        std::function<void(SWSettingsStore&)> change;
        std::vector<const char*> errors;
    };
    const std::vector<Case> cases = {
        {"no site key",
         [](SWSettingsStore& store) { store.DeleteValue("SiteKey"); },
         {"The setting SiteKey is not set"}},
        {"an authority that does not vouch for the server",
         [](SWSettingsStore& store) {
             store.WriteString("ServerCAFile", Certificates().File("selfsigned.pem"));
         },
         {"CClientSite::mblnDownloadConfig - Failed web service call.", "Upload failed: "}},
    };
    AddPending(1);
    size_t expectedPending = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SWSettingsStore store(mFolder / "ZEM.reg");
        ASSERT_TRUE(store.WriteString("SiteKey", kSiteKey));
        ASSERT_TRUE(store.WriteString("ServerCAFile", Certificates().File("ca.pem")));
        c.change(store);
        size_t errorsBefore = ErrorLog().size();
        Discovery();

        EXPECT_TRUE(Kept(".xml").empty()) << "no call reached the server";
        std::string errors = ErrorLog().substr(errorsBefore);
        for (const char* error : c.errors) {
            EXPECT_NE(errors.find(error), std::string::npos) << error << "\n" << errors;
        }
        std::vector<std::string> pending = Pending();
        ASSERT_EQ(pending.size(), ++expectedPending);
        EXPECT_EQ(pending[0], "<scan>0</scan>");
        EXPECT_EQ(DocumentDevices(pending.back()), AllAddresses());
    }
}

// A server in data maintenance: four refusals end the run, its own scan is still offered once, and nothing
// is set aside.
TEST_F(ZemengineDeliveryNetnsTest, FourRefusalsStopARun) {
    AddPending(5);
    Script(R"({"upload": ["false"]})");
    Discovery();
    std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 5u) << ErrorLog();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(uploads[i], "<scan>" + std::to_string(i) + "</scan>");
    }
    EXPECT_EQ(DocumentDevices(uploads[4]), Addresses({"hp-lj500"}));
    EXPECT_EQ(Pending().size(), 6u);
    EXPECT_EQ(CountOccurrences(ErrorLog(), "Cancelling other uploads."), 1u);
    EXPECT_FALSE(std::filesystem::exists(mFolder / (std::string(kProduct) + "Rejected")));
}

TEST_F(ZemengineDeliveryNetnsTest, KilledDuringDeliveryLosesNoPendingFile) {
    const int older = 8;
    AddPending(older);
    const pid_t pid = SpawnDiscovery();
    ASSERT_GT(pid, 0);

    // Killed once the server has stored two files of the run: in the middle of sending the pending ones.
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (Kept("-upload.json").size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "zemengine ended before it was killed";

    // Every older scan was either stored by the server or still waits, whole.
    std::vector<std::string> uploads = Uploads();
    std::set<std::string> stored(uploads.begin(), uploads.end());
    std::vector<std::string> pending = Pending();
    for (int i = 0; i < older; ++i) {
        std::string scan = "<scan>" + std::to_string(i) + "</scan>";
        EXPECT_TRUE(stored.count(scan) || std::count(pending.begin(), pending.end(), scan)) << scan;
    }
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(DocumentDevices(pending.back()), Addresses({"hp-lj500"}))
        << "the killed run's own scan waits too";
    ASSERT_FALSE(WorkFiles().empty()) << "the killed run's document";

    Discovery();
    EXPECT_TRUE(Pending().empty());
    EXPECT_TRUE(WorkFiles().empty()) << "the next run cleared the killed run's work files";
    uploads = Uploads();
    std::set<std::string> all(uploads.begin(), uploads.end());
    for (int i = 0; i < older; ++i) {
        EXPECT_TRUE(all.count("<scan>" + std::to_string(i) + "</scan>")) << i;
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(older + 2)) << "both runs' scans arrived";
}

// The desktop product's printers join a full scan: the site asks for them, the KR6 database is configured,
// and they reach the server beside the network printer, filtered, with the duplicate rule applied.
TEST_F(ZemengineDeliveryNetnsTest, DesktopPrintersJoinTheUploadedScan) {
    ServeLocalDevices("IP, USB*");

    // Without the database setting the product counts as not installed: the scan goes on as ever.
    Discovery();
    std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u) << ErrorLog();
    std::vector<std::pair<std::string, std::string>> devices = DocumentKeys(uploads[0]);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].first, mPrinters.at("hp-lj500"));
    const std::string networkKey = devices[0].second;
    ASSERT_FALSE(networkKey.empty());
    EXPECT_NE(EventLog().find("CKRDXConnector::DoScan - KR5 not installed. No local data can be uploaded."),
              std::string::npos);

    const std::string lowerKey = SWLower(networkKey);
    KRBuildDatabase(
        mFolder / "kr6.db",
        std::string(KRDatabaseFixture::kKR6Schema) +
            "INSERT INTO tblPrinters VALUES (1, 1, 'DESK-NET', 'A-17', 2, 1, 'Acme Laser 500', "
            "'00-11-22-33-44-55', '192.168.1.40:9100', 'Room 4', 1200, 300);"
            "INSERT INTO tblPrinters VALUES (2, 1, 'DESK-USB', NULL, 1, 0, 'Desk Jet', 'desk-pc', 'USB001', "
            "NULL, "
            "40, 0);"
            "INSERT INTO tblPrinters VALUES (3, 1, 'DESK-LPT', NULL, 1, 0, 'Dot Matrix', 'desk-pc', 'LPT1', "
            "NULL, "
            "10, 0);"
            // The network printer as the desktop product also tracks it: one device, the scanned one.
            "INSERT INTO tblPrinters VALUES (4, 1, '" +
            lowerKey + "', NULL, 2, 0, 'Tracked', NULL, '" + mPrinters.at("hp-lj500") + "', NULL, 7, 0);");
    ASSERT_TRUE(SWSettingsStore(mFolder / "ZEM.reg")
                    .WriteString(CKRSQLiteDataObject::kKR6PathSetting, mFolder / "kr6.db"));
    Discovery();
    uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u) << ErrorLog();
    devices = DocumentKeys(uploads[1]);
    std::sort(devices.begin(), devices.end());
    std::vector<std::pair<std::string, std::string>> expected = {
        {"", "DESK-USB"}, {"192.168.1.40", "DESK-NET"}, {mPrinters.at("hp-lj500"), networkKey}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(devices, expected);
    const std::string events = EventLog();
    EXPECT_NE(events.find("Successfully scanned 3 local printers."), std::string::npos) << events;
    EXPECT_NE(events.find("Device with printer key " + lowerKey + " has already been scanned."),
              std::string::npos);
    EXPECT_NE(events.find("Successfully uploaded 3 devices."), std::string::npos);
}

// Two stored JSON objects of 50,000 keys each, which one json_patch() merges in some ten seconds.
std::string LargeObjects() {
    return "CREATE TABLE objects (a, b);"
           "INSERT INTO objects SELECT (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE "
           "n < 50000) SELECT json_group_object('a' || n, n) FROM r), (WITH RECURSIVE r(n) AS (SELECT 1 UNION "
           "ALL SELECT n + 1 FROM r WHERE n < 50000) SELECT json_group_object('b' || n, n) FROM r);";
}

// Hostile desktop databases against the whole cycle: each query ends at one of its bounds (time, memory,
// rows, bytes, the functions it may call) with an error line, a FIFO beside the database fails its read at
// once, and the network printer is delivered all the same; a huge text is cut. Prints each run's time and
// peak memory.
TEST_F(ZemengineDeliveryNetnsTest, HostileDesktopDatabasesStillDeliverTheNetworkPrinters) {
    ServeLocalDevices("");
    constexpr int kTimeLimit = 5;
    ASSERT_TRUE(SWSettingsStore(mFolder / "ZEM.reg").WriteNumber("LocalDatabaseTimeLimit", kTimeLimit));
    const std::string schema = KRDatabaseFixture::kKR6Schema;
    constexpr const char* kComError = "CKRDXConnector::DoScan - Unexpected COM error occurred";
    constexpr const char* kNotConnected = "Failed to connect to the database.";
    const struct {
        const char* name;
        std::string sql;
        std::vector<const char*> errors;    // one of them in the error log; none: the database is read
        size_t devices;                     // in the uploaded document
        const char* errorLine = kComError;  // once in the error log when there are errors
        const char* fifo = nullptr;         // made beside the database by this suffix; "": in its place
        const char* setting = CKRSQLiteDataObject::kKR6PathSetting;
        bool timed = false;  // ends within the plain run's time, the time limit and a second
        int killReader = 0;  // sent to the reader once it has the database open
    } cases[] = {
        {"no desktop database", "", {}, 1},
        {"recursive view without rows", EndlessView(" WHERE n < 0"), {"time limit of 5000 ms"}, 1},
        {"recursive view that grows",
         "CREATE VIEW tblPrinters AS WITH RECURSIVE r(n, pad) AS (SELECT 1, randomblob(1000) UNION SELECT "
         "n + 1, randomblob(1000) FROM r) SELECT " +
             std::string(kPrinterColumns) + " FROM r WHERE n < 0;",
         {"memory"},
         1},
        {"endless rows", EndlessView(""), {"rows"}, 1},
        {"10,000 rows, all read",
         schema + kCounter + kInsertPrinters + "SELECT " + kPrinterColumns + " FROM r LIMIT 10000;",
         {},
         10001},
        {"300,000 rows",
         schema + kCounter + kInsertPrinters + "SELECT " + kPrinterColumns + " FROM r LIMIT 300000;",
         {"rows"},
         1},
        {"long texts in every row",
         schema + kCounter + kInsertPrinters +
             "SELECT 1, 'DESK-' || n || hex(randomblob(600)), hex(randomblob(600)), 2, 0, "
             "hex(randomblob(600)), "
             "hex(randomblob(600)), hex(randomblob(600)), hex(randomblob(600)), n, 0 FROM r LIMIT 2000;",
         {"bytes"},
         1},
        {"one instr() of a 1 MB text in a 2 MB one",
         OneRowView("instr(printf('%.*c', 2000000, 'a') || 'b', printf('%.*c', 1000000, 'a') || 'b')"),
         {},
         2},
        {"thirty costly calls in one expression", OneRowView(CostlyCalls()), {"time limit of 5000 ms"}, 1},
        // 20 million matches each, where the sanitizers' memmem read on to the text's end at every match.
        {"thirty replace() calls of a 20 MB text",
         OneRowView(Added("length(replace(printf('%.*c', 20000000, 'a'), 'a', ''))", 30)),
         {"time limit of 5000 ms", "bytes of memory"},  // whichever bound the query meets first
         1,
         kComError,
         nullptr,
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        {"eighty instr() calls of a 6 MB text in a 12 MB one",
         OneRowView(
             Added("instr(printf('%.*c', 12000000, 'a') || 'b', printf('%.*c', 6000000, 'a') || 'b')", 80)),
         {"time limit of 5000 ms", "bytes of memory"},
         1,
         kComError,
         nullptr,
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        {"a view of linear built-ins",
         OneRowView("CAST(julianday(CURRENT_TIMESTAMP) > 2459000 AS INTEGER) * row_number() OVER () * "
                    "floor(json_extract('{\"a\": 7.5}', '$.a'))"),
         {},
         2},
        // Its memory bound ends it first, unless a slow build (ThreadSanitizer) on a loaded machine meets
        // the time limit before.
        {"150,000 tables of 100 columns", schema + HugeSchema(), {"memory", "time limit of 5000 ms"}, 1},
        // Each missing step of a path is one level of recursion in the library.
        {"json_set() of a path of 100,000 steps",
         OneRowView(DeepEdit("json_set", 100000)),
         {"The query calls json_set() with a path of more than 1000 steps"},
         1,
         kComError,
         nullptr,
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        {"json_insert() of a path of 100,000 steps",
         OneRowView(DeepEdit("json_insert", 100000)),
         {"The query calls json_insert() with a path of more than 1000 steps"},
         1,
         kComError,
         nullptr,
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        {"JSON edits of a path of 1,000 steps",
         OneRowView(DeepEdit("json_set", 1000) + " + " + DeepEdit("json_insert", 1000)),
         {},
         2},
        {"a stored format printed per row",
         StoredFormatPerRow(),
         {"time limit of 5000 ms", "bytes of memory"},
         1,
         kComError,
         nullptr,
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        // As a crash of the library would end it (a signal that no sanitizer catches): one failed query, the
        // network printer delivered. On a slow machine the kill may meet the reader still connecting, whose
        // line names the connection instead.
        {"a reader that dies by a signal",
         EndlessView(" WHERE n < 0"),
         {"The reader of the desktop database ended by signal 9 (SIGKILL)."},
         1,
         "Unexpected COM error occurred",
         nullptr,
         CKRSQLiteDataObject::kKR6PathSetting,
         false,
         SIGKILL},
        {"a huge location",
         schema +
             "INSERT INTO tblPrinters VALUES (1, 1, 'DESK-HUGE', NULL, 2, 1, 'Huge', '00-11-22-33-44-66', "
             "'10.9.0.1:9100', replace(hex(zeroblob(15000000)), '0', 'L'), 10, 5);",
         {},
         2},
        {"json_patch() of large objects in a view",
         LargeObjects() + OneRowView("(SELECT length(json_patch(a, b)) FROM objects)"),
         {"The query calls json_patch(), which is not allowed on the desktop database."},
         1,
         kComError,
         nullptr,
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        {"a FIFO as KR6's journal",
         schema,
         {"-journal is no regular file."},
         1,
         kNotConnected,
         "-journal",
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        {"a FIFO as KR5's journal",
         KRDatabaseFixture::kKR5Schema,
         {"-journal is no regular file."},
         1,
         kNotConnected,
         "-journal",
         CKRSQLiteDataObject::kKR5PathSetting,
         true},
        {"a FIFO as the write-ahead log",
         schema,
         {"-wal is no regular file."},
         1,
         kNotConnected,
         "-wal",
         CKRSQLiteDataObject::kKR6PathSetting,
         true},
        // Not a database, so no desktop product: nothing waits for a writer.
        {"a FIFO as the database", schema, {}, 1, kComError, "", CKRSQLiteDataObject::kKR6PathSetting, true},
    };
    double plainRun = 0;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SWSettingsStore store(mFolder / "ZEM.reg");
        store.DeleteValue(CKRSQLiteDataObject::kKR6PathSetting);
        store.DeleteValue(CKRSQLiteDataObject::kKR5PathSetting);
        if (!c.sql.empty()) {
            const std::string path = mFolder / ("kr-" + std::to_string(index++) + ".db");
            KRBuildDatabase(path, c.sql);
            if (c.fifo) {
                if (*c.fifo == 0) {
                    ASSERT_EQ(unlink(path.c_str()), 0);
                }
                ASSERT_EQ(mkfifo((path + c.fifo).c_str(), 0600), 0);
            }
            ASSERT_TRUE(store.WriteString(c.setting, path));
        }
        const size_t errorsBefore = ErrorLog().size();
        const size_t uploadsBefore = Uploads().size();
        const std::string reportFile = mFolder / "rusage";
        const pid_t pid = SpawnDiscovery(reportFile);
        ASSERT_GT(pid, 0);
        if (c.killReader) {
            KillReaderWhenOpen(pid, mFolder / ("kr-" + std::to_string(index - 1) + ".db"), c.killReader);
        }
        const MeasuredRun run = WaitMeasured(pid, std::chrono::seconds(120));
        if (c.sql.empty()) {
            plainRun = run.seconds;
        } else if (c.timed) {
            EXPECT_LT(run.seconds, plainRun + kTimeLimit + 1);
        }
        const std::string report = TestReadFile(reportFile);
        const size_t peak = report.find("peak_kib=");
        std::printf("desktop database %-30s %6.1f s %6ld MiB peak\n", c.name, run.seconds,
                    peak == std::string::npos ? -1L : std::atol(report.c_str() + peak + 9) / 1024);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);

        const std::vector<std::string> uploads = Uploads();
        EXPECT_EQ(uploads.size(), uploadsBefore + 1) << ErrorLog().substr(errorsBefore);
        if (uploads.size() != uploadsBefore + 1) {
            continue;
        }
        std::vector<std::string> addresses = DocumentDevices(uploads.back());
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), mPrinters.at("hp-lj500")), addresses.end());
        EXPECT_EQ(addresses.size(), c.devices) << "no desktop printer joins from a query that failed";
        if (!c.errors.empty()) {
            const std::string errors = ErrorLog().substr(errorsBefore);
            EXPECT_EQ(CountOccurrences(errors, c.errorLine), 1u) << errors;
            EXPECT_TRUE(std::any_of(c.errors.begin(), c.errors.end(), [&](const char* error) {
                return errors.find(error) != std::string::npos;
            })) << errors;
        }
        // The 30 MB Location, cut.
        EXPECT_LE(DocumentLocation(uploads.back(), "DESK-HUGE").size(), 1024u);
    }
}

// A stop while the desktop query runs, in its steps or inside one costly call: the reader is ended within a
// second of the stop, and the network printer found before is still delivered before the program ends.
TEST_F(ZemengineDeliveryNetnsTest, AStopDuringTheDesktopQueryEndsTheRunPromptly) {
    ServeLocalDevices("");
    SWSettingsStore store(mFolder / "ZEM.reg");
    ASSERT_TRUE(store.WriteNumber("LocalDatabaseTimeLimit", 3600));
    const struct {
        const char* name;
        std::string sql;
    } cases[] = {
        {"a view that never gives a row", EndlessView(" WHERE n < 0")},
        {"costly calls in one expression", OneRowView(CostlyCalls())},
        {"a stored format printed per row", StoredFormatPerRow()},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = KRBuildDatabase(mFolder / ("kr6-" + std::to_string(index++) + ".db"), c.sql);
        ASSERT_TRUE(store.WriteString(CKRSQLiteDataObject::kKR6PathSetting, path));
        const size_t uploadsBefore = Uploads().size();
        const size_t errorsBefore = ErrorLog().size();
        const pid_t pid = SpawnDiscovery();
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        pid_t reader = 0;
        while ((reader = KRReaderHolding(pid, path)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GT(reader, 0) << "no reader had the database open";
        std::this_thread::sleep_for(std::chrono::seconds(1));  // well inside the query
        kill(pid, SIGTERM);
        const auto stopped = std::chrono::steady_clock::now();
        // The engine reaps its reader as it kills it: then the pid is gone.
        while (reader > 0 && kill(reader, 0) == 0 &&
               std::chrono::steady_clock::now() - stopped < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double readerSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        const MeasuredRun run = WaitMeasured(pid, std::chrono::seconds(60));
        std::printf(
            "stopped during the desktop query (%s): reader ended %.2f s, program %.1f s after SIGTERM\n",
            c.name, readerSeconds, run.seconds + readerSeconds);
        EXPECT_LT(readerSeconds, 1.0);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        const std::vector<std::string> uploads = Uploads();
        ASSERT_EQ(uploads.size(), uploadsBefore + 1) << ErrorLog();
        EXPECT_EQ(DocumentDevices(uploads.back()), Addresses({"hp-lj500"}));
        EXPECT_EQ(CountOccurrences(ErrorLog().substr(errorsBefore), "The query was cancelled."), 1u)
            << ErrorLog();
    }
}

}  // namespace

namespace {

// A stop while the server trickles its answer one byte a second (the configuration, the upload), or while the
// auto-proxy script trickles: the program ends within two seconds of the stop, or of the upload's grace after
// it, with one error line that says why. An upload whose answer comes three seconds late is delivered before
// the program ends.
TEST_F(ZemengineDeliveryNetnsTest, AStopDuringATrickledAnswerEndsTheProgramPromptly) {
    TestSoapServer scripts;
    ASSERT_TRUE(scripts.Start(
        R"({"/wpad.dat": {"trickle": 1, "body": "function FindProxyForURL(url, host) { return \"DIRECT\"; }"}})"));
    SWSettingsStore store(mFolder / "ZEM.reg");
    const double uploadBound = std::chrono::duration<double>(CScanDataUpload::kStopGrace).count() + 3.0;
    const auto uploads = [&] { return Kept("-upload.json").size(); };
    const struct {
        const char* name;
        const char* script;
        bool autoProxy;
        std::function<size_t()> calls;  // grows once the answer is under way
        const char* errorLine;          // once in the error log
        const char* eventLine;          // once in the event log, with no error line
        double bound;                   // seconds after SIGTERM
        size_t pending;                 // scans in the spool afterwards
    } cases[] = {
        {"the configuration", R"({"config": "trickle"})", false,
         [&] { return Kept("-CheckForUpdates.xml").size(); }, "The request was cancelled.", nullptr, 2.0, 0},
        {"an upload answered three seconds late", R"({"upload": "slow:3"})", false, uploads, nullptr,
         "Successfully uploaded 1 devices.", uploadBound, 0},
        {"the upload", R"({"upload": "trickle"})", false, uploads,
         "CScanDataUpload::Run - The service is stopping: ", nullptr, uploadBound, 1},
        {"the auto-proxy script", "{}", true, [&] { return scripts.Requests().size(); },
         "The request was cancelled.", nullptr, 2.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        ASSERT_TRUE(store.WriteNumber("ProxyType", c.autoProxy ? 4 : 0));
        ASSERT_TRUE(store.WriteString("ProxyAddress", c.autoProxy ? scripts.BaseURL() + "/wpad.dat" : ""));
        const size_t callsBefore = c.calls();
        const size_t errorsBefore = ErrorLog().size();
        const size_t eventsBefore = EventLog().size();
        const MeasuredRun run = DiscoveryStoppedOnce([&](pid_t) { return c.calls() != callsBefore; });
        std::printf("stopped during a slow or trickled answer (%s): ended %.1f s after SIGTERM\n", c.name,
                    run.seconds);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_LT(run.seconds, c.bound);
        const std::string errors = ErrorLog().substr(errorsBefore);
        if (c.errorLine) {
            EXPECT_EQ(CountOccurrences(errors, c.errorLine), 1u) << errors;
        } else {
            EXPECT_EQ(errors, "");
            EXPECT_EQ(CountOccurrences(EventLog().substr(eventsBefore), c.eventLine), 1u)
                << EventLog().substr(eventsBefore);
        }
        EXPECT_EQ(Pending().size(), c.pending);
    }
}

}  // namespace
