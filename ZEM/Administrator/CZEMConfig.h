#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZEM/Desktop/IZEMPrompts.h"
#include "ZEM/Engine/config/ZEMLocalConfig.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/ZEMProductNames.h"
#include "platform/SWChildProcess.h"

class CMainDlg;
class SWNamedMutex;
class SWServiceManager;

// The administrator's application object: its folders, versions, logs and settings helpers, the seam to the
// user (message boxes, busy, browser), and the run of the main window. Every folder comes from SWFolders, so
// a test points them all elsewhere with one override.
class CZEMConfig : public SWRegistryHelpers {
  public:
    static constexpr const char* kLogPrefix = ZEMProductNames::kAdministratorLog;
    static constexpr const char* kInstanceMutexName = ZEMProductNames::kAdministratorMutex;
    static constexpr const char* kTitle = "Korvane HVN ZEM Administrator";

    // Help contexts the dialogs open.
    static constexpr int kHelpLocalConfiguration = 1;
    static constexpr int kHelpMain = 3;
    static constexpr int kHelpWalkDevice = 18;

    struct Options {
        // None: message boxes and the desktop's browser.
        std::shared_ptr<IZEMPrompts> prompts;
        // None: the machine's service manager.
        std::shared_ptr<SWServiceManager> services;
        // None: the effective user is root.
        std::function<bool()> isAdministrator;
    };

    // Computes and creates the folders and reads the versions.
    explicit CZEMConfig(Options options = Options());
    ~CZEMConfig();
    CZEMConfig(const CZEMConfig&) = delete;
    CZEMConfig& operator=(const CZEMConfig&) = delete;

    // The program: refuses a user without administrator rights and a second instance, else runs the main
    // window. A QApplication must exist.
    int Main();
    // The main window until it closes; the event loop's exit code.
    int Run();
    // The single-instance lock in the root-only folder of named objects; false when another administrator
    // holds it. A lock that cannot be had at all is an error line, and true.
    bool mblnTakeInstanceLock();

    void LogEvent(const std::string& message, int level);
    void LogError(const std::string& message);
    SWProgramLog& Log() { return *mpLog; }

    void mShowMessage(QWidget* owner, const std::string& text);
    bool mblnAskYesNo(QWidget* owner, const std::string& text);
    // Handed to the main window when it exists.
    void mSetBusy(bool busy);
    IZEMPrompts& Prompts() { return *mpPrompts; }

    bool LoadSettingsFromRegistry();
    // Writes LoggingLevel = 0 when it is missing; -1, with nothing written and the logs' level kept, when the
    // settings cannot be read now.
    int mlngLoadLoggingLevel();
    // False for a negative level (nothing changes) and when the write failed; the logs follow the level
    // either way.
    bool mSetLoggingLevel(int level);

    // Opens the help page of a context in the browser; a page that is not installed opens nothing.
    void mShowHelp(int context);
    // The site's configuration page on the management server.
    std::string GetConfigurationPageUrl(int32_t siteId) const;

    const std::string& GetLogsFolder() const { return mstrLogsFolder; }
    const std::string& GetConfigFolder() const { return mstrConfigFolder; }
    const std::string& GetWalksFolder() const { return mstrWalksFolder; }
    // The home the Walks folder lies in.
    const std::string& GetWalksHome() const { return mstrWalksHome; }
    // Whom walk files are created as: the desktop user when one is known.
    const SWChildProcess::Identity& GetWalksOwner() const { return mWalksOwner; }
    const std::string& GetProgramFolder() const { return mstrProgramFolder; }
    std::string GetHelpFilePath(int context) const;
    const std::shared_ptr<SWServiceManager>& Services();

    CMainDlg* MainDialog() const { return mpMainDlg; }
    // Lets a test drive the main window that it built itself.
    void SetMainDialog(CMainDlg* dialog) { mpMainDlg = dialog; }

    std::string mstrProductVersion;
    int32_t mintDATVersion = 0;
    ZEMLocalConfig mLocalConfig;

  private:
    void mInitPaths();
    void mLoadVersions();

    Options mOptions;
    std::shared_ptr<IZEMPrompts> mpPrompts;
    std::shared_ptr<SWProgramLog> mpLog;
    std::unique_ptr<SWNamedMutex> mpInstanceMutex;
    CMainDlg* mpMainDlg = nullptr;
    std::string mstrLogsFolder;
    std::string mstrConfigFolder;
    std::string mstrWalksFolder;
    std::string mstrWalksHome;
    SWChildProcess::Identity mWalksOwner;
    std::string mstrProgramFolder;
};
