// One update check (CUpdate::Run) against the test update server: HTTPS with the test authority, on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZEM/Updater/CUpdate.h"
#include "ZEM/Updater/CUpdateLauncher.h"
#include "common/FileUtils.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWUtf16.h"
#include "common/ZEMServerSettings.h"
#include "platform/SWFolders.h"
#include "platform/SWLocalEvent.h"
#include "tests/integration/UpdateTestServer.h"

namespace {

class UpdateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEMServerSettings::SetProgram(ZEMProgram::Updater);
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
        store.mblnWriteRegistryString("Version", "2.0.1.0");
        store.mblnWriteRegistryDWORD("SiteId", 42);
        FileUtils::CreateDirectoryTree(dir.File("logs") + "/");
        mLog = std::make_shared<SWProgramLog>(dir.File("logs") + "/", "ZEMENGINEUpdater", 1);
        SWProgramLog::Install(mLog);
    }
    void TearDown() override {
        SWProgramLog::Install(nullptr);
        mOverride.reset();
    }

    // A check whose start records the path instead of running it, unless real.
    bool RunCheck(bool realStart = false, const SWLocalEvent* stop = nullptr) {
        CUpdate::Settings settings;
        settings.stop = stop;
        settings.downloadFolder = DownloadFolder();
        settings.programFolder = mServer.Dir().File("program") + "/";
        settings.freeBytes = [this](const std::string& path) {
            return path == DownloadFolder() ? mDownloadFree : mProgramFree;
        };
        if (!realStart) {
            settings.start = [this](const std::string& path, std::string&) {
                mStarted.push_back(path);
                return true;
            };
        }
        return CUpdate(settings).Run();
    }
    std::string DownloadFolder() const { return mServer.Dir().File("appdata") + "/Updates/"; }
    std::string ErrorLog() const {
        return TestFileExists(mLog->ErrorLogPath()) ? TestReadFile(mLog->ErrorLogPath()) : std::string();
    }

    UpdateTestServer mServer;
    std::unique_ptr<SWFolders::ScopedOverride> mOverride;
    std::shared_ptr<SWProgramLog> mLog;
    std::vector<std::string> mStarted;
    int64_t mProgramFree = 1ll << 40;
    int64_t mDownloadFree = 1ll << 40;
};

std::string Utf16Bytes(const std::string& ascii) {
    return "\xFF\xFE" + Utf16ToBytesLE(Utf8ToUtf16(ascii)) + std::string(2, '\0');
}

TEST_F(UpdateCheckTest, SendsTheExactRequest) {
    EXPECT_FALSE(RunCheck());  // the answer has no DownloadFiles
    std::vector<std::string> kept = mServer.Kept("-CheckForUpdates.bin");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(TestReadFile(kept[0]),
              Utf16Bytes("<UpdateRequest><Versions><Version Name=\"ZEMVersion\" Value "
                         "=\"2.0.1.0\"/></Versions><SiteId>42</SiteId></UpdateRequest>"));
    EXPECT_NE(ErrorLog().find("Updater::Run - No download files present."), std::string::npos);
}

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
        std::string fields = c.fileFields.empty() ? "" : ", " + c.fileFields;
        mServer.SetAnswer(R"({"files": [{"name": "zemhelper", "content": ")" + content +
                          R"(", "exec": "true")" + fields + "}]}");
        size_t before = mServer.Downloads().size();
        EXPECT_EQ(RunCheck(), c.result) << c.what;
        EXPECT_EQ(mServer.Downloads().size() > before, c.fetched) << c.what;
        EXPECT_EQ(mStarted.size(), c.result ? 1u : 0u) << c.what;
    }
}

TEST_F(UpdateCheckTest, SecondOfThreeBadStopsTheRun) {
    mServer.SetAnswer(R"({"files": [{"name": "one.bin", "content": "1"},
                                    {"name": "two.bin", "content": "2", "checksum": ")" +
                      std::string(64, 'A') + R"("},
                                    {"name": "zemhelper", "content": "3", "exec": "true"}]})");
    EXPECT_FALSE(RunCheck());
    EXPECT_EQ(mServer.Downloads(), (std::vector<std::string>{"one.bin", "two.bin"}));
    EXPECT_TRUE(mStarted.empty());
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
    EXPECT_TRUE(RunCheck(true));
    for (int i = 0; i < 100 && !TestFileExists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a wrong second start would show now
    ASSERT_TRUE(TestFileExists(marker));
    EXPECT_EQ(TestReadFile(marker), "last\n");
    EXPECT_EQ(mServer.Downloads().size(), 4u);
    // The helper finds each verified file's checksum beside it.
    std::string sums = TestReadFile(DownloadFolder() + CUpdate::kChecksumsFileName);
    EXPECT_NE(sums.find("  last.sh\n"), std::string::npos);
    EXPECT_NE(sums.find("  data.bin\n"), std::string::npos);
    unsetenv("ZEM_SERVICE_BACKEND");
}

TEST_F(UpdateCheckTest, StopOfTheServiceCancelsTheCheck) {
    mServer.SetAnswer(R"({"files": [{"name": "zemhelper", "content": "helper", "exec": "true"}]})");
    SWLocalEvent stop;
    stop.Set();
    EXPECT_FALSE(RunCheck(false, &stop));
    EXPECT_TRUE(mStarted.empty());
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
        mServer.SetAnswer(
            R"({"files": [{"name": "zemhelper", "content": "x", "exec": "true", "redirect": ")" + c.target +
            R"("}, {"name": "elsewhere", "content": "x"}]})");
        EXPECT_EQ(RunCheck(), c.accepted) << c.what;
        // Fetched through the redirect and as the second file; a refused redirect ends the run before both.
        const std::vector<std::string> downloads = mServer.Downloads();
        EXPECT_EQ(std::count(downloads.begin(), downloads.end(), "elsewhere"), c.accepted ? 2 : 0) << c.what;
        EXPECT_EQ(mStarted.size(), c.accepted ? 1u : 0u) << c.what;
    }
    EXPECT_NE(ErrorLog().find("Refused a redirect to https://localhost:" + port + "/files/elsewhere."),
              std::string::npos)
        << ErrorLog();
}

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
        EXPECT_EQ(RunCheck(), c.result) << c.program << " " << c.download;
    }
    EXPECT_EQ(mServer.Downloads().size(), 1u);
    EXPECT_NE(
        ErrorLog().find("Cannot update. Please make sure you have at least 10MB free on your system drive."),
        std::string::npos);
}

TEST_F(UpdateCheckTest, EmptyListSucceedsAndUnreachableServerFails) {
    mServer.SetAnswer(R"({"files": []})");
    EXPECT_TRUE(RunCheck());
    SWRegistryHelpers().mblnWriteRegistryString(
        "UpdateServiceURL", "https://127.0.0.1:" + std::to_string(TestFreePort()) + "/x.asmx");
    EXPECT_FALSE(RunCheck());
    EXPECT_NE(ErrorLog().find("Updater::Run - Check for updates call failed."), std::string::npos);
}

}  // namespace
