// The update helper with the real apt-get and dpkg, into a test root (dpkg --root), and its failure report
// against the test update server (HTTPS with the test authority, on loopback).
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
#include "common/SWUtf16.h"
#include "common/Version.h"
#include "common/ZEMServerSettings.h"
#include "platform/SWChildProcess.h"
#include "platform/SWFolders.h"
#include "tests/integration/UpdateTestServer.h"

namespace {

namespace fs = std::filesystem;

// The installer is set up for this name, and a package with another name is refused with a message
// naming it.
constexpr const char* kTestPackage = "zem-test-package";

class UpdateHelperTest : public ::testing::Test {
  protected:
    // Every folder root lives in the temporary directory, with the settings file ZEM.reg beside
    // them. The fake service manager starts with the updater service running, so tests can check
    // that it still runs afterwards.
    void SetUp() override {
        ZEMServerSettings::SetProgram(ZEMProgram::UpdateHelper);
        SWFolders::Roots roots;
        roots.commonAppData = mDir.File("appdata");
        roots.personal = mDir.File("home");
        roots.temp = mDir.File("tmp") + "/";
        roots.programFolder = mDir.File("program") + "/";
        roots.settingsFile = mDir.File("ZEM.reg");
        roots.runFolder = mDir.File("run");
        // The folders are created up front because the helper and the installer write into objects
        // and updates without creating them.
        for (const char* folder : {"appdata", "home", "tmp", "program", "run", "objects", "updates"}) {
            fs::create_directories(mDir.File(folder));
        }
        mOverride = std::make_unique<SWFolders::ScopedOverride>(roots);
        SWRegistryHelpers().mblnWriteRegistryDWORD("LoggingLevel", 1);
        mServices->states[CUpdateHelper::kUpdaterService] = SWServiceState::Running;
    }
    void TearDown() override { mOverride.reset(); }

    // A package with one file, built by dpkg-deb; 3.1.4 of the test product unless told otherwise.
    std::string BuildPackage(const std::string& version = "3.1.4", const std::string& name = kTestPackage,
                             const std::string& moreFields = "") {
        std::string tree = mDir.File("package-" + name + "-" + version);
        fs::create_directories(tree + "/DEBIAN");
        // Another product's files are its own: dpkg would refuse to overwrite ours.
        const std::string folder = tree + "/opt/" + (name == kTestPackage ? "zemtest" : name);
        fs::create_directories(folder);
        TestWriteFile(tree + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version + "\n" +
                                                    moreFields +
                                                    "Architecture: all\nMaintainer: Test "
                                                    "<test@example.test>\nDescription: update helper test\n");
        TestWriteFile(folder + "/marker.txt", "installed\n");
        std::string deb = mDir.File(name + "_" + version + ".deb");
        // --root-owner-group makes the archive's files root-owned. PATH is fixed and the build is
        // limited to 60 seconds.
        SWChildProcess::Result built =
            SWChildProcess::Run({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree, deb},
                                {"PATH=/usr/bin:/bin"}, std::chrono::seconds(60));
        // EXPECT rather than ASSERT, so the path is returned even after a failed build and the
        // caller's later checks report the fault.
        EXPECT_EQ(built.exitCode, 0) << built.output;
        return deb;
    }
    // An empty dpkg database in the test root, with apt's folders and no package sources.
    std::string MakeRoot() {
        // dpkg --root needs root. Callers treat an empty string as the cue to skip the test.
        if (geteuid() != 0) {
            return std::string();
        }
        std::string root = mDir.File("root");
        for (const char* folder :
             {"/var/lib/dpkg/updates", "/var/lib/dpkg/info", "/var/log", "/var/lib/apt/lists/partial",
              "/var/cache/apt/archives/partial", "/etc/apt/sources.list.d", "/etc/apt/preferences.d"}) {
            fs::create_directories(root + folder);
        }
        // An empty sources list and an empty status file mean no package sources and no installed
        // packages.
        TestWriteFile(root + "/etc/apt/sources.list", "");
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
        // The checksum file line is the digest, two spaces and the package name: the form the
        // helper checks the package against.
        TestWriteFile(mDir.File("updates/") + CUpdate::kChecksumsFileName,
                      digest + "  " + CUpdateHelper::kPackageFileName + "\n");
    }
    std::shared_ptr<CDebianInstaller> Installer(const std::string& root) {
        CDebianInstaller::Settings settings;
        settings.root = root;
        settings.packageName = kTestPackage;
        return std::make_shared<CDebianInstaller>(settings);
    }
    // Failure codes go into mReports instead of to the server. Tests that want the real report set
    // reportFailure to nullptr afterwards.
    CUpdateHelper::Settings HelperSettings(std::shared_ptr<IInstaller> installer) {
        CUpdateHelper::Settings settings;
        settings.installer = std::move(installer);
        settings.services = mServices;
        settings.objectsFolder = mDir.File("objects");
        settings.lockWaitMs = 200;
        settings.packageFolder = mDir.File("updates") + "/";
        settings.procRoot = mDir.File("noproc");
        // The lambda captures this, so the settings must not outlive the fixture.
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
    // Nothing is installed in a fresh root, so the installed version is absent until the first
    // Execute.
    ASSERT_FALSE(installer->InstalledVersion(version));
    ASSERT_EQ(installer->PackageVersion(mDir.File("updates/") + CUpdateHelper::kPackageFileName, version),
              IInstaller::kSuccess);
    EXPECT_EQ(version, "3.1.4");

    for (int run = 0; run < 2; ++run) {  // an install, then a reinstall over it
        CUpdateHelper helper(HelperSettings(installer));
        helper.Execute();
        // A clean install or reinstall reports no failure code.
        EXPECT_TRUE(mReports.empty()) << run;
        ASSERT_TRUE(installer->InstalledVersion(version)) << installer->LastOutput();
        EXPECT_EQ(version, "3.1.4");
        EXPECT_EQ(TestReadFile(root + "/opt/zemtest/marker.txt"), "installed\n");
        EXPECT_EQ(mServices->states[CUpdateHelper::kUpdaterService], SWServiceState::Running);
    }
}

// dpkg's part of an upgrade as the product's maintainer scripts play it: the old package's prerm stops both
// services, the new one's postinst starts them once it is configured.
class UpgradeScripts : public IInstaller {
  public:
    UpgradeScripts(std::shared_ptr<CDebianInstaller> dpkg, std::shared_ptr<FakeServiceManager> services)
        : mDpkg(std::move(dpkg)), mServices(std::move(services)) {}
    // Both services are stopped before dpkg runs and restarted only when the install succeeds.
    // After a failed install they stay stopped here, so finding them running afterwards shows the
    // helper restarted them through the shared service manager.
    int32_t Install(const std::string& packagePath) override {
        SetBoth(SWServiceState::Stopped);
        int32_t result = mDpkg->Install(packagePath);
        if (result == kSuccess) {
            SetBoth(SWServiceState::Running);
        }
        return result;
    }
    // These three methods pass straight through to the wrapped installer.
    bool InstalledVersion(std::string& version) override { return mDpkg->InstalledVersion(version); }
    int32_t PackageVersion(const std::string& packagePath, std::string& version) override {
        return mDpkg->PackageVersion(packagePath, version);
    }
    const std::string& LastOutput() const override { return mDpkg->LastOutput(); }

  private:
    // The engine and the updater always change state together, as both maintainer scripts do.
    void SetBoth(SWServiceState state) {
        mServices->states[CUpdateHelper::kEngineService] = state;
        mServices->states[CUpdateHelper::kUpdaterService] = state;
    }
    std::shared_ptr<CDebianInstaller> mDpkg;
    std::shared_ptr<FakeServiceManager> mServices;
};

// The updater fetches the package and the helper from the test update server and starts the helper, which
// installs the package with the real apt-get into a test root; then packages apt-get refuses (a dependency it
// cannot meet, a conflict with another package, which stays installed) and one of another product. After
// each, both services run and a failure is reported; the version the next check sends is the one dpkg last
// configured.
TEST_F(UpdateHelperTest, UpdaterAndHelperEndToEnd) {
    std::string root = MakeRoot();
    if (root.empty()) {
        GTEST_SKIP() << "dpkg --root needs root";
    }
    UpdateTestServer server;
    ASSERT_TRUE(server.Start());
    SWRegistryHelpers store;
    store.mblnWriteRegistryString("UpdateServiceURL", server.BaseURL() + "/Services/Update.asmx");
    store.mblnWriteRegistryString("AcceptedServerDomains", "127.0.0.1");
    store.mblnWriteRegistryString("ServerCAFile", server.CAFile());
    // No Version is written. Before the first install the installedVersion callback finds nothing,
    // so the first request carries the program's own version.
    store.mblnWriteRegistryDWORD("SiteId", 42);
    auto dpkg = Installer(root);
    auto installer = std::make_shared<UpgradeScripts>(dpkg, mServices);
    // The engine starts running, so the checks below show it is running again after every case.
    mServices->states[CUpdateHelper::kEngineService] = SWServiceState::Running;

    // versionSent is the version the check of that case reports. It is whatever dpkg had
    // configured before the case ran: the program's own before the first install, then 3.1.4.
    struct Case {
        const char* what;
        std::string package;
        std::string installedAfter;
        int32_t reported;  // 0: none
        std::string versionSent;
        std::string why;  // the installer's words in the error log
    } cases[] = {
        {"an installable package", BuildPackage("3.1.4"), "3.1.4", 0, ZEM_VERSION_TEXT, ""},
        {"a dependency this machine cannot meet",
         BuildPackage("3.1.5", kTestPackage, "Depends: zem-missing-package\n"), "3.1.4",
         IInstaller::kInstallFailure, "3.1.4", "Depends: zem-missing-package but it is not installable"},
        {"another product's package", BuildPackage("3.1.6", "zem-other-product"), "3.1.4",
         IInstaller::kInstallFailure, "3.1.4", "The package is not zem-test-package"},
        // apt would remove the package it conflicts with, without a word.
        {"a package that conflicts with another one installed",
         BuildPackage("3.1.7", kTestPackage, "Conflicts: zem-conflicted\n"), "3.1.4",
         IInstaller::kInstallFailure, "3.1.4", "E: Packages need to be removed but remove is disabled."},
    };
    // zem-conflicted 1.0 is installed first, so the 3.1.7 case has a package to conflict with. The
    // check after the loop shows it stayed installed.
    CDebianInstaller::Settings conflicted;
    conflicted.root = root;
    conflicted.packageName = "zem-conflicted";
    CDebianInstaller other(conflicted);
    ASSERT_EQ(other.Install(BuildPackage("1.0", "zem-conflicted")), IInstaller::kSuccess)
        << other.LastOutput();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The "file" field makes the server send the bytes of the built package under the name
        // zemengine.deb.
        server.SetAnswer(R"({"files": [{"name": "zemengine.deb", "file": ")" + c.package + R"("},
                                       {"name": "zemhelper", "content": "helper", "exec": "true"}]})");
        size_t reportsBefore = server.Kept("-ReportUpdateFailure.json").size();
        std::string errors;  // the helper's error log
        CUpdate::Settings settings;
        settings.downloadFolder = mDir.File("updates") + "/";
        settings.programFolder = mDir.File("program") + "/";
        // Every path reports 2^40 bytes free, so free space never decides a case here.
        settings.freeBytes = [](const std::string&) { return int64_t{1} << 40; };
        settings.installedVersion = [&](std::string& version) { return dpkg->InstalledVersion(version); };
        // The helper runs in-process in place of a real start. The program is switched to the
        // helper for its run and back to the updater afterwards, so each side uses its own
        // settings and log.
        settings.start = [&](const std::string& path, std::string&) {
            EXPECT_EQ(path, mDir.File("updates/zemhelper"));
            ZEMServerSettings::SetProgram(ZEMProgram::UpdateHelper);
            CUpdateHelper::Settings helper = HelperSettings(installer);
            helper.reportFailure = nullptr;  // the real report, to the test server
            CUpdateHelper run(helper);
            run.Execute();
            // The helper's error log is read now, while its object still exists.
            errors = TestFileExists(run.Log().ErrorLogPath()) ? TestReadFile(run.Log().ErrorLogPath()) : "";
            ZEMServerSettings::SetProgram(ZEMProgram::Updater);
            return true;
        };
        ZEMServerSettings::SetProgram(ZEMProgram::Updater);
        // Run is true in every case: the check succeeds once start returns true, whatever the
        // helper's install does.
        EXPECT_TRUE(CUpdate(settings).Run());

        std::string version;
        EXPECT_TRUE(dpkg->InstalledVersion(version)) << dpkg->LastOutput();
        EXPECT_EQ(version, c.installedAfter);
        // Refused before anything was unpacked: the version installed is the one configured.
        std::string status = TestReadFile(root + "/var/lib/dpkg/status");
        EXPECT_NE(status.find("Status: install ok installed\n"), std::string::npos) << status;
        EXPECT_NE(status.find("Version: " + c.installedAfter + "\n"), std::string::npos) << status;
        if (!c.why.empty()) {
            // Only refused cases have installer words to find, and they must follow this prefix.
            EXPECT_NE(errors.find("The installer said: "), std::string::npos) << errors;
            EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        }
        EXPECT_EQ(mServices->states[CUpdateHelper::kEngineService], SWServiceState::Running);
        EXPECT_EQ(mServices->states[CUpdateHelper::kUpdaterService], SWServiceState::Running);
        std::vector<std::string> reports = server.Kept("-ReportUpdateFailure.json");
        // A case adds one report to the server when it expects a code, and none otherwise.
        ASSERT_EQ(reports.size(), reportsBefore + (c.reported != 0 ? 1 : 0));
        if (c.reported != 0) {
            std::string report = TestReadFile(reports.back());
            EXPECT_NE(report.find("\"ErrorNum\": \"" + std::to_string(c.reported) + "\""), std::string::npos)
                << report;
            // Every refused case comes after the 3.1.4 install, so the report names 3.1.4 as
            // current.
            EXPECT_NE(report.find(R"("CurZEMVersion": "3.1.4")"), std::string::npos) << report;
            EXPECT_NE(report.find(R"("ErrorDesc": "")"), std::string::npos) << report;
        }
        // The last kept check request belongs to this case's Run.
        std::string request = TestReadFile(server.Kept("-CheckForUpdates.bin").back());
        EXPECT_NE(request.find(Utf16ToBytesLE(Utf8ToUtf16("Value =\"" + c.versionSent + "\""))),
                  std::string::npos)
            << c.versionSent;
    }
    std::string otherVersion;
    EXPECT_TRUE(other.InstalledVersion(otherVersion)) << other.LastOutput();
    EXPECT_EQ(otherVersion, "1.0");
    // The next check asks as the version dpkg last configured, never as "1.0.0.0".
    server.SetAnswer(R"({"files": []})");
    CUpdate::Settings settings;
    settings.downloadFolder = mDir.File("updates") + "/";
    settings.programFolder = mDir.File("program") + "/";
    settings.installedVersion = [&](std::string& version) { return dpkg->InstalledVersion(version); };
    EXPECT_TRUE(CUpdate(settings).Run());
    std::string request = TestReadFile(server.Kept("-CheckForUpdates.bin").back());
    // The version sent is dpkg's configured 3.1.4, read through the installedVersion callback.
    EXPECT_NE(request.find(Utf16ToBytesLE(Utf8ToUtf16("Value =\"3.1.4\""))), std::string::npos);
}

// Each lock apt-get takes, held by another process (dpkg, an apt, apt's daily download), is another
// installation: nothing is installed, and the report says which lock, never what the version query wrote.
TEST_F(UpdateHelperTest, AptOrDpkgLockHeldByAnotherProcessKeepsTheHelperFromInstalling) {
    std::string root = MakeRoot();
    if (root.empty()) {
        GTEST_SKIP() << "dpkg --root needs root";
    }
    PlacePackage(TestReadFile(BuildPackage()));
    auto installer = Installer(root);
    // Each lock path is taken inside the test root, the same path apt-get inside that root would
    // lock.
    for (const char* lock :
         {"/var/lib/dpkg/lock", "/var/lib/dpkg/lock-frontend", "/var/cache/apt/archives/lock"}) {
        SCOPED_TRACE(lock);
        TestProcess holder;
        // The holder takes an exclusive lockf on the lock file and prints LOCKED. It then waits on
        // standard input, so the lock stays held as long as the process lives.
        ASSERT_TRUE(holder.Start({ZEM_TEST_PYTHON, "-c",
                                  "import fcntl, sys\n"
                                  "f = open(sys.argv[1], 'w')\n"
                                  "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                  "print('LOCKED', flush=True)\n"
                                  "sys.stdin.read()\n",
                                  root + lock},
                                 mDir.File("holder.err")));
        // Waiting for the line ensures the lock is held before the helper starts.
        ASSERT_EQ(holder.ReadLine(10000), "LOCKED");

        // Reports are cleared so each lock's result is judged alone.
        mReports.clear();
        CUpdateHelper helper(HelperSettings(installer));
        helper.Execute();
        EXPECT_EQ(mReports, std::vector<int32_t>{IInstaller::kAnotherInstall});
        std::string version;
        EXPECT_FALSE(installer->InstalledVersion(version));
        EXPECT_FALSE(fs::exists(root + "/opt/zemtest/marker.txt"));
        const std::string errors = TestReadFile(helper.Log().ErrorLogPath());
        EXPECT_NE(errors.find("Package failed. Error: 1618"), std::string::npos) << errors;
        EXPECT_NE(errors.find("The installer said: Another program holds " + root + lock), std::string::npos)
            << errors;
        // The package's version must not appear in the error log, which keeps the version query's
        // output out of it.
        EXPECT_EQ(errors.find("3.1.4"), std::string::npos) << errors;
    }
    // Once every holder is gone, the same installer installs the same package. This shows the
    // locks alone kept it out.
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
    // A missing file and a file that is not a package both fail as unopenable, for the version
    // query and for the install alike.
    EXPECT_EQ(installer->Install(mDir.File("missing.deb")), IInstaller::kPackageOpenFailed);
    TestWriteFile(mDir.File("garbage.deb"), "not a package");
    EXPECT_EQ(installer->PackageVersion(mDir.File("garbage.deb"), version), IInstaller::kPackageOpenFailed);
    EXPECT_EQ(installer->Install(mDir.File("garbage.deb")), IInstaller::kPackageOpenFailed);
    // A package dpkg opens but cannot install (its database does not parse) fails otherwise.
    std::string deb = BuildPackage();
    // The package is built before the status file is spoiled, so only the install meets the
    // unparseable database.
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
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
    // terminated even when truncated.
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
          R"("OSVersion": "Test OS 1 (ok) [Kernel )",
          // The server's field stays empty: apt's words go to the helper's error log only.
          R"("ErrorDesc": "")", R"("FormatVersion": "1")"}},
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
        // The settings file is emptied for each case, so a field a case leaves out is truly absent
        // rather than left over.
        TestWriteFile(mDir.File("ZEM.reg"), "");
        store.mblnWriteRegistryString("UpdateServiceURL", server.BaseURL() + "/Services/Update.asmx");
        store.mblnWriteRegistryString("AcceptedServerDomains", "127.0.0.1");
        store.mblnWriteRegistryString("ServerCAFile", server.CAFile());
        store.mblnWriteRegistryDWORD("LoggingLevel", 1);
        if (c.version) {
            // The characters "<" and "&" in the version show that the decoded report carries them
            // as written.
            store.mblnWriteRegistryString("Version", "2.0.1.0<&");
        }
        if (c.siteId) {
            store.mblnWriteRegistryDWORD("SiteId", 42);
        }
        auto installer = std::make_shared<FakeInstaller>();
        installer->installed = c.installed;
        installer->installedVersion = "1.9.0.0";
        installer->packageResult = c.package;
        // Every case fails the install, so every case leaves a report with the same error number,
        // checked below.
        installer->installResult = IInstaller::kInstallFailure;
        // Only the "E:" line of this output is expected in the error log, after "The installer
        // said: ".
        installer->output = "Reading package lists...\nE: Unable to correct problems.\n";
        CUpdateHelper::Settings settings = HelperSettings(installer);
        settings.osReleasePath = c.osRelease ? mDir.File("os-release") : mDir.File("no-os-release");
        settings.reportFailure = nullptr;  // the real report
        // The updater service is set running again for each case.
        mServices->states[CUpdateHelper::kUpdaterService] = SWServiceState::Running;
        CUpdateHelper helper(settings);
        helper.Execute();

        std::vector<std::string> kept = server.Kept("-ReportUpdateFailure.json");
        // Reports accumulate across cases; the last one belongs to this case.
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
        std::string errors = TestReadFile(helper.Log().ErrorLogPath());
        EXPECT_NE(errors.find("The installer said: E: Unable to correct problems."), std::string::npos)
            << c.what;
        // An unopenable package adds its own pair of lines about the version to the error log.
        if (c.package == IInstaller::kPackageOpenFailed) {
            EXPECT_NE(errors.find("Failed to get open the MSI version.  Error 1619"), std::string::npos);
            EXPECT_NE(errors.find("Failed to get the MSI version.  Error 1619"), std::string::npos);
        }
    }
}

}  // namespace
