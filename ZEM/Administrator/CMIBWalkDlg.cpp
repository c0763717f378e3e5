/*
 * Runs the device walk dialog: the user gives an IPv4 address and chooses either a whole walk or a
 * walk from a start OID, and Walk hands the work to a new CDeviceWalker run through
 * RunThenCallback. The walker reports each value through ScanProgress, which only posts a notice,
 * and mStepProgress then steps the bar on the window's thread. mWalkDone reports the outcome and
 * drops the walker. mblnWalking blocks a second walk and stale steps, and mblnCloseAfterWalk holds
 * back closing until the running walk has ended. Cancel, Escape and the close box all end in
 * OnCancel.
 */
#include "ZEM/Administrator/CMIBWalkDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include "ZEM/Administrator/CDeviceWalker.h"
#include "ZEM/Administrator/CDiscoveryAdvancedDlg.h"
#include "ZEM/Administrator/CIPAddressEdit.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Administrator/ZEMAdminStrings.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/config/ZEMSiteConfigIPRange.h"

namespace {

// Looks up a resource string by its number and turns it into a QString for a caption.
QString Text(int id) {
    return QString::fromStdString(LoadResourceString(id));
}

}  // namespace

CMIBWalkDlg::CMIBWalkDlg(CZEMConfig& app, ZEMSiteConfig& config, uint32_t presetAddress, QWidget* parent)
    : QDialog(parent), mApp(app), mConfig(config) {
    setWindowIcon(ZEMAdminIcon());
    mBuildControls();
    mSetControlTexts();
    // Starts in whole-walk mode, which leaves the start OID field and its stop box disabled.
    mpFromStart->setChecked(true);
    OnFromStartCheck(true);
    // The total count of values is not known, so the bar counts steps from 0 to 100 and wraps, as
    // a sign of activity.
    mpProgress->setRange(0, 100);
    mpProgress->setValue(0);
    // Posts made from the walk thread come back to the window's thread as calls to mStepProgress.
    mpSteps = new WindowNotices(this, [this] { mStepProgress(); });
    // 0 means no preset address, so the field starts empty.
    if (presetAddress != 0) {
        mpAddress->SetAddress(presetAddress);
    }
}

// Cancels first so the wait below is short. The task's lambda uses this and the walker, so it must
// end before the members are destroyed.
CMIBWalkDlg::~CMIBWalkDlg() {
    if (mpWalker) {
        mpWalker->Cancel();
    }
    mWalkTask.Wait();  // bounded by the probe's and one request's time-outs
}

int CMIBWalkDlg::DoModal(CZEMConfig& app, ZEMSiteConfig& config, uint32_t presetAddress, QWidget* parent) {
    CMIBWalkDlg dialog(app, config, presetAddress, parent);
    return dialog.exec();
}

void CMIBWalkDlg::mBuildControls() {
    mpAddress = Named(new CIPAddressEdit, "address");
    mpFromStart = Named(new QRadioButton, "fromStart");
    mpFromOid = Named(new QRadioButton, "fromOid");
    mpStart = Named(new QLineEdit, "start");
    // Together with the left() in OnWalk, this keeps the start OID at kMaxStartOid (255)
    // characters.
    mpStart->setMaxLength(kMaxStartOid);
    mpStop = Named(new QCheckBox, "stop");
    mpProgress = Named(new QProgressBar, "progress");
    mpProgress->setTextVisible(false);
    mpAdvanced = Named(new QPushButton, "advanced");
    mpWalk = Named(new QPushButton, "walk");
    mpCancel = Named(new QPushButton, "cancel");
    // Enter starts a walk. Advanced and Cancel do not take Enter when they have focus.
    mpWalk->setDefault(true);
    mpAdvanced->setAutoDefault(false);
    mpCancel->setAutoDefault(false);

    connect(mpFromStart, &QRadioButton::toggled, this, &CMIBWalkDlg::OnFromStartCheck);
    connect(mpWalk, &QPushButton::clicked, this, &CMIBWalkDlg::OnWalk);
    connect(mpCancel, &QPushButton::clicked, this, &CMIBWalkDlg::OnCancel);
    connect(mpAdvanced, &QPushButton::clicked, this, &CMIBWalkDlg::OnAdvanced);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &CMIBWalkDlg::OnHelp);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    // Column 0 is a narrow indent, so the start and finish labels in column 1 sit under the radio
    // buttons' text.
    grid->setColumnMinimumWidth(0, 14);
    grid->addWidget(Named(new QLabel, "addressLabel"), 0, 0, 1, 2);
    grid->addWidget(mpAddress, 0, 2);
    grid->addWidget(mpFromStart, 1, 0, 1, 3);
    grid->addWidget(mpFromOid, 2, 0, 1, 3);
    grid->addWidget(Named(new QLabel, "startLabel"), 3, 1);
    grid->addWidget(mpStart, 3, 2);
    grid->addWidget(Named(new QLabel, "finishLabel"), 4, 1);
    grid->addWidget(mpStop, 4, 2);
    grid->setColumnStretch(2, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mpAdvanced);
    buttons->addStretch(1);
    buttons->addWidget(mpWalk);
    buttons->addWidget(mpCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);
    layout->addLayout(grid);
    layout->addWidget(mpProgress);
    layout->addLayout(buttons);
    mpAddress->setMinimumWidth(200);
    mpStart->setMinimumWidth(200);

    // Tabbing out of the address control's fourth field goes on to the radio buttons.
    setTabOrder(mpAddress->Field(3), mpFromStart);
    setTabOrder(mpFromStart, mpFromOid);
    setTabOrder(mpFromOid, mpStart);
    setTabOrder(mpStart, mpStop);
    setTabOrder(mpStop, mpAdvanced);
    setTabOrder(mpAdvanced, mpWalk);
    setTabOrder(mpWalk, mpCancel);
}

void CMIBWalkDlg::mSetControlTexts() {
    setWindowTitle(Text(151));
    findChild<QLabel*>("addressLabel")->setText(Text(152));
    mpFromStart->setText(Text(153));
    mpFromOid->setText(Text(154));
    findChild<QLabel*>("startLabel")->setText(Text(155));
    findChild<QLabel*>("finishLabel")->setText(Text(156));
    mpStop->setText(Text(157));
    mpAdvanced->setText(Text(158));
    mpWalk->setText(Text(159));
    mpCancel->setText(Text(1100));
}

// The OID field and the stop box are usable only when walking from an OID, and focus goes to the
// control the user needs next.
void CMIBWalkDlg::OnFromStartCheck(bool checked) {
    mpStart->setEnabled(!checked);
    mpStop->setEnabled(!checked);
    if (checked) {
        mpFromStart->setFocus();
    } else {
        mpStart->setFocus();
    }
}

void CMIBWalkDlg::mEnableControls(bool enable) {
    for (QWidget* control : {static_cast<QWidget*>(mpFromStart), static_cast<QWidget*>(mpAdvanced),
                             static_cast<QWidget*>(mpFromOid), static_cast<QWidget*>(mpWalk),
                             static_cast<QWidget*>(mpAddress)}) {
        control->setEnabled(enable);
    }
    // While disabled, the start field and stop box are always off. Once enabled again, they follow
    // the radio choice.
    const bool fromOid = enable && !mpFromStart->isChecked();
    mpStart->setEnabled(fromOid);
    mpStop->setEnabled(fromOid);
    if (enable) {
        if (fromOid) {
            mpStart->setFocus();
        } else {
            mpFromStart->setFocus();
        }
    }
    // Everything but Cancel waits while a walk runs.
    if (enable) {
        unsetCursor();
    } else {
        setCursor(Qt::WaitCursor);
    }
    // Cancel keeps the arrow in both states, so it still looks clickable under the dialog's wait
    // cursor.
    mpCancel->setCursor(Qt::ArrowCursor);
}

void CMIBWalkDlg::OnWalk() {
    // Enter on the default Walk button must not start a second walk while one runs.
    if (mblnWalking) {
        return;
    }
    // All four octets must be filled, or the walk is refused with a message.
    if (mpAddress->FilledFields() != 4) {
        mApp.mShowMessage(this, LoadResourceString(163));
        return;
    }
    const std::string addressText = ZEMSiteConfigIPRange::FormatAddress(mpAddress->Address());
    mEnableControls(false);
    mblnWalking = true;
    // Each walk gets its own walker, with the walks paths and owner, the port and a callback that
    // forwards its log lines to the application log.
    mpWalker = std::make_unique<CDeviceWalker>(
        mApp.GetWalksHome(), mApp.GetWalksFolder(),
        [&app = mApp](const std::string& line, int level) { app.LogEvent(line, level); }, mPort,
        mApp.GetWalksOwner());
    // The widget values are read here on the window's thread and copied into the lambda, so the
    // worker never touches a widget.
    const bool fromStart = mpFromStart->isChecked();
    const std::string start = mpStart->text().left(kMaxStartOid).toStdString();
    const bool stop = mpStop->isChecked();
    // The raw pointer stays valid because mpWalker is reset only in mWalkDone, after the task has
    // returned.
    CDeviceWalker* walker = mpWalker.get();
    mWalkTask = RunThenCallback(
        "zem-admin-walk",
        [this, walker, addressText, fromStart, start, stop] {
            // A whole walk passes no start OID and no stop flag. The dialog itself is the
            // IScanProgress that receives each value.
            return fromStart ? walker->mlngWalk(mConfig, addressText, nullptr, false, this)
                             : walker->mlngWalk(mConfig, addressText, start.c_str(), stop, this);
        },
        this, [this](int result) { mWalkDone(result); });
}

void CMIBWalkDlg::mWalkDone(int result) {
    mpProgress->setValue(0);
    mblnWalking = false;
    mEnableControls(true);
    // The path is read before the walker is dropped below.
    const std::string file = mpWalker->FilePath();
    // A failure and a missing file each get a message, the latter with the walker's last error.
    // Any other result asks whether to open the walk file as a local file URL.
    if (result == CDeviceWalker::WALK_FAILED) {
        mApp.mShowMessage(this, LoadResourceString(160));
    } else if (result == CDeviceWalker::WALK_NO_FILE) {
        mApp.mShowMessage(this, LoadResourceString(161) + " " + mpWalker->LastError());
    } else if (mApp.mblnAskYesNo(this, LoadResourceString(162))) {
        mApp.Prompts().OpenUrl(QUrl::fromLocalFile(QString::fromStdString(file)).toString().toStdString());
    }
    mpWalker.reset();
    // When Cancel was pressed during the walk, the dialog closes only now, after the outcome has
    // been shown.
    if (mblnCloseAfterWalk) {
        mblnCloseAfterWalk = false;
        QDialog::reject();
    }
}

// Can be called from the walk thread, so it ignores its arguments and only posts a notice.
void CMIBWalkDlg::ScanProgress(const std::string&, int, const std::string&, int) {
    mpSteps->Post();
}

void CMIBWalkDlg::mStepProgress() {
    // Skips a step that arrives after the walk has ended.
    if (!mblnWalking) {
        return;  // a step that arrives after the walk has ended
    }
    const int next = mpProgress->value() + 1;
    // Wraps the bar. At 100 the next value is 101, which is above the maximum, so the bar goes
    // back to 0.
    mpProgress->setValue(next > mpProgress->maximum() ? 0 : next);
}

void CMIBWalkDlg::OnCancel() {
    // Asks the walker to stop at its next value; the walk still ends through mWalkDone.
    if (mpWalker) {
        mpWalker->Cancel();
    }
    if (mblnWalking) {
        mblnCloseAfterWalk = true;  // once the walk has ended and its question was asked
        return;
    }
    QDialog::reject();
}

// Routes Escape through OnCancel so that a running walk is not left behind by closing the dialog.
void CMIBWalkDlg::reject() {
    OnCancel();
}

void CMIBWalkDlg::closeEvent(QCloseEvent* event) {
    // The event is always ignored; OnCancel closes through QDialog::reject when no walk is
    // running.
    event->ignore();
    OnCancel();
}

// What the user changes steers the next walks of this dialog and is never saved.
void CMIBWalkDlg::OnAdvanced() {
    CDiscoveryAdvancedDlg::EditSettings(mApp, mConfig, true, this);
}

void CMIBWalkDlg::OnHelp() {
    mApp.mShowHelp(CZEMConfig::kHelpWalkDevice);
}
