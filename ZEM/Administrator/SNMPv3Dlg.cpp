/*
 * Edits this machine's SNMPv3 scan option, user, contexts, security level, protocols and pass
 * phrases, with an override switch and a one-device test. The constructor loads the stored SNMPv3
 * set and the local configuration from the application's registry path, then fills the fields.
 * mApplyEnablingRules recomputes which controls are enabled each time the scan option, the
 * security level or the override changes. Both OK and Test first pass through mblnReadSettings,
 * which checks the user name and copies every field into a fresh settings object. OK saves that
 * object and the override flag; Test probes one IPv4 address with it, using the site's time-outs.
 */
#include "ZEM/Administrator/SNMPv3Dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "ScanEngine/CKRLuaScanEngine.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Administrator/ZEMAdminWait.h"
#include "ZEM/Engine/config/ZEMLocalConfig.h"
#include "ZEM/Engine/config/ZEMSNMPv3Config.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"

namespace {

using Items = std::initializer_list<std::pair<const char*, int32_t>>;

// Each item carries its number as user data, so a selection is found and read by number rather
// than by position.
QComboBox* List(const char* name, Items items) {
    auto* list = Named(new QComboBox, name);
    for (const auto& [text, number] : items) {
        list->addItem(text, static_cast<int>(number));
    }
    return list;
}

// The item carrying the number, else the first.
void Select(QComboBox* list, int32_t number) {
    // findData returns -1 when no item carries the number, and max turns that into 0. For example,
    // an unknown stored security level shows "No Security".
    list->setCurrentIndex(std::max(0, list->findData(static_cast<int>(number))));
}

int32_t Selected(const QComboBox* list) {
    return list->currentData().toInt();
}

// Maps a probe result code to the message shown. Any other code is reported with its number.
std::string ResultText(int32_t result) {
    switch (result) {
        case SCANENGINE_SCANNED:
            return "Successfully contacted the device using these settings.";
        case SCANENGINE_NO_PING_REPLY:
            return "Failed to contact the device, invalid IP address.";
        case SCANENGINE_SNMPV3_AUTHORIZATION:
            return "Failed to contact the device, "
                   "please verify the security options you entered match the device configuration.";
        case SCANENGINE_NO_SNMP:
            return "Failed to contact the device, timed out or not discoverable. "
                   "Please make sure IP address is correct and verify the security options you entered "
                   "match the device configuration.";
        default:
            return "Failed to contact the device for an unknown reason. Error: " + std::to_string(result);
    }
}

}  // namespace

SNMPv3Dlg::SNMPv3Dlg(CZEMConfig& app, QWidget* parent) : QDialog(parent), mApp(app) {
    setWindowIcon(ZEMAdminIcon());
    setWindowTitle("SNMPv3 Configuration");

    mpOverride = Named(new QCheckBox("Override server settings"), "override");
    mpScanOption = List("scanOption", Items{{"Do not use SNMPv3", SNMPV3_SCAN_NEVER},
                                            {"Attempt SNMPv3", SNMPV3_SCAN_ATTEMPT},
                                            {"Only use SNMPv3", SNMPV3_SCAN_ONLY}});
    mpUserName = Named(new QLineEdit, "userName");
    mpContexts = Named(new QLineEdit, "contexts");
    mpSecurityLevel = List("securityLevel", Items{{"No Security", SNMPV3_NOAUTH_NOPRIV},
                                                  {"Authentication Only", SNMPV3_AUTH_NOPRIV},
                                                  {"Authentication and Privacy", SNMPV3_AUTH_PRIV}});
    mpAuthProtocol = List("authProtocol", Items{{"MD5", SNMPV3_AUTH_MD5}, {"SHA", SNMPV3_AUTH_SHA}});
    mpAuthKey = Named(new QLineEdit, "authKey");
    mpPrivacyProtocol = List("privacyProtocol", Items{{"DES", SNMPV3_PRIV_DES},
                                                      {"AES128", SNMPV3_PRIV_AES128},
                                                      {"AES192", SNMPV3_PRIV_AES192},
                                                      {"AES256", SNMPV3_PRIV_AES256}});
    mpPrivacyKey = Named(new QLineEdit, "privacyKey");
    for (QLineEdit* key : {mpAuthKey, mpPrivacyKey}) {
        key->setEchoMode(QLineEdit::Password);
    }
    mpTestAddress = Named(new QLineEdit, "testAddress");
    mpTest = Named(new QPushButton("Test"), "test");
    // Keeps Test from becoming the default button when it has focus, so Enter still goes to OK.
    mpTest->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Named(buttons->button(QDialogButtonBox::Ok), "ok")->setText("OK");
    Named(buttons->button(QDialogButtonBox::Cancel), "cancel")->setText("Cancel");

    auto* configuration = Named(new QGroupBox("Configuration"), "configuration");
    auto* form = new QFormLayout(configuration);
    form->addRow("Scan option:", mpScanOption);
    form->addRow("User name:", mpUserName);
    form->addRow("Context(s):", mpContexts);
    form->addRow("Security level:", mpSecurityLevel);
    form->addRow("Auth type:", mpAuthProtocol);
    form->addRow("Password:", mpAuthKey);
    form->addRow("Privacy type:", mpPrivacyProtocol);
    // The two "Password:" rows hold the authentication key and the privacy key, in that order.
    form->addRow("Password:", mpPrivacyKey);
    auto* test = new QGroupBox("Test");
    auto* testRow = new QHBoxLayout(test);
    testRow->addWidget(new QLabel("IP address:"));
    testRow->addWidget(mpTestAddress, 1);
    testRow->addWidget(mpTest);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mpOverride);
    layout->addWidget(configuration);
    layout->addWidget(test);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    // The stored set, pass phrases included, is in the fields before OK can write anything back.
    ZEMSNMPv3Config stored(mApp.RegistryPath());
    stored.LoadFromRegistry();
    ZEMLocalConfig local(mApp.RegistryPath());
    local.Load();
    // When the machine runs on its local configuration alone, the override is shown checked and,
    // through the rules below, disabled.
    mblnLocalConfigOnly = local.UseLocalConfig;
    mpOverride->setChecked(local.UseLocalConfig || local.UseLocalSNMPv3);
    Select(mpScanOption, stored.ScanOption);
    Select(mpSecurityLevel, stored.SecurityLevel);
    Select(mpAuthProtocol, stored.AuthProtocol);
    Select(mpPrivacyProtocol, stored.PrivacyProtocol);
    mpUserName->setText(QString::fromStdString(stored.UserName));
    mpContexts->setText(QString::fromStdString(stored.ContextName));
    mpAuthKey->setText(QString::fromStdString(stored.AuthKey));
    mpPrivacyKey->setText(QString::fromStdString(stored.PrivacyKey));
    // The rules run once here because the signals are connected only afterwards, so filling the
    // fields above triggers no handler.
    mApplyEnablingRules();

    connect(mpScanOption, &QComboBox::currentIndexChanged, this, &SNMPv3Dlg::mApplyEnablingRules);
    connect(mpSecurityLevel, &QComboBox::currentIndexChanged, this, &SNMPv3Dlg::mApplyEnablingRules);
    // clicked fires only on a user's click, not on the setChecked call above.
    connect(mpOverride, &QCheckBox::clicked, this, &SNMPv3Dlg::mApplyEnablingRules);
    connect(mpTest, &QPushButton::clicked, this, &SNMPv3Dlg::OnTest);
    // Goes to the overridden accept, which keeps the dialog open when a check or a save fails.
    connect(buttons, &QDialogButtonBox::accepted, this, &SNMPv3Dlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The rules build on each other: the user fields need the override and a scan option other than
// never, the auth fields also need a level above No Security, and the privacy fields need
// Authentication and Privacy. For example, override on, Attempt and Authentication Only enables
// user and auth but not privacy.
void SNMPv3Dlg::mApplyEnablingRules() {
    const bool override = mpOverride->isChecked();
    const bool usesV3 = Selected(mpScanOption) != SNMPV3_SCAN_NEVER;
    const int32_t level = Selected(mpSecurityLevel);
    const bool user = override && usesV3;
    const bool auth = user && level != SNMPV3_NOAUTH_NOPRIV;
    const bool privacy = user && level == SNMPV3_AUTH_PRIV;
    // With the local configuration only, the machine's own set is the only one there is.
    mpOverride->setEnabled(!mblnLocalConfigOnly);
    mpScanOption->setEnabled(override);
    for (QWidget* widget : {static_cast<QWidget*>(mpUserName), static_cast<QWidget*>(mpContexts),
                            static_cast<QWidget*>(mpSecurityLevel)}) {
        widget->setEnabled(user);
    }
    mpAuthProtocol->setEnabled(auth);
    mpAuthKey->setEnabled(auth);
    mpPrivacyProtocol->setEnabled(privacy);
    mpPrivacyKey->setEnabled(privacy);
    // Test depends only on the scan option, not on the override, so the stored set can be tried
    // while it is not being edited.
    mpTestAddress->setEnabled(usesV3);
    mpTest->setEnabled(usesV3);
}

bool SNMPv3Dlg::mblnReadSettings(ZEMSNMPv3Config& settings) {
    // A user name is required only when the override is on and SNMPv3 is used. In any other state
    // an empty name is accepted.
    if (mpUserName->text().isEmpty() && Selected(mpScanOption) != SNMPV3_SCAN_NEVER &&
        mpOverride->isChecked()) {
        mApp.mShowMessage(this, "You must enter a user name to use for SNMPv3 communication.");
        return false;
    }
    // Disabled fields are copied too, so keys entered for a higher security level are kept when a
    // lower level is chosen.
    settings.UserName = mpUserName->text().toStdString();
    settings.ScanOption = Selected(mpScanOption);
    settings.ContextName = mpContexts->text().toStdString();
    settings.SecurityLevel = Selected(mpSecurityLevel);
    settings.AuthProtocol = Selected(mpAuthProtocol);
    settings.PrivacyProtocol = Selected(mpPrivacyProtocol);
    settings.AuthKey = mpAuthKey->text().toStdString();
    settings.PrivacyKey = mpPrivacyKey->text().toStdString();
    return true;
}

void SNMPv3Dlg::accept() {
    ZEMSNMPv3Config settings(mApp.RegistryPath());
    if (!mblnReadSettings(settings)) {
        return;
    }
    // The SNMPv3 set is written before the override flag. If the flag write fails, the set stays
    // saved and the dialog stays open.
    if (!settings.SaveToRegistry()) {
        mApp.mShowMessage(this,
                          "You must have administrative privileges to be able to save settings changes.");
        return;
    }
    if (!mApp.mblnWriteRegistryDWORD("UseLocalSNMPv3", mpOverride->isChecked() ? 1 : 0)) {
        mApp.mShowMessage(this, "The setting could not be saved in " + mApp.RegistryPath() + ".");
        return;
    }
    // The dialog closes only when both writes succeeded.
    QDialog::accept();
}

void SNMPv3Dlg::OnTest() {
    // Runs the same check as OK, so a missing user name also blocks a test.
    ZEMSNMPv3Config settings(mApp.RegistryPath());
    if (!mblnReadSettings(settings)) {
        return;
    }
    // A dotted IPv4 address only: the engine would take a host name or another transport too.
    const std::string address = mpTestAddress->text().trimmed().toStdString();
    uint32_t parsed = 0;
    // Text that does not parse and the address 0 both get the invalid-address message, and no
    // probe is made.
    if (!ZEMSiteConfigIPRange::mblnParseAddress(address, parsed) || parsed == 0) {
        mApp.mShowMessage(this, ResultText(SCANENGINE_NO_PING_REPLY));
        return;
    }
    // The site's time-outs, read without touching the settings store.
    ZEMSiteConfig site(mApp.RegistryPath());
    site.SetRecordsSiteId(false);
    site.Load(mApp.GetConfigFolder());
    CKRLuaScanConfig config;
    // The probe uses SNMPv3 only and only the identify step, with the dialog's security set and
    // the site's time-outs.
    config.SNMPVersions = SNMPVERSION_V3;
    config.ScanSteps = SCANSTEP_IDENTIFY;
    config.Security = settings;
    site.GetTimeouts(config.Timeouts);

    // Stays SCANENGINE_UNEXPECTED unless the probe below assigns a result.
    int32_t result = SCANENGINE_UNEXPECTED;
    // The lambda writes result by reference, and the message below reports it.
    RunWhileBusy(mApp, this, [&] {
        CKRLuaScanEngine::InitializeLibrary();  // once per process; later calls do nothing
        CKRLuaScanEngine engine("", "", nullptr, nullptr, nullptr, kTestPort);
        CKRLuaScanDiscoveryInfo discovery;
        result = engine.mintProbeDevice(address, config, discovery);
    });
    mApp.mShowMessage(this, ResultText(result));
}
