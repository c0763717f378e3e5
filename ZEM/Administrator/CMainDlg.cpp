/*
 * Runs the administrator's main window. It shows and changes the run state of the engine and
 * updater services, the logging level, the last scan date and two stored toggles, and it opens the
 * settings and tool dialogs. State flows one way: mblnRefresh and mRefreshServiceState read
 * CZEMConfig and the services into member flags, DoDataExchange copies the flags onto the radio
 * buttons, and a command changes the flags only once it has succeeded. A service start or stop
 * runs beside the event loop while mblnBusy turns away further commands. Scan Now works with the
 * engine through the processing lock and a named event. Every way of closing ends in mExit, which
 * ends the application's event loop.
 */
#include "ZEM/Administrator/CMainDlg.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ZEM/Administrator/CAboutDlg.h"
#include "ZEM/Administrator/CLocalSiteConfigDlg.h"
#include "ZEM/Administrator/CMIBWalkDlg.h"
#include "ZEM/Administrator/CProxyDlg.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/SNMPv3Dlg.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "common/ServiceControl.h"
#include "platform/SWNamedEvent.h"
#include "platform/SWServiceManager.h"

namespace {

// Asked only after the processing lock showed that no scan is running.
const char* const kScanQuestion =
    "You are about to initiate a scan. Scanning takes place in the background, "
    "please check the logs for any issues. Continue?";
// Shown when the processing lock is still held by someone else when the wait runs out.
const char* const kScanBusy = "Cannot perform the scan, another scan may be running.";

// The texts of one service command.
struct ServiceTexts {
    const char* already;
    const char* failure;  // followed by the error number
};

// Picks the message pair for one of the four service commands; failure texts get the error number
// appended by mServiceDone.
ServiceTexts TextsFor(bool engine, bool start) {
    if (engine) {
        return start ? ServiceTexts{"The ZEM service is already running.",
                                    "Unable to start the ZEM service. Error: "}
                     : ServiceTexts{"The ZEM service is already stopped.",
                                    "Unable to stop the ZEM service. Error: "};
    }
    return start ? ServiceTexts{"The Updater service is already running.",
                                "Unable to start the Updater service. Error: "}
                 : ServiceTexts{"The Updater service is already stopped.",
                                "Unable to stop the Updater service. Error: "};
}

// What the error numbers a service command meets most mean; empty for any other.
std::string ErrorMeaning(bool engine, uint32_t error) {
    // Only these three error codes get a hint line. The install hint names the command for the
    // service that failed.
    switch (error) {
        case SWServiceError::DoesNotExist:
            return engine ? "The service is not installed: run \"zemengine -Install\" as root."
                          : "The service is not installed: run \"zemupdate -Install\" as root.";
        case SWServiceError::AccessDenied:
            return "Access was denied: the ZEM Administrator has to run as root.";
        case SWServiceError::RequestTimeout:
            return "The service did not respond in time; see its log.";
        default:
            return {};
    }
}

}  // namespace

// The menu is built first because mBuildControls puts mpMenuBar into the layout. The settings and
// service states are read last, once the widgets they fill exist.
CMainDlg::CMainDlg(CZEMConfig& app, QWidget* parent) : QDialog(parent), mApp(app) {
    setWindowTitle(CZEMConfig::kTitle);
    setWindowIcon(ZEMAdminIcon());
    mBuildMenu();
    mBuildControls();
    mRefreshServiceState();
    mblnRefresh();
}

CMainDlg::~CMainDlg() {
    // Its result callback uses this, so the service task must end before the members go.
    mServiceTask.Wait();  // bounded by the service control's wait limit
}

// Stores the id in the action's data and in an object name such as "action32805", so that Action()
// and lookups by name can find it.
QAction* CMainDlg::mAddAction(QMenu* menu, Id id, const QString& text, void (CMainDlg::*handler)()) {
    QAction* action = menu->addAction(text);
    action->setData(id);
    action->setObjectName(QStringLiteral("action%1").arg(id));
    connect(action, &QAction::triggered, this, handler);
    mActions[id] = action;
    return action;
}

void CMainDlg::mBuildMenu() {
    mpMenuBar = new QMenuBar(this);
    QMenu* file = mpMenuBar->addMenu("&File");
    mAddAction(file, IdExit, "E&xit", &CMainDlg::OnClose);

    QMenu* configure = mpMenuBar->addMenu("&Configure");
    mAddAction(configure, IdProxySettings, "&Proxy Settings...", &CMainDlg::OnProxySettings);
    mAddAction(configure, IdSNMPv3Settings, "&SNMPv3 Settings...", &CMainDlg::OnSNMPv3Settings);
    configure->addSeparator();
    mAddAction(configure, IdUseLocalConfig, "&Use Local Configuration Only",
               &CMainDlg::OnUseLocalConfiguration)
        ->setCheckable(true);
    mAddAction(configure, IdViewConfiguration, "&View Configuration...", &CMainDlg::OnViewConfiguration);

    QMenu* tools = mpMenuBar->addMenu("&Tools");
    mAddAction(tools, IdWalkDevice, "Walk Device...", &CMainDlg::OnWalkDevice);
    mAddAction(tools, IdScanNow, "Scan Now", &CMainDlg::OnScanNow);

    QMenu* help = mpMenuBar->addMenu("&Help");
    mAddAction(help, IdHelpContents, "Help Contents", &CMainDlg::OnHelpContents);
    help->addSeparator();
    mAddAction(help, IdAutomaticUpdates, "Automatically Check for Updates", &CMainDlg::OnAutomaticUpdates)
        ->setCheckable(true);
    help->addSeparator();
    mAddAction(help, IdAbout, "About...", &CMainDlg::OnAbout);
    // The mark starts checked; mblnRefresh then sets it from the stored settings.
    mSetMenuCheck(IdAutomaticUpdates, true);
}

void CMainDlg::mBuildControls() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    // Column 3 takes the extra width, so the last scan date, which spans columns 1 to 3, can grow.
    grid->setColumnStretch(3, 1);

    mpEngineStarted = Named(new QRadioButton("Started"), "engineStarted");
    mpEngineStopped = Named(new QRadioButton("Stopped"), "engineStopped");
    mpUpdaterStarted = Named(new QRadioButton("Started"), "updaterStarted");
    mpUpdaterStopped = Named(new QRadioButton("Stopped"), "updaterStopped");
    // Each service's pair is a group of its own.
    for (auto [first, second] :
         {std::pair{mpEngineStarted, mpEngineStopped}, {mpUpdaterStarted, mpUpdaterStopped}}) {
        auto* group = new QButtonGroup(this);
        group->addButton(first);
        group->addButton(second);
    }
    // Clicks only: the dialog's own updates of the buttons run no command.
    connect(mpEngineStarted, &QRadioButton::clicked, this, &CMainDlg::OnEngineServiceStart);
    connect(mpEngineStopped, &QRadioButton::clicked, this, &CMainDlg::OnEngineServiceStop);
    connect(mpUpdaterStarted, &QRadioButton::clicked, this, &CMainDlg::OnUpdaterServiceStart);
    connect(mpUpdaterStopped, &QRadioButton::clicked, this, &CMainDlg::OnUpdaterServiceStop);

    // "Never" stays when no last scan date is stored, because mblnRefresh only replaces it with a
    // non-empty date.
    mpLastScan = Named(new QLabel("Never"), "lastScanDate");
    mpLastScan->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mpLogging = Named(new QComboBox, "loggingType");
    // The item index is the logging level itself: 0, 1 or 2.
    mpLogging->addItems({"Errors only", "Simple", "Full"});
    // activated fires only on a user's choice, so setCurrentIndex in mblnRefresh does not write
    // the level back.
    connect(mpLogging, &QComboBox::activated, this, &CMainDlg::OnLoggingTypeChanged);

    grid->addWidget(new QLabel("ZEM Service:"), 0, 0);
    grid->addWidget(mpEngineStarted, 0, 1);
    grid->addWidget(mpEngineStopped, 0, 2);
    grid->addWidget(new QLabel("Updater Service:"), 1, 0);
    grid->addWidget(mpUpdaterStarted, 1, 1);
    grid->addWidget(mpUpdaterStopped, 1, 2);
    grid->addWidget(new QLabel("Logging Type:"), 2, 0);
    grid->addWidget(mpLogging, 2, 1, 1, 2);
    grid->addWidget(new QLabel("Last Scan Date:"), 3, 0);
    grid->addWidget(mpLastScan, 3, 1, 1, 3);

    auto* close = Named(new QPushButton("Close"), "close");
    mpProxyButton = Named(new QPushButton("Proxy Settings"), "proxySettings");
    for (QPushButton* button : {close, mpProxyButton}) {
        button->setAutoDefault(false);
    }
    connect(close, &QPushButton::clicked, this, &CMainDlg::OnClose);
    connect(mpProxyButton, &QPushButton::clicked, this, &CMainDlg::OnProxySettings);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mpProxyButton);
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(mpMenuBar);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(14);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // The window keeps the size of its contents and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(mpEngineStarted, mpEngineStopped);
    setTabOrder(mpEngineStopped, mpUpdaterStarted);
    setTabOrder(mpUpdaterStarted, mpUpdaterStopped);
    setTabOrder(mpUpdaterStopped, close);
    setTabOrder(close, mpProxyButton);
    setTabOrder(mpProxyButton, mpLogging);
}

QAction* CMainDlg::Action(int id) const {
    // Returns null for an id that has no menu action.
    auto found = mActions.find(id);
    return found == mActions.end() ? nullptr : found->second;
}

void CMainDlg::mSetMenuCheck(int id, bool checked) {
    // mMenuChecks is the state the handlers read. The action only mirrors it, and an id without an
    // action still keeps its mark.
    mMenuChecks[id] = checked;
    if (QAction* action = Action(id)) {
        action->setChecked(checked);
    }
}

bool CMainDlg::mblnIsMenuChecked(int id) const {
    auto found = mMenuChecks.find(id);
    // An id that was never set counts as unchecked.
    return found != mMenuChecks.end() && found->second;
}

bool CMainDlg::mblnRefresh() {
    // Returns whether the load succeeded, but the controls are filled from mLocalConfig either
    // way.
    bool loaded = mApp.LoadSettingsFromRegistry();
    const ZEMLocalConfig& settings = mApp.mLocalConfig;
    if (!settings.LastScanDate.empty()) {
        mpLastScan->setText(QString::fromStdString(settings.LastScanDate));
    }
    mSetMenuCheck(IdAutomaticUpdates, settings.AutomaticUpdates);
    mSetMenuCheck(IdUseLocalConfig, settings.UseLocalConfig);
    int level = mApp.mlngLoadLoggingLevel();
    // A level outside the combo's items leaves it blank. For example, level 3 with three items
    // gives index -1.
    mpLogging->setCurrentIndex(level >= 0 && level < mpLogging->count() ? level : -1);
    return loaded;
}

bool CMainDlg::mblnIsServiceStarted(const char* service) {
    uint32_t state = ServiceControl(service, mApp.Services()).GetState();
    // A service that is still starting counts as started, so a second start is not sent to it.
    return state == ServiceControl::Running || state == ServiceControl::StartPending;
}

bool CMainDlg::mblnIsEngineServiceStarted() {
    return mblnIsServiceStarted(kEngineService);
}

bool CMainDlg::mblnIsUpdaterServiceStarted() {
    return mblnIsServiceStarted(kUpdaterService);
}

void CMainDlg::mRefreshServiceState() {
    mblnEngineStarted = mblnIsEngineServiceStarted();
    mblnEngineStopped = !mblnEngineStarted;
    mblnUpdaterStarted = mblnIsUpdaterServiceStarted();
    mblnUpdaterStopped = !mblnUpdaterStarted;
    // Each Stopped flag is always the inverse of its Started flag, so exactly one button of each
    // pair ends up checked.
    DoDataExchange();
}

void CMainDlg::DoDataExchange() {
    mpEngineStarted->setChecked(mblnEngineStarted);
    mpEngineStopped->setChecked(mblnEngineStopped);
    mpUpdaterStarted->setChecked(mblnUpdaterStarted);
    mpUpdaterStopped->setChecked(mblnUpdaterStopped);
}

void CMainDlg::mSetBusy(bool busy) {
    mblnBusy = busy;
    mApp.Prompts().SetBusy(this, busy);
}

void CMainDlg::OnEngineServiceStart() {
    mServiceCommand(true, true);
}

void CMainDlg::OnEngineServiceStop() {
    mServiceCommand(true, false);
}

void CMainDlg::OnUpdaterServiceStart() {
    mServiceCommand(false, true);
}

void CMainDlg::OnUpdaterServiceStop() {
    mServiceCommand(false, false);
}

void CMainDlg::mServiceCommand(bool engine, bool start) {
    // While a command runs, further clicks are ignored, but the clicked button keeps its check
    // until the next DoDataExchange.
    if (mblnBusy) {
        return;
    }
    // systemd may have stopped or restarted a service since the window last looked.
    mRefreshServiceState();
    const bool already = engine ? (start ? mblnEngineStarted : mblnEngineStopped)
                                : (start ? mblnUpdaterStarted : mblnUpdaterStopped);
    // The click has already moved the check mark; the refresh above put the buttons back to the
    // real state, so nothing is sent.
    if (already) {
        mApp.mShowMessage(nullptr, TextsFor(engine, start).already);
        return;
    }
    mSetBusy(true);
    // The wait runs beside the event loop, so the window keeps painting.
    struct Outcome {
        bool succeeded;
        uint32_t error;
    };
    mServiceTask = RunThenCallback(
        "zem-admin-svc",
        [services = mApp.Services(), engine, start] {
            ServiceControl control(engine ? kEngineService : kUpdaterService, services);
            const bool succeeded = start ? control.Start(true) : control.Stop(true);
            return Outcome{succeeded, control.GetLastError()};
        },
        this,
        [this, engine, start](Outcome outcome) {
            mServiceDone(engine, start, outcome.succeeded, outcome.error);
        });
}

void CMainDlg::mServiceDone(bool engine, bool start, bool succeeded, uint32_t error) {
    // On success the flags follow the command without asking the service again. On failure they
    // stay as they were, and DoDataExchange below puts the clicked button back.
    if (succeeded) {
        (engine ? mblnEngineStarted : mblnUpdaterStarted) = start;
        (engine ? mblnEngineStopped : mblnUpdaterStopped) = !start;
    } else {
        // For example, a refused stop of the engine reads "Unable to stop the ZEM service. Error:
        // " followed by the number, then the access hint on a new line.
        std::string text = TextsFor(engine, start).failure + std::to_string(error);
        if (const std::string meaning = ErrorMeaning(engine, error); !meaning.empty()) {
            text += "\n" + meaning;
        }
        mApp.mShowMessage(this, text);
    }
    mSetBusy(false);
    DoDataExchange();
}

void CMainDlg::OnScanNow() {
    // A scan is only requested from a running engine, since it is the engine that waits on the
    // event.
    if (!mblnIsEngineServiceStarted()) {
        mApp.mShowMessage(this, "The scan could not be performed, the ZEM service is not running.");
        return;
    }
    // The first take only checks that no scan holds the lock before the user is asked.
    if (!mblnTakeProcessingLock()) {
        return;
    }
    // Not held while the question is open: a scan cycle that starts meanwhile is not kept waiting on the
    // user. It is taken again for the signal.
    mProcessingLock.Unlock();
    if (!mApp.mblnAskYesNo(this, kScanQuestion)) {
        return;
    }
    if (!mblnTakeProcessingLock()) {
        return;
    }
    // Setting the named event is how the request reaches the engine; the lock is released straight
    // after, whether or not the event was set.
    SWNamedEvent scanNow(ZEMProductNames::kScanNowEvent);
    const bool signalled = scanNow.Set();
    mProcessingLock.Unlock();
    if (!signalled) {
        mApp.LogError("CMainDlg::OnScanNow - The scan could not be requested: " + scanNow.LastError());
        mApp.mShowMessage(this, "The scan could not be requested: " + scanNow.LastError());
    } else {
        mApp.LogEvent("A scan was requested.", LOGLEVEL_PROGRESS);
    }
}

// A lock that cannot be had at all is not a scan in progress: the reason goes to the error log and the user.
bool CMainDlg::mblnTakeProcessingLock() {
    // Waits up to kScanNowLockWaitMs, 1000 ms. A time-out means another holder, and it gets the
    // busy text rather than an error.
    if (mProcessingLock.Lock(kScanNowLockWaitMs)) {
        return true;
    }
    if (mProcessingLock.HasFailed()) {
        mApp.LogError("CMainDlg::OnScanNow - The processing lock is not available: " +
                      mProcessingLock.LastError());
        mApp.mShowMessage(this, "The scan could not be requested: " + mProcessingLock.LastError());
    } else {
        mApp.mShowMessage(this, kScanBusy);
    }
    return false;
}

bool CMainDlg::mblnHasSiteIdentity(const char* refusal) {
    // A site ID of 0 or below counts as none.
    if (mApp.mLocalConfig.SiteId >= 1) {
        return true;
    }
    mApp.mShowMessage(nullptr, refusal);
    return false;
}

void CMainDlg::OnUseLocalConfiguration() {
    // The menu turned the check mark already; it shows the stored state until the write went through.
    mSetMenuCheck(IdUseLocalConfig, mblnIsMenuChecked(IdUseLocalConfig));
    if (!mblnHasSiteIdentity("The configuration cannot be switched yet: the site has no site ID. "
                             "It gets one from the management server.")) {
        return;
    }
    // The new value is the opposite of the stored state. When the write fails, the mark keeps the
    // stored state.
    const bool local = !mblnIsMenuChecked(IdUseLocalConfig);
    if (!mApp.mblnWriteRegistryDWORD("UseLocalConfig", local ? 1 : 0)) {
        mApp.mShowMessage(this, "The setting could not be saved in " + mApp.RegistryPath() + ".");
        return;
    }
    mSetMenuCheck(IdUseLocalConfig, local);
    // mLocalConfig is updated too, so View Configuration follows the new choice without reloading
    // the settings.
    mApp.mLocalConfig.UseLocalConfig = local;
}

void CMainDlg::OnAutomaticUpdates() {
    // Same pattern as the local configuration toggle, but with no site ID check and no update of
    // mLocalConfig.
    mSetMenuCheck(IdAutomaticUpdates, mblnIsMenuChecked(IdAutomaticUpdates));
    const bool automatic = !mblnIsMenuChecked(IdAutomaticUpdates);
    if (!mApp.mblnWriteRegistryDWORD("AutomaticUpdates", automatic ? 1 : 0)) {
        mApp.mShowMessage(this, "The setting could not be saved in " + mApp.RegistryPath() + ".");
        return;
    }
    mSetMenuCheck(IdAutomaticUpdates, automatic);
}

void CMainDlg::OnViewConfiguration() {
    if (!mblnHasSiteIdentity("The configuration cannot be viewed yet: the site has no site ID. "
                             "It gets one from the management server.")) {
        return;
    }
    // With local configuration, the site file is edited in a dialog; otherwise the site's
    // configuration page is opened by its URL.
    if (mApp.mLocalConfig.UseLocalConfig) {
        CLocalSiteConfigDlg::EditConfiguration(mApp, mApp.mLocalConfig.SiteId, this);
        return;
    }
    mApp.Prompts().OpenUrl(mApp.GetConfigurationPageUrl(mApp.mLocalConfig.SiteId));
}

void CMainDlg::OnLoggingTypeChanged(int index) {
    // A negative index means no item was chosen, so nothing is written.
    if (index < 0) {
        return;
    }
    if (!mApp.mSetLoggingLevel(index)) {
        mApp.mShowMessage(this, "The logging type could not be saved in " + mApp.RegistryPath() + ".");
        return;
    }
    // The change is only remembered here; mExit then tells the user to restart the services.
    mblnLoggingChanged = true;
}

void CMainDlg::OnHelpContents() {
    mApp.mShowHelp(CZEMConfig::kHelpMain);
}

void CMainDlg::OnWalkDevice() {
    // Changes made in the walk tool are never saved: the record goes with the dialog, and loading it leaves
    // the machine's site id alone.
    ZEMSiteConfig config;
    config.SetRecordsSiteId(false);
    config.Load(mApp.GetConfigFolder());
    CMIBWalkDlg::DoModal(mApp, config, 0, this);
}

void CMainDlg::OnAbout() {
    zemadmin::CAboutDlg about(mApp, this);
    about.exec();
}

void CMainDlg::OnClose() {
    mExit();
}

void CMainDlg::reject() {
    mExit();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // While a service command is busy, the close box does nothing.
    event->ignore();  // mExit hides the window itself
    if (!mblnBusy) {
        mExit();
    }
}

void CMainDlg::mExit() {
    // Guards against a second close route before the event loop has ended, which would show the
    // logging notice twice.
    if (mblnExiting) {
        return;
    }
    mblnExiting = true;
    if (mblnLoggingChanged) {
        mApp.mShowMessage(
            this, "You must restart the ZEM and Updater services before logging changes take effect.");
    }
    hide();
    // Ends the application's event loop with exit code 0.
    QCoreApplication::exit(0);
}

void CMainDlg::OnProxySettings() {
    CProxyDlg::EditProxySettings(mApp, this);
}

void CMainDlg::OnSNMPv3Settings() {
    SNMPv3Dlg dialog(mApp, this);
    dialog.exec();
}
