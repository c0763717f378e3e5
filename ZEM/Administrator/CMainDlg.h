#pragma once

#include <QDialog>

#include <cstdint>
#include <map>
#include <string>

#include "ZEM/Desktop/RunThenCallback.h"
#include "common/CProcessingLock.h"
#include "common/ZEMProductNames.h"

class CZEMConfig;
class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMenuBar;
class QPushButton;
class QRadioButton;

// The administrator's main window: the two services, the last scan date, the logging type, the menu with
// its toggles and tools, and Scan Now. Closing it ends the program.
class CMainDlg : public QDialog {
    Q_OBJECT

  public:
    // The menu commands, by the numbers the tests and the menu know them by.
    enum Id : int {
        IdHelpContents = 32779,
        IdWalkDevice = 32802,
        IdAbout = 32804,
        IdAutomaticUpdates = 32805,
        IdScanNow = 32818,
        IdSNMPv3Settings = 32824,
        IdProxySettings = 32825,
        IdUseLocalConfig = 32826,
        IdViewConfiguration = 32827,
        IdExit = 57665,
    };

    static constexpr const char* kEngineService = ZEMProductNames::kEngineService;
    static constexpr const char* kUpdaterService = ZEMProductNames::kUpdaterService;
    static constexpr uint32_t kScanNowLockWaitMs = 1000;

    explicit CMainDlg(CZEMConfig& app, QWidget* parent = nullptr);
    ~CMainDlg() override;

    bool mblnRefresh();
    void mRefreshServiceState();
    bool mblnIsEngineServiceStarted();
    bool mblnIsUpdaterServiceStarted();
    // Shows the radio values on the buttons (towards the controls only).
    void DoDataExchange();
    void mSetMenuCheck(int id, bool checked);
    bool mblnIsMenuChecked(int id) const;
    void mSetBusy(bool busy);
    bool IsBusy() const { return mblnBusy; }
    QAction* Action(int id) const;

  protected:
    // Escape and the close box act as Close.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnClose();
    void OnAbout();
    void OnHelpContents();
    void OnAutomaticUpdates();
    void OnViewConfiguration();
    void OnProxySettings();
    void OnSNMPv3Settings();
    void OnEngineServiceStart();
    void OnEngineServiceStop();
    void OnUpdaterServiceStart();
    void OnUpdaterServiceStop();
    void OnUseLocalConfiguration();
    void OnScanNow();
    void OnLoggingTypeChanged(int index);
    void OnWalkDevice();
    // One of the four service commands; the wait runs on a worker, the window disabled meanwhile.
    void mServiceCommand(bool engine, bool start);
    void mServiceDone(bool engine, bool start, bool succeeded, uint32_t error);
    void mExit();
    void mBuildMenu();
    void mBuildControls();
    QAction* mAddAction(class QMenu* menu, Id id, const QString& text, void (CMainDlg::*handler)());
    bool mblnIsServiceStarted(const char* service);
    // Takes the processing lock for Scan Now; false, with the user told why, when it is not had.
    bool mblnTakeProcessingLock();
    bool mblnHasSiteIdentity(const char* refusal);

    CZEMConfig& mApp;
    QMenuBar* mpMenuBar = nullptr;
    QLabel* mpLastScan = nullptr;
    QComboBox* mpLogging = nullptr;
    QRadioButton* mpEngineStarted = nullptr;
    QRadioButton* mpEngineStopped = nullptr;
    QRadioButton* mpUpdaterStarted = nullptr;
    QRadioButton* mpUpdaterStopped = nullptr;
    QPushButton* mpProxyButton = nullptr;
    std::map<int, QAction*> mActions;
    std::map<int, bool> mMenuChecks;  // the check marks the menu shows

    bool mblnBusy = false;
    bool mblnEngineStarted = false;
    bool mblnEngineStopped = true;
    bool mblnUpdaterStarted = false;
    bool mblnUpdaterStopped = true;
    bool mblnLoggingChanged = false;
    bool mblnExiting = false;
    CProcessingLock mProcessingLock;
    WindowTask mServiceTask;
};
