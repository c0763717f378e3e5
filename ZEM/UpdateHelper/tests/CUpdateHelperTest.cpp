/*
 * Runs CUpdateHelper end to end inside a temporary folder, with a fake installer and a fake
 * service manager. SetUp points the app-data, home, temp and settings roots into that folder. It
 * then writes a package with a checksums file beside it and marks the updater service running. Run
 * builds a helper from HelperSettings, executes it and returns the event and error logs joined, so
 * cases can search both for a line. Failure reports land in mReports through the reportFailure
 * hook, and each test changes one input and checks installs, service calls, reports and log lines.
 */
#include "ZEM/UpdateHelper/CUpdateHelper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZEM/UpdateHelper/tests/FakeUpdatePeers.h"
#include "ZEM/Updater/CUpdate.h"
#include "common/CProcessingLock.h"
#include "common/SWCipher.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class CUpdateHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every root below is built from this path, so an empty one means the temporary folder was
        // never made.
        ASSERT_FALSE(mDir.Path().empty());
        fs::create_directories(mDir / "appdata");
        fs::create_directories(mDir / "objects");
        fs::create_directories(mDir / "updates");
        SWFolders::Roots roots;
        roots.commonAppData = mDir / "appdata";
        roots.personal = mDir / "home";
        roots.temp = mDir.Path() + "/";
        roots.settingsFile = mDir / "ZEM.reg";
        // Until TearDown resets it, every folder lookup made during a test resolves inside mDir.
        mOverride = std::make_unique<SWFolders::ScopedOverride>(roots);
        // Written into the redirected settings file before any helper is constructed.
        SWRegistryHelpers().mblnWriteRegistryDWORD("LoggingLevel", 1);
        WritePackage("package bytes", true);
        // The helper expects to be started by a running updater;
        // UpdaterNotInstalledInstallsNothing clears this map to take that away.
        mServices->states[CUpdateHelper::kUpdaterService] = SWServiceState::Running;
    }
    void TearDown() override { mOverride.reset(); }

    // The package beside the helper, with the checksum file the updater writes (of other bytes when not
    // matching).
    void WritePackage(const std::string& bytes, bool matching) {
        std::string error;
        std::string package = mDir / "updates/" + CUpdateHelper::kPackageFileName;
        ASSERT_TRUE(SWFileOps::ReplaceFile(package, bytes, 0600, error));
        // The digest is taken from a side file, so the package keeps the same bytes either way and
        // only the listed digest differs: "package bytes" with matching false hashes "package
        // bytes!".
        std::string sumOf = mDir / "updates/other";
        ASSERT_TRUE(SWFileOps::ReplaceFile(sumOf, matching ? bytes : bytes + "!", 0600, error));
        std::string digest;
        ASSERT_TRUE(SWCipher::Sha256File(sumOf, digest, error));
        // Lines read "<digest>  <name>" with two spaces, and the same digest serves zemhelper and
        // the package.
        ASSERT_TRUE(SWFileOps::ReplaceFile(
            mDir / "updates/" + CUpdate::kChecksumsFileName,
            digest + "  zemhelper\n" + digest + "  " + CUpdateHelper::kPackageFileName + "\n", 0600, error));
    }

    // A 200 ms lock wait makes the held-lock case give up quickly. procRoot names a folder that is
    // never created, so no process lookup finds anything.
    CUpdateHelper::Settings HelperSettings() {
        CUpdateHelper::Settings settings;
        settings.installer = mInstaller;
        settings.services = mServices;
        settings.objectsFolder = mDir / "objects";
        settings.lockWaitMs = 200;
        settings.packageFolder = mDir / "updates/";
        settings.procRoot = mDir / "noproc";
        settings.reportFailure = [this](int32_t code) { mReports.push_back(code); };
        return settings;
    }
    // Execute returns 0 in every case here, failed installs included, so outcomes are told apart
    // only by logs, reports and what the fakes recorded.
    std::string Run() {
        CUpdateHelper helper(HelperSettings());
        EXPECT_EQ(helper.Execute(), 0);
        std::string logs = ReadAll(helper.Log().EventLogPath()) + ReadAll(helper.Log().ErrorLogPath());
        return logs;
    }

    // Declared first, so it is destroyed last, after the override and the fakes that point into
    // it.
    TempFolder mDir;
    std::unique_ptr<SWFolders::ScopedOverride> mOverride;
    // Shared pointers let each helper use the fakes while the test still reads them after that
    // helper is gone.
    std::shared_ptr<FakeInstaller> mInstaller = std::make_shared<FakeInstaller>();
    std::shared_ptr<FakeServiceManager> mServices = std::make_shared<FakeServiceManager>();
    std::vector<int32_t> mReports;
};

// The package's scripts stop both services, as an upgrade does; after an outcome other than success the
// helper starts again each that ran before, the engine too.
TEST_F(CUpdateHelperTest, InstallerResultTable) {
    // result is the installer's code, restarted and engineStarted tell which services the helper
    // starts again, reported whether the code reaches reportFailure, and line is the expected log
    // text. For example, 3010 counts as a failure (both services restarted, 3010 reported), while
    // 1641 starts nothing.
    struct Case {
        int32_t result;
        bool restarted;
        bool engineStarted;
        bool reported;
        const char* line;
    } cases[] = {
        {0, true, false, false, "CUpdateHelper::Execute - Successfully ran the package."},
        {1603, true, true, true, "CUpdateHelper::Execute - Package failed. Error: 1603"},
        {1618, true, true, true, "CUpdateHelper::Execute - Package failed. Error: 1618"},
        {1641, false, false, false,
         "CUpdateHelper::Execute - Successfully ran the package, machine is rebooting."},
        {3010, true, true, true,
         "CUpdateHelper::Execute - Successfully ran the package, but requires a reboot to complete."},
    };
    // The scripts stop both services, so any Start the fake records comes from the helper.
    mInstaller->onInstall = [this] {
        mServices->states[CUpdateHelper::kEngineService] = SWServiceState::Stopped;
        mServices->states[CUpdateHelper::kUpdaterService] = SWServiceState::Stopped;
    };
    for (const Case& c : cases) {
        // The fixture lives across the loop, so each case resets services, reports and installer
        // records.
        mServices->states[CUpdateHelper::kUpdaterService] = SWServiceState::Running;
        mServices->states[CUpdateHelper::kEngineService] = SWServiceState::Running;
        mServices->calls.clear();
        mReports.clear();
        mInstaller->installedPackages.clear();
        mInstaller->installedBytes.clear();
        mInstaller->installResult = c.result;
        std::string logs = Run();

        // A private copy of exactly the verified bytes, gone afterwards.
        ASSERT_EQ(mInstaller->installedPackages.size(), 1u) << c.result;
        // The installer got a private copy, never the package beside the helper.
        EXPECT_NE(mInstaller->installedPackages[0], mDir / "updates/" + CUpdateHelper::kPackageFileName);
        EXPECT_EQ(mInstaller->installedBytes[0], "package bytes");
        EXPECT_FALSE(fs::exists(mInstaller->installedPackages[0]));
        // The helper stops only the updater itself, and the engine, when started again, comes
        // before it.
        std::vector<std::string> calls = {"Stop ZEMENGINEUpdater"};
        if (c.engineStarted) {
            calls.push_back("Start ZEMENGINE");
        }
        if (c.restarted) {
            calls.push_back("Start ZEMENGINEUpdater");
        }
        EXPECT_EQ(mServices->calls, calls) << c.result;
        if (c.engineStarted) {
            EXPECT_NE(logs.find("Started the service ZEMENGINE again"), std::string::npos) << c.result;
        }
        EXPECT_EQ(mReports, c.reported ? std::vector<int32_t>{c.result} : std::vector<int32_t>{}) << c.result;
        EXPECT_NE(logs.find(c.line), std::string::npos) << c.result;
        // The completion line is logged whatever the installer's result.
        EXPECT_NE(logs.find("CUpdateHelper::Execute - Update process completed."), std::string::npos);
    }
}

TEST_F(CUpdateHelperTest, UpdaterNotInstalledInstallsNothing) {
    // With no services known, every fake call answers DoesNotExist.
    mServices->states.clear();
    Run();
    EXPECT_TRUE(mInstaller->installedPackages.empty());
    // The stop failed at the first query: nothing was asked to start.
    for (const std::string& call : mServices->calls) {
        // rfind at position 0 tests for a "Start" prefix.
        EXPECT_EQ(call.rfind("Start", 0), std::string::npos) << call;
    }
}

// A lock held elsewhere past the wait, or one that cannot be had at all (with its reason), keeps the product
// as it is.
TEST_F(CUpdateHelperTest, ProcessingLockNotHadKeepsTheProductAsItIs) {
    const struct {
        const char* what;
        bool held;
        const char* line;
    } cases[] = {
        {"held elsewhere", true, "Waited for an hour for processing to complete"},
        {"cannot be had", false,
         "CUpdateHelper::Execute - The processing lock is not available: Cannot open the lock file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The held case keeps this lock for the whole Run, past the helper's 200 ms wait. The
        // logged text names an hour even so.
        CProcessingLock engine(mDir / "objects");
        if (c.held) {
            ASSERT_TRUE(engine.Lock(0));
        } else {
            fs::remove(mDir / "objects/Global.ZEMENGINEPROCESSING.lock");  // the row before made it
            // A folder at the lock file's path cannot be opened as the lock.
            fs::create_directories(mDir / "objects/Global.ZEMENGINEPROCESSING.lock");
        }
        std::string logs = Run();
        EXPECT_TRUE(mInstaller->installedPackages.empty());
        EXPECT_NE(logs.find(c.line), std::string::npos) << logs;
        // The updater was never stopped, and nothing was reported.
        EXPECT_EQ(mServices->states[CUpdateHelper::kUpdaterService], SWServiceState::Running);
        EXPECT_TRUE(mReports.empty());
    }
}

// The package is opened once, as a regular file: a link is not followed and a FIFO never waited on.
TEST_F(CUpdateHelperTest, OnlyARegularPackageIsInstalled) {
    const std::string package = mDir / "updates/" + CUpdateHelper::kPackageFileName;
    const std::string elsewhere = mDir / "elsewhere.deb";
    struct Case {
        const char* what;
        std::function<void()> place;
    } cases[] = {
        {"a link to the verified bytes", [&] { fs::create_symlink(elsewhere, package); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(package.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(package); }},
    };
    std::string error;
    // The link's target holds exactly the bytes the checksum lists, so following the link would
    // pass verification.
    ASSERT_TRUE(SWFileOps::ReplaceFile(elsewhere, "package bytes", 0600, error));
    for (const Case& c : cases) {
        // Clears the previous case's link, FIFO or folder before placing the next.
        fs::remove_all(package);
        c.place();
        mReports.clear();
        std::string logs = Run();
        EXPECT_TRUE(mInstaller->installedPackages.empty()) << c.what;
        // An unopenable package is reported, yet the updater keeps running.
        EXPECT_EQ(mReports, std::vector<int32_t>{IInstaller::kPackageOpenFailed}) << c.what;
        EXPECT_NE(logs.find("The package was not installed"), std::string::npos) << c.what;
        EXPECT_EQ(mServices->states[CUpdateHelper::kUpdaterService], SWServiceState::Running) << c.what;
    }
}

TEST_F(CUpdateHelperTest, PackageThatFailsItsChecksumIsNotInstalled) {
    WritePackage("package bytes", false);
    std::string logs = Run();
    EXPECT_TRUE(mInstaller->installedPackages.empty());
    // A checksum mismatch is reported as kInstallFailure before the updater is stopped.
    EXPECT_EQ(mReports, std::vector<int32_t>{IInstaller::kInstallFailure});
    EXPECT_NE(logs.find("does not match the checksum"), std::string::npos);
    EXPECT_EQ(mServices->states[CUpdateHelper::kUpdaterService], SWServiceState::Running);
}

// The package's scripts started the updater, which has not reported running yet: the helper waits for that
// start and logs no failure.
TEST_F(CUpdateHelperTest, AStartUnderWayIsWaitedFor) {
    mInstaller->onInstall = [this] {
        // The fake's Start answers AlreadyRunning while the state is pending, and the sixth Query
        // turns it Running. The helper must therefore keep querying rather than treat the start as
        // failed.
        mServices->states[CUpdateHelper::kUpdaterService] = SWServiceState::StartPending;
        mServices->pendingQueries = 6;
    };
    std::string logs = Run();
    EXPECT_EQ(mServices->states[CUpdateHelper::kUpdaterService], SWServiceState::Running);
    EXPECT_NE(logs.find("CUpdateHelper::Execute - Update Service started."), std::string::npos) << logs;
    EXPECT_EQ(logs.find("could not be started"), std::string::npos) << logs;
}

// The report names the version of the verified private copy, read while only the helper could change it,
// never the package beside the helper (replaceable by then); the installer's words reach the error log.
TEST_F(CUpdateHelperTest, FailureReportReadsOnlyTheVerifiedCopy) {
    mInstaller->installResult = IInstaller::kInstallFailure;
    // The output holds '\r' progress updates and an empty line, to check how it is copied to the
    // error log.
    mInstaller->output = "Reading package lists...\r50%\rdone\n\nE: Unable to correct problems.\n";
    CUpdateHelper::Settings settings = HelperSettings();
    std::string reported;
    // The callback is copied into settings before the helper exists, so it reaches the helper
    // through this pointer, set after construction.
    CUpdateHelper* running = nullptr;
    settings.reportFailure = [&](int32_t) { reported = running->mstrGetPackageVersion(); };
    CUpdateHelper helper(settings);
    running = &helper;
    helper.Execute();
    // This is the fake's packageVersion, read through PackageVersion on the private copy
    // (versionPaths matches installedPackages).
    EXPECT_EQ(reported, "2.0.2.0");
    ASSERT_EQ(mInstaller->versionPaths.size(), 1u);
    EXPECT_EQ(mInstaller->versionPaths[0], mInstaller->installedPackages.at(0));
    std::string errors = ReadAll(helper.Log().ErrorLogPath());
    // A progress line as it stood last, no empty line.
    EXPECT_NE(errors.find("The installer said: done\r\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("The installer said: E: Unable to correct problems.\r\n"), std::string::npos);
    EXPECT_EQ(errors.find("50%"), std::string::npos);
    EXPECT_EQ(errors.find("said: \r\n"), std::string::npos);

    // A package that is not a regular file is never read at all.
    const std::string package = mDir / "updates/" + CUpdateHelper::kPackageFileName;
    fs::remove(package);
    // The link's target is a regular file, but the package itself is not one, so no version is
    // read and "Unknown" is reported.
    fs::create_symlink(mDir / "updates/other", package);
    mInstaller->versionPaths.clear();
    CUpdateHelper second(settings);
    running = &second;
    second.Execute();
    EXPECT_EQ(reported, "Unknown");
    EXPECT_TRUE(mInstaller->versionPaths.empty());
}

TEST_F(CUpdateHelperTest, FailedRestartIsLogged) {
    // Every Start now fails, including the updater's restart after install.
    mServices->startError = SWServiceError::AccessDenied;
    std::string logs = Run();
    EXPECT_NE(logs.find("The update service could not be started again. Error 5"), std::string::npos);
}

TEST(CUpdateHelperReportTest, EveryValueIsEscaped) {
    CUpdateReportValues values;
    // 0xFFFFFFFF prints as -1, read as a signed 32-bit value.
    values.siteId = 0xFFFFFFFFu;
    values.errorNum = 3010;
    values.curVersion = "1<2";
    values.newVersion = "Unknown";
    values.osVersion = "Debian \"12\" & more";
    values.hostName = "h>st";
    values.ipAddress = "";
    std::u16string document = CUpdateHelper::mstrReportDocument(values);
    // The document starts with a byte order mark before the XML.
    ASSERT_EQ(document.front(), u'\xFEFF');
    // '<', '>' and '&' are escaped, quotes are not. An empty ErrorDesc is self-closed, while an
    // empty IPAddress keeps both tags.
    EXPECT_EQ(
        std::string(document.begin() + 1, document.end()),
        "<Data><FormatVersion>1</FormatVersion><SiteId>-1</SiteId><ErrorNum>3010</ErrorNum><ErrorDesc />"
        "<CurZEMVersion>1&lt;2</CurZEMVersion><NewZEMVersion>Unknown</NewZEMVersion>"
        "<OSVersion>Debian \"12\" &amp; more</OSVersion><Hostname>h&gt;st</Hostname><IPAddress></IPAddress>"
        "</Data>");
}

}  // namespace
