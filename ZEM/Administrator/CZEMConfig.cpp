#include "ZEM/Administrator/CZEMConfig.h"

#include <unistd.h>

#include <QApplication>
#include <QUrl>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/CKRLuaScriptLookup.h"
#include "ZEM/Administrator/CMainDlg.h"
#include "ZEM/Administrator/ZEMAdminStrings.h"
#include "ZEM/Desktop/CZEMPrompts.h"
#include "ZEM/Desktop/ZEMDesktopUser.h"
#include "ZEM/Engine/config/KRAdapterHelper.h"
#include "common/FileUtils.h"
#include "common/SWUrl.h"
#include "common/ZEMServerSettings.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/SWNamedMutex.h"
#include "platform/SWServiceManager.h"

namespace {

const char* HelpPage(int context) {
    switch (context) {
        case CZEMConfig::kHelpLocalConfiguration:
            return "local-configuration.html";
        case CZEMConfig::kHelpMain:
            return "administrator.html";
        case CZEMConfig::kHelpWalkDevice:
            return "walk-device.html";
        default:
            return nullptr;
    }
}

// Starts the SNMP layer for the walk tool and the adapter helper for the default ranges, for one run.
class ScanLibraryRun {
  public:
    ScanLibraryRun() {
        CKRLuaScanEngine::InitializeLibrary();
        Korvane::KRAdapterHelper::LoadIPHelper();
    }
    ~ScanLibraryRun() {
        Korvane::KRAdapterHelper::FreeIPHelper();
        CKRLuaScanEngine::UninitializeLibrary();
    }
    ScanLibraryRun(const ScanLibraryRun&) = delete;
    ScanLibraryRun& operator=(const ScanLibraryRun&) = delete;
};

}  // namespace

CZEMConfig::CZEMConfig(Options options) : mOptions(std::move(options)) {
    mpPrompts = mOptions.prompts ? mOptions.prompts : std::make_shared<CZEMPrompts>();
    mInitPaths();
    // A LogPath folder another account could change is not used: the lines go to the default Logs folder.
    mpLog = std::make_shared<SWProgramLog>(mstrLogsFolder, kLogPrefix, 0, true);
    mstrLogsFolder = mpLog->LogsFolder();
    mLoadVersions();
}

CZEMConfig::~CZEMConfig() = default;

void CZEMConfig::mInitPaths() {
    std::string logPath;
    mblnReadRegistryString("LogPath", logPath);
    // Creates the Logs folder with its parents, and follows LogPath when it is set.
    mstrLogsFolder = SWProgramLog::PrepareLogsFolder(logPath);
    mstrConfigFolder = FileUtils::GetProductFolder({SWFolders::CommonAppData, SWFolders::Personal}, "Config");
    // Walk files are the desktop user's, in that user's home, so that the viewer run as that user reads
    // them; without a desktop user, this account's own home as the account database has it, never a HOME
    // inherited from another user. Created when a walk writes one.
    if (auto user = ZEMDesktopUser::FromSession()) {
        mstrWalksHome = user->home;
        mstrWalksFolder = FileUtils::ProductFolderIn(user->home, "Walks");
        mWalksOwner = user->identity;
    } else if (const std::string home = SWFolders::OwnHome(); !home.empty()) {
        mstrWalksHome = home;
        mstrWalksFolder = FileUtils::ProductFolderIn(home, "Walks");
    }
    mstrProgramFolder = SWFolders::ProgramFolder();
    // The configuration may carry SNMP secrets: root's alone, as the engine makes it; the parents stay
    // readable by the other programs.
    FileUtils::CreateDirectoryTree(
        mstrConfigFolder.substr(0, mstrConfigFolder.rfind('/', mstrConfigFolder.size() - 2) + 1));
    FileUtils::CreateDirectoryTree(mstrConfigFolder, 0700);
}

void CZEMConfig::mLoadVersions() {
    mblnReadRegistryString("Version", mstrProductVersion);
    // Read straight from the database: the probe loads no plug-in library into a program that runs as root.
    mintDATVersion =
        mstrProgramFolder.empty()
            ? 0
            : CKRLuaScriptLookup::mintGetScriptDBVersion(mstrProgramFolder + LoadResourceString(9));
}

const std::shared_ptr<SWServiceManager>& CZEMConfig::Services() {
    if (!mOptions.services) {
        mOptions.services = std::shared_ptr<SWServiceManager>(SWServiceManager::Create());
    }
    return mOptions.services;
}

int CZEMConfig::Main() {
    const bool administrator = mOptions.isAdministrator ? mOptions.isAdministrator() : geteuid() == 0;
    if (!administrator) {
        mShowMessage(nullptr,
                     "The ZEM Administrator needs administrator rights. Start it from the desktop menu, "
                     "or with pkexec.");
        return 1;
    }
    if (!mblnTakeInstanceLock()) {
        mShowMessage(nullptr, "The ZEM Administrator is already running.");
        return 0;
    }
    SWProgramLog::Install(mpLog);
    int result = Run();
    SWProgramLog::Install(nullptr);
    mpInstanceMutex.reset();
    return result;
}

bool CZEMConfig::mblnTakeInstanceLock() {
    auto mutex = std::make_unique<SWNamedMutex>(kInstanceMutexName);
    switch (mutex->Wait(0)) {
        case SWNamedMutex::WaitResult::Obtained:
            mpInstanceMutex = std::move(mutex);
            return true;
        case SWNamedMutex::WaitResult::TimedOut:
            return false;
        case SWNamedMutex::WaitResult::Failed:
            break;
    }
    // A lock that cannot be had at all is no second administrator: run without it, and say why.
    LogError("CZEMConfig::Main - The single-instance lock is not available: " + mutex->LastError());
    return true;
}

int CZEMConfig::Run() {
    ScanLibraryRun library;
    CMainDlg dialog(*this);
    mpMainDlg = &dialog;
    dialog.show();
    int result = QApplication::exec();
    mpMainDlg = nullptr;
    return result;
}

void CZEMConfig::LogEvent(const std::string& message, int level) {
    mpLog->LogEvent(message, level);
}

void CZEMConfig::LogError(const std::string& message) {
    mpLog->LogError(message);
}

void CZEMConfig::mShowMessage(QWidget* owner, const std::string& text) {
    mpPrompts->ShowMessage(owner, text);
}

bool CZEMConfig::mblnAskYesNo(QWidget* owner, const std::string& text) {
    return mpPrompts->AskYesNo(owner, text);
}

void CZEMConfig::mSetBusy(bool busy) {
    if (mpMainDlg) {
        mpMainDlg->mSetBusy(busy);
    }
}

bool CZEMConfig::LoadSettingsFromRegistry() {
    bool loaded = mLocalConfig.Load();
    if (loaded) {
        LogEvent("Successfully loaded the site properties.", LOGLEVEL_PROGRESS);
    } else {
        LogError(
            "CZEMConfig::LoadSettingsFromRegistry - An error occured while loading the site properties.");
    }
    // Only now: the line above was filtered with the level in force before the load.
    mpLog->SetLoggingLevel(mLocalConfig.LoggingLevel);
    return loaded;
}

int CZEMConfig::mlngLoadLoggingLevel() {
    uint32_t level = 0;
    if (!mblnReadRegistryDWORD("LoggingLevel", level)) {
        if (!mblnValueMissing()) {
            return -1;  // not known now: nothing is written over the level that was set
        }
        level = 0;
        mblnWriteRegistryDefaultDWORD("LoggingLevel", level);
    }
    mpLog->SetLoggingLevel(static_cast<int32_t>(level));
    return static_cast<int32_t>(level);
}

bool CZEMConfig::mSetLoggingLevel(int level) {
    if (level < 0) {
        return false;
    }
    mpLog->SetLoggingLevel(level);
    return mblnWriteRegistryDWORD("LoggingLevel", static_cast<uint32_t>(level));
}

std::string CZEMConfig::GetHelpFilePath(int context) const {
    const char* page = HelpPage(context);
    return page && !mstrProgramFolder.empty() ? mstrProgramFolder + "help/" + page : std::string();
}

void CZEMConfig::mShowHelp(int context) {
    std::string path = GetHelpFilePath(context);
    if (!path.empty() && SWFileOps::Readable(path)) {
        mpPrompts->OpenUrl(QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString());
    }
}

std::string CZEMConfig::GetConfigurationPageUrl(int32_t siteId) const {
    ZEMServerSettings::SetProgram(ZEMProgram::Administrator);
    SWUrlParts parts;
    if (!SWCrackUrl(ZEMServerSettings::Read(*this).mstrServiceURL, parts)) {
        SWCrackUrl(ZEMServerSettings::kDefaultWebServiceURL, parts);
    }
    std::string host = parts.host;
    if (parts.port != 0 && parts.port != 443) {
        host += ":" + std::to_string(parts.port);
    }
    return "https://" + host + "/ZEMConfiguration/Edit?siteId=" + std::to_string(siteId);
}
