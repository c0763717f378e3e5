#include "ZEM/Engine/cycle/CSiteAgent.h"

#include <unistd.h>

#include <vector>

#include "ZEM/Engine/config/KRAdapterHelper.h"
#include "ZEM/Engine/cycle/CClientSite.h"
#include "ZEM/Engine/delivery/CScanDataUpload.h"
#include "common/CProcessingLock.h"
#include "common/FileUtils.h"
#include "common/SWLogger.h"
#include "common/SWRegistryHelpers.h"
#include "common/ZEMProductNames.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

// The parents readable by the other programs, the folder itself with its own mode.
void CreateFolder(const std::string& folder, mode_t mode) {
    std::string withoutSlash = folder.substr(0, folder.size() - 1);
    FileUtils::CreateDirectoryTree(withoutSlash.substr(0, withoutSlash.rfind('/') + 1));
    FileUtils::CreateDirectoryTree(folder, mode);
}

}  // namespace

SWServiceTexts CSiteAgent::EngineTexts() {
    using namespace ZEMProductNames;
    // A stop ends a configuration download or desktop query under way at once and cancels the scan in
    // progress; what the scan found is still exported, and its upload (with the files pending before it) gets
    // up to CScanDataUpload::kStopGrace after the stop before the call under way is cut and the rest waits in
    // the spool. The unit's own limit is only a last resort. Its only rights: raw ICMP, and reading files of
    // other accounts (a print-tracking database).
    SWServiceSystemdSettings systemd{.stopTimeoutSec = "900",
                                     .capabilities = "CAP_NET_RAW CAP_DAC_READ_SEARCH"};
    return {kEngineService,
            kProductName,
            "Retrieves meters reads from network capable MFP's",
            std::string(kEngineService) + kWindowSuffix,
            std::string(kEngineService) + kShutdownSuffix,
            systemd};
}

CSiteAgent::CSiteAgent(const ScanCycleFactory& factory) : SWService(EngineTexts()) {
    SetExtraWords({"Discovery", "Quick"});

    std::string logPath;
    SWRegistryHelpers(mLocalConfig.StorePath()).mblnReadRegistryString("LogPath", logPath);
    mstrLogsFolder = SWProgramLog::PrepareLogsFolder(logPath);
    mstrConfigFolder = FileUtils::GetProductFolder({SWFolders::CommonAppData, SWFolders::Personal}, "Config");
    mstrWalksFolder = FileUtils::GetProductFolder({SWFolders::Personal}, "Walks");
    // The configuration may carry SNMP secrets: only the service's account enters it. The Walks folder is
    // the administrator's, who creates it when it writes a walk; the service leaves its own home alone.
    CreateFolder(mstrConfigFolder, 0700);
    SetWritableFolders(mLocalConfig.StorePath(), mstrLogsFolder);

    // The unit's writable folders are the logs folder of its last update: a LogPath changed since falls
    // back to the default folder.
    mpLog = std::make_shared<SWProgramLog>(mstrLogsFolder, ZEMProductNames::kEngineLog,
                                           mLocalConfig.LoggingLevel, true);
    SWProgramLog::Install(mpLog);
    if (factory) {
        mpCycle = factory(*this);
    }
}

CSiteAgent::~CSiteAgent() {
    if (mpThread) {
        mpThread->Stop(true);
        mpThread.reset();
    }
    mpCycle.reset();
    LogEvent("ZEM service shutting down.", LOGLEVEL_PROGRESS);
    if (SWProgramLog::Installed() == mpLog) {
        SWProgramLog::Install(nullptr);
    }
    mpLog->Close();
}

void CSiteAgent::LogEvent(const std::string& message, int level) {
    mpLog->LogEvent(message, level);
}

void CSiteAgent::LogError(const std::string& message) {
    mpLog->LogError(message);
}

void CSiteAgent::LogComError(const std::string& context, uint32_t code, const std::string& description,
                             const std::string& source) {
    ::LogError("%s - Unexpected COM error occurred: %x - %s in %s", context.c_str(), code,
               description.c_str(), source.c_str());
}

void CSiteAgent::mOnExtraWord(size_t index) {
    mintCommandLineMode = index == 0 ? CSiteAgentThread::ModeDiscovery : CSiteAgentThread::ModeQuick;
}

void CSiteAgent::SetWorkerSettings(std::chrono::milliseconds period, std::string objectsFolder) {
    mPeriod = period;
    mstrObjectsFolder = std::move(objectsFolder);
}

long CSiteAgent::mlngStartServiceCode() {
    mpThread.reset();
    Korvane::KRAdapterHelper::LoadIPHelper();
    mDeleteTempFiles();
    mDeleteWorkFilesOfKilledRuns();
    LoadSettings();

    CSiteAgentThread::Settings settings;
    settings.commandLineMode = mintCommandLineMode;
    settings.period = mPeriod;
    settings.objectsFolder = mstrObjectsFolder;
    settings.loadSettings = [this] { LoadSettings(); };
    settings.postQuit = [this] { PostQuit(); };
    mpThread = std::make_unique<CSiteAgentThread>(mpCycle.get(), std::move(settings));
    if (!mpThread->Start()) {
        LogError("CSiteAgent::mlngStartServiceCode - The worker thread could not be started.");
        mpThread.reset();
    }
    return 0;
}

long CSiteAgent::mlngStopServiceCode() {
    if (mpThread) {
        mpThread->Stop(true);
        mpThread.reset();
    }
    Korvane::KRAdapterHelper::FreeIPHelper();
    return 0;
}

bool CSiteAgent::LoadSettings() {
    bool loaded;
    int level;
    {
        std::lock_guard<std::mutex> guard(mSettingsLock);
        loaded = mLocalConfig.Load();
        level = mLocalConfig.LoggingLevel;
    }
    mpLog->SetLoggingLevel(level);
    std::string version;
    SWRegistryHelpers(mLocalConfig.StorePath()).mblnReadRegistryString("Version", version);
    LogEvent(SWFormat("ZEM (version %s) has loaded its settings.", version.c_str()), LOGLEVEL_PROGRESS);
    return loaded;
}

ZEMLocalConfig CSiteAgent::LocalSettings() const {
    std::lock_guard<std::mutex> guard(mSettingsLock);
    return mLocalConfig;
}

// The work files of runs that were killed: the spool's and the last-scanned list a full scan was writing. A
// run that holds the processing lock is using its own, and then they wait for a later start.
void CSiteAgent::mDeleteWorkFilesOfKilledRuns() {
    CProcessingLock processing(mstrObjectsFolder);
    if (processing.Lock(0)) {
        CScanDataUpload::RemoveWorkFilesOfKilledRuns(CScanDataUpload::DefaultSpoolFolder());
        CClientSite::RemoveListsOfKilledRuns(mstrConfigFolder);
        processing.Unlock();
    }
}

void CSiteAgent::mDeleteTempFiles() {
    if (mintCommandLineMode != CSiteAgentThread::ModeNormal) {
        return;  // a one-shot run may share the folder with the running service
    }
    SWFileOps::ListFilter temporary;
    temporary.suffix = ".tmp";
    temporary.suffixAnyCase = true;
    temporary.suffixAloneCounts = true;
    temporary.regularFilesOnly = true;
    std::vector<std::string> names;
    std::string ignored;
    SWFileOps::ListFolder(mstrConfigFolder, temporary, names, ignored);
    for (const std::string& name : names) {
        unlink((mstrConfigFolder + name).c_str());
    }
}
