// The update helper with the real dpkg, into a test root (dpkg --root), and its failure report against the
// test update server (HTTPS with the test authority, on loopback).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZEM/UpdateHelper/CUpdateHelper.h"
#include "ZEM/UpdateHelper/tests/FakeUpdatePeers.h"
#include "ZEM/Updater/CDebianInstaller.h"
#include "ZEM/Updater/CUpdate.h"
#include "common/FileUtils.h"
#include "common/SWCipher.h"
#include "common/SWRegistryHelpers.h"
#include "common/ZEMServerSettings.h"
#include "platform/SWChildProcess.h"
#include "platform/SWFolders.h"
#include "tests/integration/UpdateTestServer.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTestPackage = "zem-test-package";

class UpdateHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEMServerSettings::SetProgram(ZEMProgram::UpdateHelper);
        SWFolders::Roots roots;
        roots.commonAppData = mDir.File("appdata");
        roots.personal = mDir.File("home");
        roots.temp = mDir.File("tmp") + "/";
        roots.programFolder = mDir.File("program") + "/";
        roots.settingsFile = mDir.File("ZEM.reg");
        roots.runFolder = mDir.File("run");
        for (const char* folder : {"appdata", "home", "tmp", "program", "run", "objects", "updates"}) {
            fs::create_directories(mDir.File(folder));
        }
        mOverride = std::make_unique<SWFolders::ScopedOverride>(roots);
        SWRegistryHelpers().mblnWriteRegistryDWORD("LoggingLevel", 1);
        mServices->states[CUpdateHelper::kUpdaterService] = SWServiceState::Running;
    }
    void TearDown() override { mOverride.reset(); }

    // A package of version 3.1.4 with one file, built by dpkg-deb.
    std::string BuildPackage() {
        std::string tree = mDir.File("package");
        fs::create_directories(tree + "/DEBIAN");
        fs::create_directories(tree + "/opt/zemtest");
        TestWriteFile(tree + "/DEBIAN/control", std::string("Package: ") + kTestPackage +
                                                    "\nVersion: 3.1.4\nArchitecture: all\nMaintainer: Test "
                                                    "<test@example.test>\nDescription: update helper test\n");
        TestWriteFile(tree + "/opt/zemtest/marker.txt", "installed\n");
        std::string deb = mDir.File("test.deb");
        SWChildProcess::Result built =
            SWChildProcess::Run({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree, deb},
                                {"PATH=/usr/bin:/bin"}, std::chrono::seconds(60));
        EXPECT_EQ(built.exitCode, 0) << built.output;
        return deb;
    }
    // An empty dpkg database in the test root.
    std::string MakeRoot() {
        if (geteuid() != 0) {
            return std::string();
        }
        std::string root = mDir.File("root");
        fs::create_directories(root + "/var/lib/dpkg/updates");
        fs::create_directories(root + "/var/lib/dpkg/info");
        fs::create_directories(root + "/var/log");
        TestWriteFile(root + "/var/lib/dpkg/status", "");
        return root;
    }
    // The package beside the helper as the updater leaves it: with its verified checksum.
    void PlacePackage(const std::string& bytes) {
        std::string package = mDir.File("updates/") + CUpdateHelper::kPackageFileName;
        TestWriteFile(package, bytes);
        std::string digest;
        std::string error;
        ASSERT_TRUE(SWCipher::Sha256File(package, digest, error));
        TestWriteFile(mDir.File("updates/") + CUpdate::kChecksumsFileName,
                      digest + "  " + CUpdateHelper::kPackageFileName + "\n");
    }
    std::shared_ptr<CDebianInstaller> Installer(const std::string& root) {
        CDebianInstaller::Settings settings;
        settings.root = root;
        settings.packageName = kTestPackage;
        return std::make_shared<CDebianInstaller>(settings);
    }
    CUpdateHelper::Settings HelperSettings(std::shared_ptr<IInstaller> installer) {
        CUpdateHelper::Settings settings;
        settings.installer = std::move(installer);
        settings.services = mServices;
        settings.objectsFolder = mDir.File("objects");
        settings.lockWaitMs = 200;
        settings.packageFolder = mDir.File("updates") + "/";
        settings.procRoot = mDir.File("noproc");
        settings.reportFailure = [this](int32_t code) { mReports.push_back(code); };
        return settings;
    }

    TestTempDir mDir;
    std::unique_ptr<SWFolders::ScopedOverride> mOverride;
    std::shared_ptr<FakeServiceManager> mServices = std::make_shared<FakeServiceManager>();
    std::vector<int32_t> mReports;
};

TEST_F(UpdateHelperTest, ReinstallsWithTheRealDpkgIntoATestRoot) {
    std::string root = MakeRoot();
    if (root.empty()) {
        GTEST_SKIP() << "dpkg --root needs root";
    }
    PlacePackage(TestReadFile(BuildPackage()));
    auto installer = Installer(root);
    std::string version;
    ASSERT_FALSE(installer->InstalledVersion(version));
    ASSERT_EQ(installer->PackageVersion(mDir.File("updates/") + CUpdateHelper::kPackageFileName, version),
              IInstaller::kSuccess);
    EXPECT_EQ(version, "3.1.4");

    for (int run = 0; run < 2; ++run) {  // an install, then a reinstall over it
        CUpdateHelper helper(HelperSettings(installer));
        helper.Execute();
        EXPECT_TRUE(mReports.empty()) << run;
        ASSERT_TRUE(installer->InstalledVersion(version)) << installer->LastOutput();
        EXPECT_EQ(version, "3.1.4");
        EXPECT_EQ(TestReadFile(root + "/opt/zemtest/marker.txt"), "installed\n");
        EXPECT_EQ(mServices->states[CUpdateHelper::kUpdaterService], SWServiceState::Running);
    }
}

TEST_F(UpdateHelperTest, DpkgLockHeldByAnotherProcessKeepsTheHelperFromInstalling) {
    std::string root = MakeRoot();
    if (root.empty()) {
        GTEST_SKIP() << "dpkg --root needs root";
    }
    PlacePackage(TestReadFile(BuildPackage()));
    TestProcess holder;
    ASSERT_TRUE(holder.Start({ZEM_TEST_PYTHON, "-c",
                              "import fcntl, sys\n"
                              "f = open(sys.argv[1], 'w')\n"
                              "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                              "print('LOCKED', flush=True)\n"
                              "sys.stdin.read()\n",
                              root + "/var/lib/dpkg/lock"},
                             mDir.File("holder.err")));
    ASSERT_EQ(holder.ReadLine(10000), "LOCKED");

    auto installer = Installer(root);
    CUpdateHelper helper(HelperSettings(installer));
    helper.Execute();
    EXPECT_EQ(mReports, std::vector<int32_t>{IInstaller::kAnotherInstall});
    std::string version;
    EXPECT_FALSE(installer->InstalledVersion(version));
    EXPECT_FALSE(fs::exists(root + "/opt/zemtest/marker.txt"));

    holder.Stop();
    EXPECT_EQ(installer->Install(mDir.File("updates/") + CUpdateHelper::kPackageFileName),
              IInstaller::kSuccess);
}

TEST_F(UpdateHelperTest, InstallerResultsOfBrokenPackages) {
    std::string root = MakeRoot();
    if (root.empty()) {
        GTEST_SKIP() << "dpkg --root needs root";
    }
    auto installer = Installer(root);
    std::string version;
    EXPECT_EQ(installer->Install(mDir.File("missing.deb")), IInstaller::kPackageOpenFailed);
    TestWriteFile(mDir.File("garbage.deb"), "not a package");
    EXPECT_EQ(installer->PackageVersion(mDir.File("garbage.deb"), version), IInstaller::kPackageOpenFailed);
    EXPECT_EQ(installer->Install(mDir.File("garbage.deb")), IInstaller::kPackageOpenFailed);
    // A package dpkg opens but cannot install (its database does not parse) fails otherwise.
    std::string deb = BuildPackage();
    TestWriteFile(root + "/var/lib/dpkg/status", "not a status file\n");
    EXPECT_EQ(installer->Install(deb), IInstaller::kInstallFailure);
}

TEST_F(UpdateHelperTest, FailureReportDecodedByTheServer) {
    UpdateTestServer server;
    ASSERT_TRUE(server.Start());
    SWRegistryHelpers store;
    store.mblnWriteRegistryString("UpdateServiceURL", server.BaseURL() + "/Services/Update.asmx");
    TestWriteFile(mDir.File("os-release"), "NAME=\"Test\"\nPRETTY_NAME=\"Test OS 1 (ok)\"\nID=test\n");
    PlacePackage("any bytes");
    char host[260] = {};
    gethostname(host, sizeof(host) - 1);

    struct Case {
        const char* what;
        bool version;     // Version in the settings
        bool installed;   // the installer knows an installed product
        int32_t package;  // the installer's answer for the package
        bool siteId;
        bool osRelease;
        std::vector<std::string> fields;  // "name": "value" pieces of the decoded report
    } cases[] = {
        {"all present",
         true,
         true,
         IInstaller::kSuccess,
         true,
         true,
         {R"("SiteId": "42")", R"("CurZEMVersion": "2.0.1.0<&")", R"("NewZEMVersion": "2.0.2.0")",
          R"("OSVersion": "Test OS 1 (ok) [Kernel )", R"("ErrorDesc": "")", R"("FormatVersion": "1")"}},
        {"Version absent", false, true, IInstaller::kSuccess, true, true, {R"("CurZEMVersion": "1.9.0.0")"}},
        {"Version absent, nothing installed",
         false,
         false,
         IInstaller::kSuccess,
         true,
         true,
         {R"("CurZEMVersion": "")"}},
        {"package not openable",
         true,
         true,
         IInstaller::kPackageOpenFailed,
         true,
         true,
         {R"("NewZEMVersion": "Unknown")"}},
        {"package without version",
         true,
         true,
         IInstaller::kInstallFailure,
         true,
         true,
         {R"("NewZEMVersion": "")"}},
        {"SiteId absent", true, true, IInstaller::kSuccess, false, true, {R"("SiteId": "0")"}},
        {"os-release absent",
         true,
         true,
         IInstaller::kSuccess,
         true,
         false,
         {R"("OSVersion": "Linux [Kernel )"}},
    };
    for (const Case& c : cases) {
        TestWriteFile(mDir.File("ZEM.reg"), "");
        store.mblnWriteRegistryString("UpdateServiceURL", server.BaseURL() + "/Services/Update.asmx");
        store.mblnWriteRegistryString("AcceptedServerDomains", "127.0.0.1");
        store.mblnWriteRegistryString("ServerCAFile", server.CAFile());
        store.mblnWriteRegistryDWORD("LoggingLevel", 1);
        if (c.version) {
            store.mblnWriteRegistryString("Version", "2.0.1.0<&");
        }
        if (c.siteId) {
            store.mblnWriteRegistryDWORD("SiteId", 42);
        }
        auto installer = std::make_shared<FakeInstaller>();
        installer->installed = c.installed;
        installer->installedVersion = "1.9.0.0";
        installer->packageResult = c.package;
        CUpdateHelper::Settings settings = HelperSettings(installer);
        settings.osReleasePath = c.osRelease ? mDir.File("os-release") : mDir.File("no-os-release");
        CUpdateHelper helper(settings);
        helper.mReportFailure(1603);

        std::vector<std::string> kept = server.Kept("-ReportUpdateFailure.json");
        ASSERT_FALSE(kept.empty()) << c.what;
        std::string report = TestReadFile(kept.back());
        EXPECT_NE(report.find(R"("ErrorNum": "1603")"), std::string::npos) << c.what << report;
        EXPECT_NE(report.find(std::string(R"("Hostname": ")") + host + "\""), std::string::npos) << c.what;
        EXPECT_NE(report.find(R"("IPAddress": ")"), std::string::npos) << c.what;
        for (const std::string& field : c.fields) {
            EXPECT_NE(report.find(field), std::string::npos) << c.what << ": " << field << " in " << report;
        }
        std::string events = TestReadFile(helper.Log().EventLogPath());
        EXPECT_NE(events.rfind("The upgrade failure was reported to the webservice."), std::string::npos);
        if (c.package == IInstaller::kPackageOpenFailed) {
            std::string errors = TestReadFile(helper.Log().ErrorLogPath());
            EXPECT_NE(errors.find("Failed to get open the MSI version.  Error 1619"), std::string::npos);
            EXPECT_NE(errors.find("Failed to get the MSI version.  Error 1619"), std::string::npos);
        }
    }
}

}  // namespace
