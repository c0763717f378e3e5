#include "ZEM/UpdateHelper/CUpdateHelper.h"

#include <signal.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "ZEM/UpdateHelper/ProcessUtils.h"
#include "ZEM/Updater/CDebianInstaller.h"
#include "ZEM/Updater/CUpdate.h"
#include "ZEM/Updater/CUpdaterWatcher.h"
#include "common/CProcessingLock.h"
#include "common/SWLogger.h"
#include "common/SWRegistryHelpers.h"
#include "common/ServiceControl.h"
#include "platform/SWChildProcess.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

constexpr const char* kLogPrefix = "ZAVIVidive";
// The updater ends its check before it stops: give it time.
constexpr std::chrono::minutes kStopWait{5};
constexpr std::chrono::seconds kEndWait{5};
constexpr int kMostAdministrators = 64;

}  // namespace

CUpdateHelper::CUpdateHelper() : CUpdateHelper(Settings()) {}

CUpdateHelper::CUpdateHelper(Settings settings) : mSettings(std::move(settings)) {
    if (!mSettings.installer) {
        mSettings.installer = std::make_shared<CDebianInstaller>();
    }
    if (mSettings.packageFolder.empty()) {
        mSettings.packageFolder = SWFolders::ProgramFolder();
    }
    if (!mSettings.reportFailure) {
        mSettings.reportFailure = [this](int32_t code) { mReportFailure(code); };
    }
    SWRegistryHelpers store;
    std::string logPath;
    store.mblnReadRegistryString("LogPath", logPath);
    uint32_t level = 0;
    store.mblnReadRegistryDWORD("LoggingLevel", level);
    mpLog = std::make_shared<SWProgramLog>(SWProgramLog::PrepareLogsFolder(logPath), kLogPrefix,
                                           static_cast<int>(level));
    SWProgramLog::Install(mpLog);
}

CUpdateHelper::~CUpdateHelper() {
    if (SWProgramLog::Installed() == mpLog) {
        SWProgramLog::Install(nullptr);
    }
    mpLog->Close();
}

int CUpdateHelper::Execute() {
    LogEvent("CUpdateHelper::Execute - Starting update process.", LOGLEVEL_PROGRESS);
    std::unique_ptr<ServiceControl> updater =
        mSettings.services ? std::make_unique<ServiceControl>(kUpdaterService, mSettings.services)
                           : std::make_unique<ServiceControl>(kUpdaterService);
    updater->SetWaitLimit(kStopWait);
    if (updater->Stop(true)) {
        LogEvent("CUpdateHelper::Execute - Update service stopped. Wait for any processing to end.",
                 LOGLEVEL_PROGRESS);
        bool restart = true;
        CProcessingLock lock(mSettings.objectsFolder);
        if (!lock.Lock(mSettings.lockWaitMs)) {
            LogError(
                "Waited for an hour for processing to complete so we could run update, but processing did "
                "not "
                "finish. Cannot update.");
        } else {
            mTerminateAdministrator();
            int32_t result = mlngInstall();
            switch (result) {
                case IInstaller::kSuccess:
                    LogEvent("CUpdateHelper::Execute - Successfully ran the package.", LOGLEVEL_PROGRESS);
                    break;
                case IInstaller::kRebootInitiated:
                    restart = false;
                    LogEvent("CUpdateHelper::Execute - Successfully ran the package, machine is rebooting.",
                             LOGLEVEL_PROGRESS);
                    break;
                case IInstaller::kRebootRequired:
                    LogEvent(
                        "CUpdateHelper::Execute - Successfully ran the package, but requires a reboot to "
                        "complete.",
                        LOGLEVEL_PROGRESS);
                    mSettings.reportFailure(result);
                    break;
                default:
                    LogError(SWFormat("CUpdateHelper::Execute - Package failed. Error: %d", result));
                    mSettings.reportFailure(result);
                    break;
            }
            lock.Unlock();
        }
        if (restart) {
            mRestartUpdater(*updater);
        }
    }
    LogEvent("CUpdateHelper::Execute - Update process completed.", LOGLEVEL_PROGRESS);
    return 0;
}

void CUpdateHelper::mRestartUpdater(ServiceControl& updater) {
    // The package's own scripts may have started it already.
    if (updater.GetState() == ServiceControl::Running || updater.Start(false)) {
        LogEvent("CUpdateHelper::Execute - Update Service started.", LOGLEVEL_PROGRESS);
        return;
    }
    LogError(SWFormat("CUpdateHelper::Execute - The update service could not be started again. Error %u",
                      updater.GetLastError()));
}

bool CUpdateHelper::mblnPackageVerified(std::string& errorText) const {
    std::string sums;
    if (!SWFileOps::ReadFile(mSettings.packageFolder + CUpdate::kChecksumsFileName, sums, errorText,
                             SWFileOps::Links::Refuse)) {
        return false;
    }
    std::istringstream lines(sums);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 66 && line.compare(64, 2, "  ") == 0 && line.substr(66) == kPackageFileName) {
            if (CUpdaterWatcher::mblnVerifyFileChecksum(PackagePath(), line.substr(0, 64))) {
                return true;
            }
            errorText = "the package does not match the checksum it was downloaded with";
            return false;
        }
    }
    errorText = std::string("no checksum for ") + kPackageFileName;
    return false;
}

int32_t CUpdateHelper::mlngInstall() {
    std::string error;
    if (!mblnPackageVerified(error)) {
        LogError("CUpdateHelper::Execute - The package was not installed: " + error);
        return IInstaller::kInstallFailure;
    }
    return mSettings.installer->Install(PackagePath());
}

void CUpdateHelper::mTerminateAdministrator() {
    // Each process is ended once; one that stays (a zombie, one we may not end) never makes this loop.
    std::set<std::pair<pid_t, uint64_t>> ended;
    for (int round = 0; round < kMostAdministrators; ++round) {
        pid_t pid = 0;
        uint64_t started = 0;
        for (pid_t candidate : ProcessUtils::FindProcessIds(kAdministratorImage, mSettings.procRoot)) {
            uint64_t start = SWChildProcess::StartTime(candidate);
            if (ended.count({candidate, start}) == 0) {
                pid = candidate;
                started = start;
                break;
            }
        }
        if (pid == 0 || kill(pid, SIGKILL) != 0) {
            return;
        }
        ended.insert({pid, started});
        auto deadline = std::chrono::steady_clock::now() + kEndWait;
        while (SWChildProcess::StartTime(pid) == started && started != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}
