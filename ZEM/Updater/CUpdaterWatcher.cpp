#include "ZEM/Updater/CUpdaterWatcher.h"

#include "ZEM/Updater/CUpdate.h"
#include "ZEM/Updater/UpdateFileChecks.h"
#include "common/FileUtils.h"
#include "common/SWLogger.h"
#include "common/SWRegistryHelpers.h"
#include "common/ZEMProductNames.h"
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"

SWServiceTexts CUpdaterWatcher::UpdaterTexts() {
    using namespace ZEMProductNames;
    // The update helper runs on after the updater and must not be ended with it. Its one right: reading
    // files of other accounts, for the "Logged in user" proxy, which it takes from the account's
    // environment.d at every check as the engine does (homes are private, 0700).
    SWServiceSystemdSettings systemd{
        .stopTimeoutSec = "120", .killMode = "process", .capabilities = "CAP_DAC_READ_SEARCH"};
    return {kUpdaterService,
            std::string(kProductName) + " Updater",
            std::string("Automatically downloads updates for the ") + kProductName,
            std::string(kUpdaterService) + kWindowSuffix,
            std::string(kUpdaterService) + kShutdownSuffix,
            systemd};
}

std::string CUpdaterWatcher::DownloadFolderPath() {
    for (int id : {SWFolders::CommonAppData, SWFolders::Personal}) {
        std::string root;
        if (FileUtils::GetSpecialFolderPath(id, root)) {
            return FileUtils::ProductFolderIn(root, "Updates");
        }
    }
    return std::string();
}

CUpdaterWatcher::CUpdaterWatcher() : SWService(UpdaterTexts()) {
    std::string logPath;
    SWRegistryHelpers().mblnReadRegistryString("LogPath", logPath);
    mstrLogsFolder = SWProgramLog::PrepareLogsFolder(logPath);
    SetWritableFolders(SWSettingsStore::DefaultPath(), mstrLogsFolder);
    mpLog = std::make_shared<SWProgramLog>(mstrLogsFolder, ZEMProductNames::kUpdaterLog, 0, true);
    SWProgramLog::Install(mpLog);
    mstrDownloadFolder = DownloadFolderPath();
}

CUpdaterWatcher::~CUpdaterWatcher() {
    mlngStopServiceCode();
    LogEvent("Updater service shutting down.", LOGLEVEL_PROGRESS);
    if (SWProgramLog::Installed() == mpLog) {
        SWProgramLog::Install(nullptr);
    }
    mpLog->Close();
}

void CUpdaterWatcher::LogEvent(const std::string& message, int level) {
    mpLog->LogEvent(message, level);
}

void CUpdaterWatcher::LogError(const std::string& message) {
    mpLog->LogError(message);
}

bool CUpdaterWatcher::mblnVerifyFileChecksum(const std::string& path, const std::string& expected) {
    return UpdateFileChecksumMatches(path, expected);
}

bool CUpdaterWatcher::mblnCheckForUpdates(const SWLocalEvent& stop) {
    CUpdate::Settings settings;
    settings.downloadFolder = mstrDownloadFolder;
    settings.programFolder = ProgramFolder();
    settings.stop = &stop;
    return CUpdate(std::move(settings)).Run();
}

long CUpdaterWatcher::mlngStartServiceCode() {
    SWRegistryHelpers store;
    uint32_t level = 0;
    if (store.mblnReadRegistryDWORD("LoggingLevel", level)) {
        mpLog->SetLoggingLevel(static_cast<int>(level));
    } else if (store.mblnValueMissing()) {
        level = 0;
        store.mblnWriteRegistryDefaultDWORD("LoggingLevel", level);
        mpLog->SetLoggingLevel(static_cast<int>(level));
    }  // a store that cannot be read now leaves the level as it is and gets nothing written
    std::string version;
    if (!store.mblnReadRegistryString("Version", version)) {
        version = "0.0.0.0";
    }
    LogEvent(SWFormat("Updater service (version %s) has started.", version.c_str()), LOGLEVEL_PROGRESS);

    // A download folder left from an earlier run is emptied before anything else is fetched.
    std::string error;
    if (mstrDownloadFolder.empty() ||
        !SWFolders::CreatePrivateFolder(mstrDownloadFolder.substr(0, mstrDownloadFolder.size() - 1), error) ||
        !FileUtils::DeleteFolderContents(mstrDownloadFolder, error)) {
        LogError("CUpdaterWatcher::mInitPaths - The download folder is not usable: " + error);
    }

    CServiceThread::Settings settings = mWorkerSettings;
    settings.check = [this](const SWLocalEvent& stop) { return mblnCheckForUpdates(stop); };
    mpThread = std::make_unique<CServiceThread>(std::move(settings));
    if (!mpThread->Start()) {
        // Running without checks would look healthy while never updating: fail the service instead.
        LogError("CUpdaterWatcher::mlngStartServiceCode - The worker thread could not be started.");
        mpThread.reset();
        mblnStartFailed.store(true);
        PostQuit();
    }
    return 0;
}

long CUpdaterWatcher::mlngStopServiceCode() {
    if (mpThread) {
        mpThread->Stop(true);
        mpThread.reset();
    }
    return 0;
}
