#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZEM/Updater/IInstaller.h"
#include "common/SWProgramLog.h"
#include "common/ZEMProductNames.h"
#include "platform/SWServiceManager.h"

// The values of one update failure report.
struct CUpdateReportValues {
    uint32_t siteId = 0;
    int32_t errorNum = 0;
    std::string curVersion;
    std::string newVersion;
    std::string osVersion;
    std::string hostName;
    std::string ipAddress;
};

// zemhelper's module object: in one run it stops the updater service, waits for the collection engine's
// processing lock, ends every running administrator, reinstalls the product from the package beside
// itself (a private copy, checked against the checksum the updater verified), reports an installation that
// did not end cleanly, and starts the updater again unless the installer restarts the machine. After any
// outcome other than success it also starts again each of the engine and the updater that ran before.
class CUpdateHelper {
  public:
    static constexpr const char* kUpdaterService = ZEMProductNames::kUpdaterService;
    static constexpr uint32_t kProcessingWaitMs = 3600000;
    static constexpr const char* kEngineService = ZEMProductNames::kEngineService;
    // The product package the update answer delivers beside the helper.
    static constexpr const char* kPackageFileName = "zemengine.deb";

    struct Settings {
        std::shared_ptr<IInstaller> installer;       // apt-get by default
        std::shared_ptr<SWServiceManager> services;  // the machine's by default
        std::string objectsFolder;                   // of the processing lock; empty for the platform's
        uint32_t lockWaitMs = kProcessingWaitMs;
        std::string packageFolder;  // ends in '/'; the program's own folder by default
        std::string procRoot = "/proc";
        // The installed administrator's program; only processes running it are ended.
        std::string administratorPath;
        std::string osReleasePath = "/etc/os-release";
        // Sends the failure report; mReportFailure by default.
        std::function<void(int32_t)> reportFailure;
    };

    CUpdateHelper();
    explicit CUpdateHelper(Settings settings);
    ~CUpdateHelper();
    CUpdateHelper(const CUpdateHelper&) = delete;
    CUpdateHelper& operator=(const CUpdateHelper&) = delete;

    // Returns 0.
    int Execute();

    void LogEvent(const std::string& message, int level) { mpLog->LogEvent(message, level); }
    void LogError(const std::string& message) { mpLog->LogError(message); }
    const SWProgramLog& Log() const { return *mpLog; }

    void mTerminateAdministrator();
    // Builds, sends and logs the report of an installer result other than 0 and 1641.
    void mReportFailure(int32_t installerResult);

    std::string mstrGetPackageVersion();
    std::string mstrGetOSVersion();
    std::string mstrGetHostName();
    std::string mstrGetIPAddress();
    // The report document, byte-order mark first, every value escaped.
    static std::u16string mstrReportDocument(const CUpdateReportValues& values);
    std::string PackagePath() const { return mSettings.packageFolder + kPackageFileName; }
    // The last lines of an installer's output that say something, each cut to a bounded length.
    static std::vector<std::string> InstallerWords(const std::string& output);

  private:
    // The SHA-256 the updater verified the package with.
    bool mblnExpectedChecksum(std::string& checksum, std::string& errorText) const;
    // Copies the package, opened once, into a new file.
    bool mblnPrivateCopy(const std::string& copyPath, std::string& errorText) const;
    int32_t mlngInstall();
    void mRestartUpdater(class ServiceControl& updater);
    std::unique_ptr<class ServiceControl> mService(const char* name) const;
    // Which of the engine and the updater run now; after an outcome other than success each is started again.
    std::vector<std::string> mRunningServices();
    void mRestoreServices(const std::vector<std::string>& running);
    // True once the service runs: started and waited for, or a start already under way waited for.
    bool mblnStartAndWait(class ServiceControl& service);
    // Writes the installer's words to the error log, the only place they go.
    void mLogInstallerWords();

    Settings mSettings;
    std::shared_ptr<SWProgramLog> mpLog;
    // The version of the verified private copy; never read from the package beside the helper, which
    // anybody who can write the download folder may have replaced since.
    int32_t mlngPackageVersionCode = IInstaller::kPackageOpenFailed;
    std::string mstrPackageVersion;
};
