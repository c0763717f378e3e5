// One update check (CUpdate::Run) against the test update server: HTTPS with the test authority, on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZEM/UpdateHelper/CUpdateHelper.h"
#include "ZEM/UpdateHelper/tests/FakeUpdatePeers.h"
#include "ZEM/Updater/CUpdate.h"
#include "ZEM/Updater/CUpdateLauncher.h"
#include "common/CZEMProxySettings.h"
#include "common/FileUtils.h"
#include "common/SWAutoProxy.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWUtf16.h"
#include "common/Version.h"
#include "common/ZEMProductNames.h"
#include "common/ZEMServerSettings.h"
#include "platform/SWFolders.h"
#include "platform/SWLocalEvent.h"
#include "tests/integration/UpdateTestServer.h"

namespace {

class UpdateCheckTest : public ::testing::Test {
  protected:
    // Each test gets a fresh fixture. The server starts first, and the folder roots come from its
    // temporary directory. The override is installed before any settings-store write, because the
    // override points the settings file at the server's own file. The log goes into a logs folder
    // under the same directory.
    void SetUp() override {
        ZEMServerSettings::SetProgram(ZEMProgram::Updater);
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // against a server that did not start.
        ASSERT_TRUE(mServer.Start());
        const TestTempDir& dir = mServer.Dir();
        SWFolders::Roots roots;
        roots.commonAppData = dir.File("appdata");
        roots.personal = dir.File("home");
        roots.temp = dir.File("tmp") + "/";
        roots.programFolder = dir.File("program") + "/";
        roots.settingsFile = mServer.SettingsFile();
        roots.runFolder = dir.File("run");
        mOverride = std::make_unique<SWFolders::ScopedOverride>(roots);
        SWRegistryHelpers store;
        store.mblnWriteRegistryString("UpdateServiceURL", mServer.BaseURL() + "/Services/Update.asmx");
        store.mblnWriteRegistryString("AcceptedServerDomains", "127.0.0.1");
        store.mblnWriteRegistryString("ServerCAFile", mServer.CAFile());
        // SendsTheExactRequest expects this version and the SiteId below to appear verbatim in the
        // request body.
        store.mblnWriteRegistryString("Version", "2.0.1.0");
        store.mblnWriteRegistryDWORD("SiteId", 42);
        // The log folder has to exist before SWProgramLog is built on it.
        FileUtils::CreateDirectoryTree(dir.File("logs") + "/");
        mLog = std::make_shared<SWProgramLog>(dir.File("logs") + "/", ZEMProductNames::kUpdaterLog, 1);
        // Installing the log as the process-wide one means the ErrorLog and EventLog readers see
        // what CUpdate writes.
        SWProgramLog::Install(mLog);
    }
    // Teardown runs in reverse order of SetUp: the log is uninstalled before the folder override
    // goes away.
    void TearDown() override {
        SWProgramLog::Install(nullptr);
        mOverride.reset();
    }

    // A check whose start records the path instead of running it, unless real.
    bool RunCheck(bool realStart = false, const SWLocalEvent* stop = nullptr) {
        // Only the fields a test cares about are set. Every other setting of CUpdate keeps its
        // default.
        CUpdate::Settings settings;
        settings.stop = stop;
        settings.downloadFolder = DownloadFolder();
        settings.programFolder = mServer.Dir().File("program") + "/";
        // The download folder's first two answers are the check's own; later ones come while files are
        // written.
        int downloadFreeCalls = 0;
        // Any path other than the download folder gets mProgramFree. For the download folder, the
        // first two queries return mDownloadFree and every later one returns
        // mDownloadFreeWhileWriting. With a while-writing value of 5000000, the third query
        // reports 5000000.
        settings.freeBytes = [this, &downloadFreeCalls](const std::string& path) {
            if (path != DownloadFolder()) {
                return mProgramFree;
            }
            // The counter is captured by reference. It lives on this frame, which outlasts the
            // temporary CUpdate built below.
            return ++downloadFreeCalls <= 2 ? mDownloadFree : mDownloadFreeWhileWriting;
        };
        // With realStart, settings.start keeps its default and CUpdate starts the file itself.
        // Otherwise the path is only recorded, mAfterFetch stands in for the run, and true is
        // reported as if the start succeeded.
        if (!realStart) {
            settings.start = [this](const std::string& path, std::string&) {
                mStarted.push_back(path);
                if (mAfterFetch) {
                    mAfterFetch();
                }
                return true;
            };
        }
        // The check runs synchronously, so mStarted and the server's records are complete when
        // this returns.
        return CUpdate(settings).Run();
    }
    // The trailing slash lets tests append a file name directly, as in DownloadFolder() +
    // "one.bin".
    std::string DownloadFolder() const { return mServer.Dir().File("appdata") + "/Updates/"; }
    // Returns an empty string when nothing has been logged yet, so find() on it simply fails
    // rather than reading a missing file.
    std::string ErrorLog() const {
        return TestFileExists(mLog->ErrorLogPath()) ? TestReadFile(mLog->ErrorLogPath()) : std::string();
    }
    std::string EventLog() const {
        return TestFileExists(mLog->EventLogPath()) ? TestReadFile(mLog->EventLogPath()) : std::string();
    }

    UpdateTestServer mServer;
    std::unique_ptr<SWFolders::ScopedOverride> mOverride;
    std::shared_ptr<SWProgramLog> mLog;
    std::vector<std::string> mStarted;
    // All three free-space values default to 2^40 bytes, so space checks pass unless a test lowers
    // one.
    int64_t mProgramFree = 1ll << 40;
    int64_t mDownloadFree = 1ll << 40;
    int64_t mDownloadFreeWhileWriting = 1ll << 40;
    std::function<void()> mAfterFetch;  // in place of the marked file's run
};

// Builds the request body as the server should receive it. It has the FF FE byte-order mark, the
// text in little-endian UTF-16 and a two-byte zero terminator. "A" becomes FF FE 41 00 00 00.
std::string Utf16Bytes(const std::string& ascii) {
    return "\xFF\xFE" + Utf16ToBytesLE(Utf8ToUtf16(ascii)) + std::string(2, '\0');
}

TEST_F(UpdateCheckTest, SendsTheExactRequest) {
    EXPECT_FALSE(RunCheck());  // the answer has no DownloadFiles
    // The server keeps one file per request whose name ends in this suffix; a single check leaves
    // exactly one.
    std::vector<std::string> kept = mServer.Kept("-CheckForUpdates.bin");
    ASSERT_EQ(kept.size(), 1u);
    // The comparison is byte for byte, including the space in "Value =", so any change to the
    // request's layout fails here.
    EXPECT_EQ(TestReadFile(kept[0]),
              Utf16Bytes("<UpdateRequest><Versions><Version Name=\"ZEMVersion\" Value "
                         "=\"2.0.1.0\"/></Versions><SiteId>42</SiteId></UpdateRequest>"));
    // This line shows that the false result comes from an empty file list, not from a failed call.
    EXPECT_NE(ErrorLog().find("Updater::Run - No download files present."), std::string::npos);
}

// The answer always sends twelve bytes for one executable file. Each case adds fields to that
// file. fetched says whether the server saw a download; result is Run's answer. A size of 0, "abc"
// or null is refused before anything is fetched. A size of 5 is fetched but refused because more
// bytes arrive. A size of 100 is accepted with fewer bytes.
TEST_F(UpdateCheckTest, SizeAndChecksumDecideBeforeAnythingRuns) {
    const std::string content = "twelve bytes";
    struct Case {
        const char* what;
        std::string fileFields;
        bool fetched;
        bool result;
    } cases[] = {
        {"size as announced", "", true, true},
        {"size larger than sent", R"("size": "100")", true, true},
        {"size 0", R"("size": "0")", false, false},
        {"size abc", R"("size": "abc")", false, false},
        {"size missing", R"("size": null)", false, false},
        {"more bytes than announced", R"("size": "5")", true, false},
        {"extra bytes after the content", R"("extra": "more")", true, false},
        {"checksum in lower case", R"("checksum": "lower")", true, false},
    };
    for (const Case& c : cases) {
        mStarted.clear();
        // A non-empty field list is joined to the file's JSON object with a leading comma; an
        // empty one adds nothing.
        std::string fields = c.fileFields.empty() ? "" : ", " + c.fileFields;
        mServer.SetAnswer(R"({"files": [{"name": "zemhelper", "content": ")" + content +
                          R"(", "exec": "true")" + fields + "}]}");
        // Downloads() accumulates across cases, so only growth past this count counts as a fetch
        // for this case.
        size_t before = mServer.Downloads().size();
        EXPECT_EQ(RunCheck(), c.result) << c.what;
        EXPECT_EQ(mServer.Downloads().size() > before, c.fetched) << c.what;
        // A start happens once exactly when Run succeeds, never on a refusal.
        EXPECT_EQ(mStarted.size(), c.result ? 1u : 0u) << c.what;
    }
}

// two.bin announces a checksum of 64 'A' characters, which its content "2" does not match. The run
// stops after the second download, so zemhelper is never fetched or started.
TEST_F(UpdateCheckTest, SecondOfThreeBadStopsTheRun) {
    mServer.SetAnswer(R"({"files": [{"name": "one.bin", "content": "1"},
                                    {"name": "two.bin", "content": "2", "checksum": ")" +
                      std::string(64, 'A') + R"("},
                                    {"name": "zemhelper", "content": "3", "exec": "true"}]})");
    EXPECT_FALSE(RunCheck());
    // The order shows the files are fetched one by one and the third is never requested.
    EXPECT_EQ(mServer.Downloads(), (std::vector<std::string>{"one.bin", "two.bin"}));
    EXPECT_TRUE(mStarted.empty());
    // A file takes its name only once its checksum matched.
    EXPECT_TRUE(TestFileExists(DownloadFolder() + "one.bin"));
    EXPECT_FALSE(TestFileExists(DownloadFolder() + "two.bin"));
    EXPECT_NE(ErrorLog().find("Updater::mblnCheckDownloadAndVerify - Download failed checksum, " +
                              mServer.BaseURL() + "/files/two.bin"),
              std::string::npos);
    EXPECT_NE(ErrorLog().find("Updater::mblnInstallUpdates - Failed to download file two.bin"),
              std::string::npos);
}

TEST_F(UpdateCheckTest, OnlyTheLastMarkedFileStarts) {
    // A real start, detached as the product does it, of verified scripts that leave a marker.
    setenv("ZEM_SERVICE_BACKEND", "process", 1);
    std::string marker = mServer.Dir().File("marker");
    auto script = [&](const std::string& name) {
        // The "\\n" puts a backslash-n into the JSON text, which the JSON string decodes to a
        // newline, so each script has real lines.
        return "#!/bin/sh\\necho " + name + " >> " + marker + "\\n";
    };
    mServer.SetAnswer(R"({"files": [{"name": "first.sh", "content": ")" + script("first") +
                      R"(", "exec": "true"},
                                    {"name": "upper.sh", "content": ")" +
                      script("upper") +
                      R"(", "exec": "TRUE"},
                                    {"name": "data.bin", "content": "data"},
                                    {"name": "last.sh", "content": ")" +
                      script("last") + R"(", "exec": "true", "parameters": "-x"}]})");
    // The real start is detached, so Run returns before the script writes. The loop waits up to
    // 100 times 50 ms, that is 5 s, for the marker.
    EXPECT_TRUE(RunCheck(true));
    for (int i = 0; i < 100 && !TestFileExists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a wrong second start would show now
    ASSERT_TRUE(TestFileExists(marker));
    // Each started script appends its own name. A single "last" line therefore shows that first.sh
    // and upper.sh were not started, even though both carry an exec field.
    EXPECT_EQ(TestReadFile(marker), "last\n");
    EXPECT_EQ(mServer.Downloads().size(), 4u);
    // The helper finds each verified file's checksum beside it.
    std::string sums = TestReadFile(DownloadFolder() + CUpdate::kChecksumsFileName);
    // The checksum file holds lines of the form digest, two spaces, name, as PlacePackage in the
    // helper test also writes them.
    EXPECT_NE(sums.find("  last.sh\n"), std::string::npos);
    EXPECT_NE(sums.find("  data.bin\n"), std::string::npos);
    unsetenv("ZEM_SERVICE_BACKEND");
}

TEST_F(UpdateCheckTest, StopOfTheServiceCancelsTheCheck) {
    mServer.SetAnswer(R"({"files": [{"name": "zemhelper", "content": "helper", "exec": "true"}]})");
    SWLocalEvent stop;
    // The stop is set before Run, so the check must notice it before its first transfer.
    stop.Set();
    EXPECT_FALSE(RunCheck(false, &stop));
    EXPECT_TRUE(mStarted.empty());
    // Nothing reached the file location, and the start callback never ran.
    EXPECT_TRUE(mServer.Downloads().empty());
    EXPECT_NE(ErrorLog().find("The request was cancelled."), std::string::npos);
}

TEST_F(UpdateCheckTest, RefusesLocationsOutsideTheServersHttps) {
    struct Case {
        const char* what;
        std::string location;
    } cases[] = {
        {"plain HTTP", "http://127.0.0.1:" + std::to_string(mServer.Port()) + "/files/zemhelper"},
        {"a foreign host", "https://localhost:" + std::to_string(mServer.Port()) + "/files/zemhelper"},
        {"a user part", "https://127.0.0.1@localhost:" + std::to_string(mServer.Port()) + "/files/zemhelper"},
        {"a name leaving the folder", mServer.BaseURL() + "/files/.."},
        {"a hidden name", mServer.BaseURL() + "/files/.profile"},
    };
    for (const Case& c : cases) {
        mServer.SetAnswer(
            R"({"files": [{"name": "zemhelper", "content": "x", "exec": "true", "location": ")" + c.location +
            R"("}]})");
        EXPECT_FALSE(RunCheck()) << c.what;
        EXPECT_TRUE(mServer.Downloads().empty()) << c.what;
        EXPECT_TRUE(mStarted.empty()) << c.what;
    }
}

// A redirect leads to another location, which must pass the same rule; one within the server's HTTPS is
// followed.
TEST_F(UpdateCheckTest, RedirectsFollowTheLocationRule) {
    // The foreign target uses the same port, so only the host name differs from the server's own.
    const std::string port = std::to_string(mServer.Port());
    struct Case {
        const char* what;
        std::string target;
        bool accepted;
    } cases[] = {
        {"to a foreign host", "https://localhost:" + port + "/files/elsewhere", false},
        {"to the same server", "{base}/files/elsewhere", true},
    };
    for (const Case& c : cases) {
        mStarted.clear();
        // "{base}" in a target stands for the server's base URL in the answer, which makes that
        // case a redirect to the same server.
        mServer.SetAnswer(
            R"({"files": [{"name": "zemhelper", "content": "x", "exec": "true", "redirect": ")" + c.target +
            R"("}, {"name": "elsewhere", "content": "x"}]})");
        EXPECT_EQ(RunCheck(), c.accepted) << c.what;
        // Fetched through the redirect and as the second file; a refused redirect ends the run before both.
        const std::vector<std::string> downloads = mServer.Downloads();
        // An accepted redirect fetches "elsewhere" twice: once through the redirect and once as
        // the second file. A refused one ends the run before either fetch.
        EXPECT_EQ(std::count(downloads.begin(), downloads.end(), "elsewhere"), c.accepted ? 2 : 0) << c.what;
        EXPECT_EQ(mStarted.size(), c.accepted ? 1u : 0u) << c.what;
    }
    // The log is checked once after the loop; only the foreign-host case writes this line.
    EXPECT_NE(ErrorLog().find("Refused a redirect to https://localhost:" + port + "/files/elsewhere."),
              std::string::npos)
        << ErrorLog();
}

// The cases trace the threshold. Program free space of exactly 10485760 is refused, as is -1, and
// download space of exactly 10485760. Only 10485761 on both sides passes.
TEST_F(UpdateCheckTest, TooLittleFreeSpaceRefuses) {
    mServer.SetAnswer(R"({"files": [{"name": "zemhelper", "content": "x", "exec": "true"}]})");
    struct Case {
        int64_t program;
        int64_t download;
        bool result;
    } cases[] = {{10485760, 1ll << 40, false},
                 {-1, 1ll << 40, false},
                 {1ll << 40, 10485760, false},
                 {10485761, 10485761, true}};
    for (const Case& c : cases) {
        mProgramFree = c.program;
        mDownloadFree = c.download;
        // The message prints both values, so a failure shows which case it was.
        EXPECT_EQ(RunCheck(), c.result) << c.program << " " << c.download;
    }
    // Only the last case downloads; the three refusals come before any fetch, so the total is one.
    EXPECT_EQ(mServer.Downloads().size(), 1u);
    EXPECT_NE(
        ErrorLog().find("Cannot update. Please make sure you have at least 10MB free on your system drive."),
        std::string::npos);
}

// An empty file list is a successful check. A free port with nothing listening makes the call
// itself fail.
TEST_F(UpdateCheckTest, EmptyListSucceedsAndUnreachableServerFails) {
    mServer.SetAnswer(R"({"files": []})");
    EXPECT_TRUE(RunCheck());
    SWRegistryHelpers().mblnWriteRegistryString(
        "UpdateServiceURL", "https://127.0.0.1:" + std::to_string(TestFreePort()) + "/x.asmx");
    EXPECT_FALSE(RunCheck());
    EXPECT_NE(ErrorLog().find("Updater::Run - Check for updates call failed."), std::string::npos);
}

}  // namespace

namespace {

TEST_F(UpdateCheckTest, WithoutAnyInstalledVersionTheProgramsOwnIsSent) {
    // The existing comment says a DWORD counts as missing for a string value. The installedVersion
    // callback also reports nothing installed, so the program's own version is the only source
    // left.
    SWRegistryHelpers().mblnWriteRegistryDWORD("Version", 0);  // of the wrong type: counts as missing
    CUpdate::Settings settings;
    settings.downloadFolder = DownloadFolder();
    settings.programFolder = mServer.Dir().File("program") + "/";
    settings.installedVersion = [](std::string&) { return false; };
    EXPECT_FALSE(CUpdate(settings).Run());
    std::vector<std::string> kept = mServer.Kept("-CheckForUpdates.bin");
    ASSERT_EQ(kept.size(), 1u);
    std::string request = TestReadFile(kept[0]);
    // The search is for the UTF-16LE bytes without the byte-order mark, so it matches anywhere
    // inside the body.
    EXPECT_NE(request.find(Utf16ToBytesLE(Utf8ToUtf16(std::string("Value =\"") + ZEM_VERSION_TEXT + "\""))),
              std::string::npos);
    EXPECT_EQ(request.find(Utf16ToBytesLE(u"1.0.0.0")), std::string::npos);
}

// The auto-proxy script is fetched before the call's own transfer starts: a stop ends a script server that
// trickles as well.
TEST_F(UpdateCheckTest, StopEndsATrickledAutoProxyScript) {
    // The script is 56 bytes. At the trickle rate of 0.5 seconds per byte that takes about 28 s,
    // the half minute the comment below refers to.
    mServer.SetAnswer(R"({"files": [{"name": "wpad.dat", "trickle": 0.5,
                          "content": "function FindProxyForURL(url, host) { return \"DIRECT\"; }"}]})");
    CZEMProxySettings proxy;
    proxy.mintProxyType = 4;
    proxy.mstrAddress = mServer.BaseURL() + "/files/wpad.dat";
    // Save writes the proxy settings to the settings store, where the check reads them before its
    // call.
    ASSERT_TRUE(proxy.Save());

    SWLocalEvent stop;
    // The stop comes 500 ms in, while the script is still arriving.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.Set();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunCheck(false, &stop));
    auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    // The whole script would take half a minute.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(ErrorLog().find("The request was cancelled."), std::string::npos) << ErrorLog();
    // An empty record shows that the check request itself never reached the server: the stop came
    // during the script fetch.
    EXPECT_TRUE(mServer.Kept("-CheckForUpdates.bin").empty());
    // The auto-proxy memory is reset so later tests in the process do not start with this test's
    // state.
    SWAutoProxyMemory::Reset();
}

// Answers a hostile or broken update server may give. Each ends the check with nothing started that should
// not be, no partial file left, and the reason in the log; the package the helper finds is refused unless it
// is a regular file.
TEST_F(UpdateCheckTest, HostileAnswers) {
    const std::string port = std::to_string(mServer.Port());
    // This is the path the helper opens. The Fifo and Link cases replace it after the check has
    // verified it.
    const std::string package = DownloadFolder() + CUpdateHelper::kPackageFileName;
    const std::string files = R"("files": [{"name": "zemengine.deb", "content": "package bytes"},
                                          {"name": "zemhelper", "content": "helper", "exec": "true"}])";
    // None leaves the package alone. Fifo replaces it with a named pipe, and Link with a symbolic
    // link to a copy of the verified bytes.
    enum class Tamper { None, Fifo, Link };
    // Two cases show the rules through their numbers. With 30000000 bytes free and 25000000
    // announced, the check still refuses, so it needs more than the announced size. With 5000000
    // free while writing, the download stops below the 10485760 limit.
    struct Case {
        const char* what;
        std::string answer;
        const char* caFile;  // "": none set; nullptr: the test authority
        int64_t downloadFree;
        int64_t freeWhileWriting;
        bool stopDuringCheck;
        Tamper tamper;
        bool result;
        std::string logLine;
    } cases[] = {
        {"the server's authority through ServerCAFile", "{" + files + "}", nullptr, 1ll << 40, 1ll << 40,
         false, Tamper::None, true, "Successfully downloaded"},
        {"the server's authority not set", "{" + files + "}", "", 1ll << 40, 1ll << 40, false, Tamper::None,
         false, "Failed to check for updates."},
        {"the endpoint redirects to a foreign host",
         R"({"endpoint_redirect": "https://localhost:)" + port + R"(/Services/Update.asmx", )" + files + "}",
         nullptr, 1ll << 40, 1ll << 40, false, Tamper::None, false,
         "Refused a redirect to https://localhost:" + port + "/Services/Update.asmx."},
        {"announced sizes above the free space", R"({"files": [{"name": "zemengine.deb", "content": "x",
          "size": "25000000", "exec": "true"}]})",
         nullptr, 30000000, 1ll << 40, false, Tamper::None, false,
         "Cannot update. The update needs 25000000 bytes"},
        {"a size above the ceiling", R"({"files": [{"name": "zemengine.deb", "content": "x",
          "size": "300000000", "exec": "true"}]})",
         nullptr, 1ll << 40, 1ll << 40, false, Tamper::None, false, "more than 268435456"},
        {"an endless body", R"({"files": [{"name": "zemengine.deb", "endless": true, "size": "3000000",
          "exec": "true"}]})",
         nullptr, 1ll << 40, 1ll << 40, false, Tamper::None, false, "larger than 3000000 bytes"},
        {"the volume fills while writing", R"({"files": [{"name": "zemengine.deb", "endless": true,
          "size": "200000000", "exec": "true"}]})",
         nullptr, 1ll << 40, 5000000, false, Tamper::None, false, "less than 10485760 bytes are left free"},
        {"a stop during a trickled check", R"({"trickle": 0.5, )" + files + "}", nullptr, 1ll << 40,
         1ll << 40, true, Tamper::None, false, "The request was cancelled."},
        {"a stop during a file download", R"({"files": [{"name": "zemengine.deb", "content": "package bytes",
          "trickle": 0.5, "exec": "true"}]})",
         nullptr, 1ll << 40, 1ll << 40, true, Tamper::None, false, "The request was cancelled."},
        {"a FIFO in place of the package", "{" + files + "}", nullptr, 1ll << 40, 1ll << 40, false,
         Tamper::Fifo, true, "Successfully downloaded"},
        {"a link in place of the package", "{" + files + "}", nullptr, 1ll << 40, 1ll << 40, false,
         Tamper::Link, true, "Successfully downloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mStarted.clear();
        // The logs grow across cases, so each case reads only what was added after these offsets.
        const size_t errorsBefore = ErrorLog().size();
        const size_t eventsBefore = EventLog().size();
        // A null caFile restores the test authority, so a case with an empty authority does not
        // carry into the next one.
        SWRegistryHelpers().mblnWriteRegistryString("ServerCAFile", c.caFile ? c.caFile : mServer.CAFile());
        mDownloadFree = c.downloadFree;
        mDownloadFreeWhileWriting = c.freeWhileWriting;
        mServer.SetAnswer(c.answer);
        // The check-request count is taken after SetAnswer and before Run, so the comparison below
        // covers only this case.
        size_t keptBefore = mServer.Kept("-CheckForUpdates.bin").size();

        // The helper as the updater starts it, with the package replaced before it runs.
        auto installer = std::make_shared<FakeInstaller>();
        std::vector<int32_t> reports;
        // This runs from the start callback, after both files were downloaded and verified. For
        // None it does nothing. For the others it swaps the package and then runs the real helper
        // against it.
        mAfterFetch = [&] {
            if (c.tamper == Tamper::None) {
                return;
            }
            std::string copy = mServer.Dir().File("verified.deb");
            // The verified bytes are copied aside before removal. The link then points at
            // identical content, so only the file type can make the helper refuse.
            std::filesystem::copy_file(package, copy, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove(package);
            if (c.tamper == Tamper::Fifo) {
                // An ASSERT inside this lambda ends only the lambda, not the test.
                ASSERT_EQ(mkfifo(package.c_str(), 0600), 0);
            } else {
                std::filesystem::create_symlink(copy, package);
            }
            CUpdateHelper::Settings settings;
            settings.installer = installer;
            auto services = std::make_shared<FakeServiceManager>();
            services->states[CUpdateHelper::kUpdaterService] = SWServiceState::Running;
            settings.services = services;
            settings.objectsFolder = mServer.Dir().File("objects");
            std::filesystem::create_directories(settings.objectsFolder);
            settings.lockWaitMs = 200;
            settings.packageFolder = DownloadFolder();
            settings.procRoot = mServer.Dir().File("noproc");
            settings.reportFailure = [&](int32_t code) { reports.push_back(code); };
            CUpdateHelper(settings).Execute();
            SWProgramLog::Install(mLog);  // the helper had its own
            // A refused package must leave the updater service running.
            EXPECT_EQ(services->states[CUpdateHelper::kUpdaterService], SWServiceState::Running);
        };

        SWLocalEvent stop;
        std::thread stopper;
        // The stopper thread exists only for the stop cases; the joinable test below tells the two
        // apart.
        if (c.stopDuringCheck) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                stop.Set();
            });
        }
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RunCheck(false, &stop), c.result);
        auto took = std::chrono::steady_clock::now() - started;
        if (stopper.joinable()) {
            stopper.join();
            // The trickled answer would take seconds per byte: the stop ended the call.
            EXPECT_LT(took, std::chrono::seconds(5));
        }
        // Success lines and failure lines may land in different logs, so both new portions are
        // searched together.
        std::string logs = ErrorLog().substr(errorsBefore) + EventLog().substr(eventsBefore);
        EXPECT_NE(logs.find(c.logLine), std::string::npos) << logs;
        // The start callback ran once exactly for a successful check.
        EXPECT_EQ(mStarted.size(), c.result ? 1u : 0u);
        // The check request reaches the server only with the test authority and without an
        // endpoint redirect. An empty authority or a refused redirect leaves the record count
        // unchanged.
        bool reached = c.caFile == nullptr && c.answer.find("endpoint_redirect") == std::string::npos;
        EXPECT_EQ(mServer.Kept("-CheckForUpdates.bin").size(), keptBefore + (reached ? 1 : 0));
        if (c.tamper != Tamper::None) {
            EXPECT_TRUE(installer->installedPackages.empty());
            // Each tampered package yields exactly one report, the open failure, and nothing is
            // installed.
            EXPECT_EQ(reports, std::vector<int32_t>{IInstaller::kPackageOpenFailed});
        }
        // Nothing unverified or partial stays behind.
        for (const auto& entry : std::filesystem::directory_iterator(DownloadFolder())) {
            std::string name = entry.path().filename().string();
            EXPECT_NE(name[0], '.') << name;
            EXPECT_TRUE(c.result || name != CUpdateHelper::kPackageFileName) << name;
        }
    }
}

}  // namespace
