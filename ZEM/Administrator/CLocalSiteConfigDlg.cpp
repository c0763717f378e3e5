/*
 * Shows and edits a site's local configuration: scan intervals, SNMP port, ping and local-device
 * tracking, and whether the default or a custom scan range is used. EditConfiguration refuses a
 * file that exists but can't be read, holds no site or is busy; otherwise it loads the file into a
 * record the dialog shows. OK checks the numbers, applies them to a copy and saves that copy, and
 * only a successful save replaces the record and closes the dialog. The Advanced and Features
 * buttons edit the same record in place, so their changes are written by the next successful OK
 * and lost on Cancel.
 */
#include "ZEM/Administrator/CLocalSiteConfigDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShortcut>

#include <unistd.h>

#include <optional>

#include "ZEM/Administrator/CDiscoveryAdvancedDlg.h"
#include "ZEM/Administrator/CScanFeaturesDlg.h"
#include "ZEM/Administrator/CSiteIPRangeTab.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "common/XmlUtils.h"

namespace {

// Only digits can be typed, but an empty field still passes; the ranges are checked on OK through
// CheckedNumbers.
QLineEdit* DigitsField(const char* name) {
    auto* field = Named(new QLineEdit, name);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    field->setMaximumWidth(90);
    return field;
}

}  // namespace

CLocalSiteConfigDlg::CLocalSiteConfigDlg(CZEMConfig& app, ZEMSiteConfig& config, int32_t featuresAtOpen,
                                         QWidget* parent)
    : QDialog(parent), mApp(app), mConfig(config), mintFeaturesAtOpen(featuresAtOpen) {
    setWindowIcon(ZEMAdminIcon());
    setWindowTitle("Local Site Configuration");

    mpFullScan = DigitsField("fullScan");
    mpQuickScan = DigitsField("quickScan");
    mpSNMPPort = DigitsField("snmpPort");
    mpPingDevices =
        Named(new QCheckBox("Ping devices before scanning (strongly recommended)"), "pingDevices");
    mpLocalDevices =
        Named(new QCheckBox("Enable tracking of locally-connected (non-networked) devices at this site"),
              "localDevices");
    mpDefaultRange = Named(new QRadioButton("Default Scan Range"), "defaultRange");
    mpCustomRange = Named(new QRadioButton("Custom Scan Range"), "customRange");
    // The group makes the two radio buttons exclusive, and the range tab is enabled only while
    // Custom is checked.
    auto* rangeGroup = new QButtonGroup(this);
    rangeGroup->setExclusive(true);
    rangeGroup->addButton(mpDefaultRange);
    rangeGroup->addButton(mpCustomRange);
    mpRangeTab = new CSiteIPRangeTab(app);
    // The range tab works on the dialog's record directly.
    mpRangeTab->SetSiteConfig(&mConfig);
    auto* advanced = Named(new QPushButton("Advanced"), "advanced");
    auto* features = Named(new QPushButton("Scan Engine Features"), "features");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Named(buttons->button(QDialogButtonBox::Ok), "ok")->setText("OK");
    Named(buttons->button(QDialogButtonBox::Cancel), "cancel")->setText("Cancel");
    // With auto-default off, focusing these buttons does not make them the button Enter presses.
    for (QPushButton* button : {advanced, features}) {
        button->setAutoDefault(false);
    }

    auto* layout = new QGridLayout(this);
    int row = 0;
    auto label = [](const char* text) { return new QLabel(text); };
    layout->addWidget(label("Discovery Scan:"), row, 0);
    layout->addWidget(mpFullScan, row, 1);
    layout->addWidget(label("(minutes)"), row++, 2);
    layout->addWidget(label("Quick Scan:"), row, 0);
    layout->addWidget(mpQuickScan, row, 1);
    layout->addWidget(label("(minutes)"), row++, 2);
    layout->addWidget(label("SNMP Port:"), row, 0);
    layout->addWidget(mpSNMPPort, row++, 1);
    layout->addWidget(label("Ping Devices:"), row, 0);
    layout->addWidget(mpPingDevices, row++, 1, 1, 3);
    layout->addWidget(label("Local Devices:"), row, 0);
    layout->addWidget(mpLocalDevices, row++, 1, 1, 3);
    layout->addWidget(label("Scan Range:"), row, 0);
    layout->addWidget(mpDefaultRange, row++, 1, 1, 3);
    layout->addWidget(mpCustomRange, row++, 1, 1, 3);
    layout->addWidget(mpRangeTab, row++, 0, 1, 4);
    auto* lower = new QHBoxLayout;
    lower->addWidget(advanced);
    lower->addWidget(features);
    lower->addStretch(1);
    lower->addWidget(buttons);
    layout->addLayout(lower, row, 0, 1, 4);
    layout->setColumnStretch(3, 1);
    // Puts the range tab right after the Custom radio button in the tab order.
    setTabOrder(mpCustomRange, mpRangeTab);

    connect(mpDefaultRange, &QRadioButton::clicked, this, &CLocalSiteConfigDlg::OnScanRangeChanged);
    connect(mpCustomRange, &QRadioButton::clicked, this, &CLocalSiteConfigDlg::OnScanRangeChanged);
    connect(advanced, &QPushButton::clicked, this, &CLocalSiteConfigDlg::OnAdvanced);
    connect(features, &QPushButton::clicked, this, &CLocalSiteConfigDlg::OnFeatures);
    connect(buttons, &QDialogButtonBox::accepted, this, &CLocalSiteConfigDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
            [this] { mApp.mShowHelp(CZEMConfig::kHelpLocalConfiguration); });

    mShowRecord();
}

void CLocalSiteConfigDlg::mShowRecord() {
    mpFullScan->setText(QString::number(mConfig.FullScanInterval));
    mpQuickScan->setText(QString::number(mConfig.QuickScanInterval));
    mpSNMPPort->setText(QString::number(mConfig.GetSNMPPort()));
    mpPingDevices->setChecked(mConfig.GetPingDevice());
    // SiteType true means the default range, and the range tab is editable only for a custom one.
    mpDefaultRange->setChecked(mConfig.SiteType);
    mpCustomRange->setChecked(!mConfig.SiteType);
    mpRangeTab->setEnabled(!mConfig.SiteType);
    mpLocalDevices->setChecked(mConfig.ScanLocalDevices);
}

bool CLocalSiteConfigDlg::EditConfiguration(CZEMConfig& app, int32_t siteId, QWidget* parent) {
    // A file that is there but could not be read, or holds no site, is never shown as defaults, which OK
    // would write over it.
    const std::string path = app.GetConfigFolder() + ZEMSiteConfig::kFileName;
    // The two ways to a good file: without a file the service makes one and the dialog starts from the
    // defaults; without local configuration only, the server's replaces it.
    constexpr const char* kStartOver =
        " To start over, move the file aside: the service makes a new one from the local networks at its next "
        "scan, and until then View Configuration opens with the default settings and OK writes a complete file. Or "
        "clear Configure > Use Local Configuration Only: the next scan that reaches the server saves the site's "
        "configuration from there over the file.";
    pugi::xml_document document;
    std::string error;
    // The read and site checks run only when the file exists. Each failure shows its message
    // ending in kStartOver, and the dialog is not opened.
    if (access(path.c_str(), F_OK) == 0) {
        if (!XmlUtils::LoadDocumentFromFile(document, path, error)) {
            app.mShowMessage(parent, "The configuration could not be read (" + error +
                                         "). It was not opened." + kStartOver);
            return true;
        }
        if (!ZEMSiteConfig::HoldsSite(document)) {
            app.mShowMessage(parent, "The configuration file '" + path +
                                         "' holds no <Site> element, which carries the site's settings. It "
                                         "was not opened." +
                                         kStartOver);
            return true;
        }
    }
    ZEMSiteConfig config;
    // Showing the file must not change the machine's site id; the store keeps its own.
    config.SetRecordsSiteId(false);
    // A failed load still opens the dialog unless the file is busy.
    if (!config.Load(app.GetConfigFolder()) && config.FileBusy()) {
        app.mShowMessage(parent, "The configuration file " + path +
                                     " is in use by another program. It was not opened; try again later.");
        return true;
    }
    // The loaded features are kept before the caller's site id replaces the file's in the record.
    const int32_t featuresAtOpen = config.OptionalConfigFeatures;
    config.SiteId = siteId;
    CLocalSiteConfigDlg dialog(app, config, featuresAtOpen, parent);
    dialog.exec();
    // Every path returns true, whether or not the dialog opened or was accepted.
    return true;
}

bool CLocalSiteConfigDlg::mblnApplyChanges() {
    // Applies the fields into the dialog's own record, with no copy and no save.
    return mblnApplyChanges(mConfig);
}

bool CLocalSiteConfigDlg::mblnApplyChanges(ZEMSiteConfig& record) {
    // A port out of range is refused rather than quietly becoming 161.
    const FieldBounds fields[] = {
        {mpFullScan, 60, 1440, "The discovery scan interval has to be between 60 and 1440 minutes."},
        {mpQuickScan, 30, 720, "The quick scan interval has to be between 30 and 720 minutes."},
        {mpSNMPPort, 1, 65535, "The SNMP port has to be greater than 0",
         "The SNMP port has to be 65535 or less"},
    };
    // If CheckedNumbers refuses a field, the function returns before any assignment, so the record
    // is untouched. Otherwise the values come in the order of fields. The port has separate texts
    // for too low and too high.
    const std::optional<std::vector<int32_t>> checked = CheckedNumbers(mApp, this, fields);
    if (!checked) {
        return false;
    }
    const std::vector<int32_t>& values = *checked;
    record.FullScanInterval = values[0];
    record.QuickScanInterval = values[1];
    record.SetSNMPPort(values[2]);
    record.SetPingDevice(mpPingDevices->isChecked());
    record.SiteType = mpDefaultRange->isChecked();
    // Choosing the default range drops any custom ranges from the record.
    if (record.SiteType) {
        record.ScanRanges.clear();
    }
    record.ScanLocalDevices = mpLocalDevices->isChecked();
    return true;
}

void CLocalSiteConfigDlg::accept() {
    // The fields go into a copy, kept only once it is saved: a failed save leaves the record as the dialog
    // still shows it.
    ZEMSiteConfig edited = mConfig;
    if (!mblnApplyChanges(edited)) {
        return;
    }
    // The registry's SNMPv3 values are not this dialog's to write.
    if (!edited.SaveToXML(mApp.GetConfigFolder(), false)) {
        const std::string reason =
            edited.FileBusy() ? "the file is in use by another program" : edited.LastError();
        mApp.mShowMessage(this,
                          "The configuration could not be saved (" + reason + "). Try again, or Cancel.");
        return;
    }
    mConfig = edited;
    QDialog::accept();
}

void CLocalSiteConfigDlg::OnAdvanced() {
    // Advanced settings go into mConfig in place, with SNMPv1 hidden, and are saved only by a
    // later OK.
    CDiscoveryAdvancedDlg::EditSettings(mApp, mConfig, false, this);
}

void CLocalSiteConfigDlg::OnFeatures() {
    // The features dialog also edits mConfig in place and is given the feature set as loaded.
    CScanFeaturesDlg::EditFeatures(mConfig, mintFeaturesAtOpen, this);
}

void CLocalSiteConfigDlg::OnScanRangeChanged() {
    // Follows the radio buttons: the range tab is editable only for a custom range.
    mpRangeTab->setEnabled(!mpDefaultRange->isChecked());
}
