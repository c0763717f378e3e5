/*
 * Runs one update of the installed product. Execute records which of the engine and updater
 * services run, stops the updater, takes the processing lock, ends the installed administrator and
 * installs the package through the configured installer. The package is first copied into a
 * private temporary folder and checked against the checksums file beside it, so the version read
 * and the bytes installed both come from that copy. mlngInstall stores the copy's version in
 * mlngPackageVersionCode and mstrPackageVersion, and the failure report reads them later.
 * Afterwards the services that ran before are started again unless the install succeeded, and the
 * updater is restarted unless the machine is rebooting.
 */
#include "ZEM/UpdateHelper/CUpdateHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "ZEM/UpdateHelper/ProcessUtils.h"
#include "ZEM/Updater/CDebianInstaller.h"
#include "ZEM/Updater/CUpdate.h"
#include "ZEM/Updater/UpdateFileChecks.h"
#include "common/CProcessingLock.h"
#include "common/SWLogger.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWText.h"
#include "common/ServiceControl.h"
#include "common/ZEMProductNames.h"
#include "platform/SWChildProcess.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

// Name prefix of the log files the helper writes.
constexpr const char* kLogPrefix = ZEMProductNames::kUpdateHelperLog;
// The updater ends its check before it stops: give it time.
constexpr std::chrono::minutes kStopWait{5};
// How long to wait for a killed administrator process to go away before looking for the next one.
constexpr std::chrono::seconds kEndWait{5};
// A service the package's scripts or the helper started reports running once it has read its settings.
constexpr std::chrono::minutes kStartWait{2};
// The installer's last lines, where apt and dpkg say why they failed.
constexpr size_t kMostInstallerLines = 20;
// Each kept installer line is cut to this many bytes.
constexpr size_t kMostInstallerLineBytes = 500;
// Caps the kill rounds in mTerminateAdministrator, so processes that keep reappearing cannot hold
// the update in that loop.
constexpr int kMostAdministrators = 64;
// Byte limit passed to the read of the checksums file (65536).
constexpr size_t kMaxChecksumsFile = 1u << 16;

// A folder of its own (0700) below a parent, removed with what is left in it.
class PrivateFolder {
  public:
    PrivateFolder(const std::string& parent, const std::string& prefix) {
        // Example: parent "/tmp" and prefix "zemhelper-" give "/tmp/zemhelper-XXXXXX"; a slash is
        // added only when the parent is empty or lacks a trailing one.
        std::string pattern =
            parent + (parent.empty() || parent.back() != '/' ? "/" : "") + prefix + "XXXXXX";
        // mkdtemp replaces the X's in place and creates the folder with mode 0700. On failure
        // mstrPath stays empty, and callers see that through Path().
        if (mkdtemp(pattern.data()) != nullptr) {
            mstrPath = pattern;
        }
    }
    ~PrivateFolder() {
        if (!mstrPath.empty()) {
            std::string ignored;
            // The contents go first because rmdir removes only an empty folder. Errors are ignored
            // because a destructor has no way to report them.
            SWFileOps::DeleteFolderContents(mstrPath + "/", ignored);
            rmdir(mstrPath.c_str());
        }
    }
    // Not copyable: two copies would both delete the same folder.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return mstrPath; }

  private:
    std::string mstrPath;
};

}  // namespace

CUpdateHelper::CUpdateHelper() : CUpdateHelper(Settings()) {}

// Empty settings are filled with defaults: the Debian installer, the installed administrator path,
// the program folder and mReportFailure.
CUpdateHelper::CUpdateHelper(Settings settings) : mSettings(std::move(settings)) {
    if (!mSettings.installer) {
        mSettings.installer = std::make_shared<CDebianInstaller>();
    }
    if (mSettings.administratorPath.empty()) {
        mSettings.administratorPath = ZEM_INSTALLED_ADMINISTRATOR;
    }
    if (mSettings.packageFolder.empty()) {
        mSettings.packageFolder = SWFolders::ProgramFolder();
    }
    if (!mSettings.reportFailure) {
        // Captures this, so the default callback is valid only while this object lives.
        mSettings.reportFailure = [this](int32_t code) { mReportFailure(code); };
    }
    SWRegistryHelpers store;
    std::string logPath;
    store.mblnReadRegistryString("LogPath", logPath);
    uint32_t level = 0;
    store.mblnReadRegistryDWORD("LoggingLevel", level);
    // Root's, as the services: a LogPath folder another account could change is not used.
    mpLog = std::make_shared<SWProgramLog>(SWProgramLog::PrepareLogsFolder(logPath), kLogPrefix,
                                           static_cast<int>(level), true);
    // Installed as the process-wide log so that other code writes into the helper's log; the
    // destructor uninstalls it.
    SWProgramLog::Install(mpLog);
}

CUpdateHelper::~CUpdateHelper() {
    // Uninstalled only if it is still ours, so a log installed later by other code is left in
    // place.
    if (SWProgramLog::Installed() == mpLog) {
        SWProgramLog::Install(nullptr);
    }
    mpLog->Close();
}

std::unique_ptr<ServiceControl> CUpdateHelper::mService(const char* name) const {
    // Uses the injected service manager when one is set, otherwise the machine's.
    return mSettings.services ? std::make_unique<ServiceControl>(name, mSettings.services)
                              : std::make_unique<ServiceControl>(name);
}

// Snapshot taken before anything is stopped; mRestoreServices starts exactly these services again.
std::vector<std::string> CUpdateHelper::mRunningServices() {
    std::vector<std::string> running;
    for (const char* name : {kEngineService, kUpdaterService}) {
        if (mService(name)->GetState() == ServiceControl::Running) {
            running.emplace_back(name);
        }
    }
    return running;
}

// Start(true) waits up to kStartWait. If it fails because a start is already under way, this polls
// every 200 ms while the state is StartPending, for up to kStartWait more. Any other failure
// returns false at once. The result is true only when the service ends up Running.
bool CUpdateHelper::mblnStartAndWait(ServiceControl& service) {
    service.SetWaitLimit(kStartWait);
    if (service.Start(true)) {
        return true;
    }
    // A start already under way (the package's scripts asked for it) is waited for.
    if (service.GetLastError() != SWServiceError::AlreadyRunning) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (service.GetState() == ServiceControl::StartPending &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return service.GetState() == ServiceControl::Running;
}

// Services already running are only logged. Others are started and waited for. A failure is logged
// with the service's last error, and the loop goes on to the next service.
void CUpdateHelper::mRestoreServices(const std::vector<std::string>& running) {
    for (const std::string& name : running) {
        std::unique_ptr<ServiceControl> service = mService(name.c_str());
        if (service->GetState() == ServiceControl::Running) {
            LogEvent("CUpdateHelper::Execute - The service " + name + " is running.", LOGLEVEL_PROGRESS);
        } else if (mblnStartAndWait(*service)) {
            LogEvent("CUpdateHelper::Execute - Started the service " + name +
                         " again, as it ran before the update.",
                     LOGLEVEL_PROGRESS);
        } else {
            LogError(SWFormat("CUpdateHelper::Execute - The service %s could not be started again. Error %u",
                              name.c_str(), service->GetLastError()));
        }
    }
}

// Outcomes: if the stop fails, the services are restored. If the lock is not taken, nothing is
// installed, the services are restored and the updater restarted. kSuccess restarts only the
// updater. kRebootInitiated restarts nothing. kRebootRequired or a failure is reported, and then
// the services are restored and the updater restarted.
int CUpdateHelper::Execute() {
    LogEvent("CUpdateHelper::Execute - Starting update process.", LOGLEVEL_PROGRESS);
    // The old package's scripts stop both services before a reinstall; one that fails must not leave the site
    // without them.
    const std::vector<std::string> running = mRunningServices();
    bool succeeded = false;
    std::unique_ptr<ServiceControl> updater = mService(kUpdaterService);
    // The updater may finish its current check before it stops, hence the longer limit.
    updater->SetWaitLimit(kStopWait);
    if (updater->Stop(true)) {
        LogEvent("CUpdateHelper::Execute - Update service stopped. Wait for any processing to end.",
                 LOGLEVEL_PROGRESS);
        bool restart = true;
        // Held while the package installs; lockWaitMs defaults to kProcessingWaitMs, one hour.
        CProcessingLock lock(mSettings.objectsFolder);
        if (!lock.Lock(mSettings.lockWaitMs)) {
            // HasFailed tells a lock that could not be used at all apart from a wait that ran out
            // of time.
            if (lock.HasFailed()) {
                LogError("CUpdateHelper::Execute - The processing lock is not available: " +
                         lock.LastError() + ". Cannot update.");
            } else {
                LogError(
                    "Waited for an hour for processing to complete so we could run update, "
                    "but processing did not finish. Cannot update.");
            }
        } else {
            // Ended only after the lock is taken and before the install starts.
            mTerminateAdministrator();
            int32_t result = mlngInstall();
            switch (result) {
                case IInstaller::kSuccess:
                    succeeded = true;
                    LogEvent("CUpdateHelper::Execute - Successfully ran the package.", LOGLEVEL_PROGRESS);
                    break;
                case IInstaller::kRebootInitiated:
                    succeeded = true;
                    restart = false;
                    LogEvent("CUpdateHelper::Execute - Successfully ran the package, machine is rebooting.",
                             LOGLEVEL_PROGRESS);
                    break;
                case IInstaller::kRebootRequired:
                    LogEvent(
                        "CUpdateHelper::Execute - Successfully ran the package, "
                        "but requires a reboot to complete.",
                        LOGLEVEL_PROGRESS);
                    // A pending reboot counts as not succeeded: it is reported, and the services
                    // are restored below.
                    mSettings.reportFailure(result);
                    break;
                default:
                    LogError(SWFormat("CUpdateHelper::Execute - Package failed. Error: %d", result));
                    // The installer's own output reaches the error log before the report is sent.
                    mLogInstallerWords();
                    mSettings.reportFailure(result);
                    break;
            }
            // Released before any service is started again.
            lock.Unlock();
        }
        // Runs whenever the install did not succeed, including when the lock was never taken.
        if (!succeeded) {
            mRestoreServices(running);
        }
        if (restart) {
            mRestartUpdater(*updater);
        }
    } else {
        mRestoreServices(running);
    }
    LogEvent("CUpdateHelper::Execute - Update process completed.", LOGLEVEL_PROGRESS);
    // Always 0, whatever the outcome; results show only in the log and in the failure report.
    return 0;
}

void CUpdateHelper::mRestartUpdater(ServiceControl& updater) {
    // The package's own scripts may have started it already. Only a service seen running counts as started.
    if (updater.GetState() == ServiceControl::Running || mblnStartAndWait(updater)) {
        LogEvent("CUpdateHelper::Execute - Update Service started.", LOGLEVEL_PROGRESS);
        return;
    }
    LogError(SWFormat("CUpdateHelper::Execute - The update service could not be started again. Error %u",
                      updater.GetLastError()));
}

// Looks for a line of 64 characters, two spaces and the package name, the layout sha256sum writes.
// Example: 64 hex digits, two spaces and "zemengine.deb" yield those 64 digits. A line with a
// trailing '\r' or any other name does not match, and the first match wins.
bool CUpdateHelper::mblnExpectedChecksum(std::string& checksum, std::string& errorText) const {
    SWFileDescriptor file;
    std::string sums;
    if (!SWFileOps::OpenRegularFile(mSettings.packageFolder + CUpdate::kChecksumsFileName, O_RDONLY, file,
                                    errorText) ||
        !SWFileOps::ReadAll(file.Get(), sums, errorText, kMaxChecksumsFile)) {
        return false;
    }
    std::istringstream lines(sums);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 66 && line.compare(64, 2, "  ") == 0 && line.substr(66) == kPackageFileName) {
            checksum = line.substr(0, 64);
            return true;
        }
    }
    // Also reached when the file is empty.
    errorText = std::string("no checksum for ") + kPackageFileName;
    return false;
}

// Reads the package in pieces and writes each into the new 0600 file, checking before each write
// that the copy stays within CUpdate::kMaxFileBytes.
bool CUpdateHelper::mblnPrivateCopy(const std::string& copyPath, std::string& errorText) const {
    // Opened once: no link followed, no FIFO waited on, a regular file only.
    SWFileDescriptor package;
    SWFileDescriptor copy;
    if (!SWFileOps::OpenRegularFile(PackagePath(), O_RDONLY, package, errorText) ||
        !SWFileOps::CreateNewFile(copyPath, 0600, copy, errorText)) {
        return false;
    }
    std::string bytes;
    while (true) {
        bytes.clear();
        if (!SWFileOps::ReadAll(package.Get(), bytes, errorText, 1u << 20)) {
            return false;
        }
        // A read that returns no bytes marks the end of the package.
        if (bytes.empty()) {
            break;
        }
        // The copy's current offset is the number of bytes written so far. Example: 3 MiB written
        // plus a 1 MiB piece is checked as 4 MiB before that piece is written.
        if (lseek(copy.Get(), 0, SEEK_CUR) + static_cast<off_t>(bytes.size()) > CUpdate::kMaxFileBytes) {
            errorText = "the package is larger than an update file may be";
            return false;
        }
        if (!SWFileOps::WriteAll(copy.Get(), bytes, errorText)) {
            return false;
        }
    }
    // Flushed before it is hashed and installed, so the checksum check sees every byte.
    return SWFileOps::FlushAndClose(copy, copyPath, errorText);
}

// Returns kInstallFailure when no checksum is found or the copy does not match it. Returns
// kPackageOpenFailed when the private folder or the copy could not be made. Otherwise it returns
// the installer's own result.
int32_t CUpdateHelper::mlngInstall() {
    // apt-get gets a copy in a folder only this process may change: the bytes hashed are the bytes installed.
    // The folder goes with what is in it.
    PrivateFolder folder(SWFolders::TempPath(), "zemhelper-");
    // If mkdtemp failed this becomes "/zemengine.deb", but it is not used then, because the empty
    // folder path is checked first.
    const std::string copy = folder.Path() + "/" + kPackageFileName;
    std::string checksum;
    std::string error;
    int32_t result = IInstaller::kInstallFailure;
    if (!mblnExpectedChecksum(checksum, error)) {
        // nothing to verify the package with
    } else if (folder.Path().empty() || !mblnPrivateCopy(copy, error)) {
        result = IInstaller::kPackageOpenFailed;
    } else if (!UpdateFileChecksumMatches(copy, checksum)) {
        error = "the package does not match the checksum it was downloaded with";
    } else {
        // The failure report names the version of these bytes, read while they are ours alone.
        mlngPackageVersionCode = mSettings.installer->PackageVersion(copy, mstrPackageVersion);
        // Install returns before folder's destructor runs, so the copy exists for the whole
        // install and is removed afterwards.
        return mSettings.installer->Install(copy);
    }
    // An empty error is the folder case, where no call set any text.
    LogError("CUpdateHelper::Execute - The package was not installed: " +
             (error.empty() ? std::string("no private folder for its copy") : error));
    return result;
}

// Example: "Unpacking 10%\rUnpacking 100%\n\n  Done\n" gives "Unpacking 100%" and "Done". Blank
// lines are dropped, each kept line is cut to 500 bytes, and only the last 20 remain.
std::vector<std::string> CUpdateHelper::InstallerWords(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // apt's progress lines end in carriage returns; the text after the last one is what stays on screen.
        line = SWTrim(line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1));
        if (!line.empty()) {
            lines.push_back(line.substr(0, kMostInstallerLineBytes));
        }
    }
    if (lines.size() > kMostInstallerLines) {
        // Drops lines from the front, so the last lines, where failures are stated, are the ones
        // kept.
        lines.erase(lines.begin(), lines.end() - kMostInstallerLines);
    }
    return lines;
}

void CUpdateHelper::mLogInstallerWords() {
    for (const std::string& line : InstallerWords(mSettings.installer->LastOutput())) {
        LogError("CUpdateHelper::Execute - The installer said: " + line);
    }
}

// Each round picks the first matching process not yet killed. Processes are keyed by pid and start
// time, so a reused pid counts as a new process. The round sends SIGKILL and waits up to kEndWait
// for that start time to change, then looks again. The loop stops when no new process is found, a
// kill fails, or kMostAdministrators rounds have run.
void CUpdateHelper::mTerminateAdministrator() {
    // Each process is ended once; one that stays (a zombie, one we may not end) never makes this loop. Only
    // the installed administrator is ended, never another program that shares its name.
    std::set<std::pair<pid_t, uint64_t>> ended;
    for (int round = 0; round < kMostAdministrators; ++round) {
        pid_t pid = 0;
        uint64_t started = 0;
        for (pid_t candidate :
             ProcessUtils::FindProcessIds(mSettings.administratorPath, mSettings.procRoot)) {
            uint64_t start = SWChildProcess::StartTime(candidate);
            if (ended.count({candidate, start}) == 0) {
                pid = candidate;
                started = start;
                break;
            }
        }
        // A failed kill ends the whole search; no other process is tried.
        if (pid == 0 || kill(pid, SIGKILL) != 0) {
            return;
        }
        ended.insert({pid, started});
        auto deadline = std::chrono::steady_clock::now() + kEndWait;
        // With a start time of 0 there is nothing to compare against, so the loop does not wait.
        while (SWChildProcess::StartTime(pid) == started && started != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}
