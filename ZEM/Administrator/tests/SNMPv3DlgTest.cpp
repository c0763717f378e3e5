// The SNMPv3 dialog on the test's own settings store: lists, enabling rules, what OK writes and which test
// addresses it takes.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ZEM/Administrator/SNMPv3Dlg.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "ZEM/Engine/config/ZEMSNMPv3Config.h"
#include "platform/tests/TestSupport.h"

namespace {

class SNMPv3DialogTest : public AdminGuiTest {
  protected:
    SNMPv3DialogTest() {
        mStore->WriteNumber("LoggingLevel", 0);  // the store exists
        mApp = MakeApp();
    }
    // Reads the settings file into a fresh config, so checks see what was written, not what the
    // dialog holds.
    ZEMSNMPv3Config StoredSet() {
        ZEMSNMPv3Config stored(mFolder / "settings");
        stored.LoadFromRegistry();
        return stored;
    }
    // The name, context and pass phrases are fixed; only the four numbers vary between calls.
    void StoreSet(int32_t option, int32_t level, int32_t auth, int32_t privacy) {
        ZEMSNMPv3Config settings(mFolder / "settings");
        settings.ScanOption = option;
        settings.UserName = "zem-user";
        settings.ContextName = "ctx";
        settings.SecurityLevel = level;
        settings.AuthProtocol = auth;
        settings.PrivacyProtocol = privacy;
        settings.AuthKey = "auth pass";
        settings.PrivacyKey = "priv pass";
        ASSERT_TRUE(settings.SaveToRegistry());
    }
    // A missing widget adds a failure that names it, but null is still returned.
    template <typename Widget = QLineEdit>
    static Widget* Find(QWidget* dialog, const char* name) {
        auto* widget = dialog->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Chooses by item data, so a change in the order of a list's entries does not break the tests.
    static void Choose(QWidget* dialog, const char* list, int number) {
        auto* box = Find<QComboBox>(dialog, list);
        box->setCurrentIndex(box->findData(number));
    }
};

}  // namespace

TEST_F(SNMPv3DialogTest, ListsShowTheStoredNumbersOrTheirFirstItem) {
    // Each stored number selects its matching item, and the auth key field is filled from the
    // store.
    StoreSet(SNMPV3_SCAN_ONLY, SNMPV3_AUTH_PRIV, SNMPV3_AUTH_SHA, SNMPV3_PRIV_AES192);
    SNMPv3Dlg dialog(*mApp);
    EXPECT_EQ(Find<QComboBox>(&dialog, "scanOption")->currentText(), "Only use SNMPv3");
    EXPECT_EQ(Find<QComboBox>(&dialog, "securityLevel")->currentText(), "Authentication and Privacy");
    EXPECT_EQ(Find<QComboBox>(&dialog, "authProtocol")->currentText(), "SHA");
    EXPECT_EQ(Find<QComboBox>(&dialog, "privacyProtocol")->currentText(), "AES192");
    EXPECT_EQ(Find(&dialog, "authKey")->text(), "auth pass");

    // With NONE stored for both protocols, the lists show their first items, MD5 and DES.
    StoreSet(SNMPV3_SCAN_ATTEMPT, SNMPV3_NOAUTH_NOPRIV, SNMPV3_AUTH_NONE, SNMPV3_PRIV_NONE);
    SNMPv3Dlg defaults(*mApp);
    EXPECT_EQ(Find<QComboBox>(&defaults, "authProtocol")->currentText(), "MD5");
    EXPECT_EQ(Find<QComboBox>(&defaults, "privacyProtocol")->currentText(), "DES");
}

TEST_F(SNMPv3DialogTest, EnablingRules) {
    struct Case {
        bool localOnly;
        bool override;
        int option;
        int level;
        // override box, scan option, user name, auth list, privacy list, Test
        std::vector<bool> enabled;
    };
    // Read the rows like this: local-only disables the override box but forces it checked and
    // enables the rest. Without an override, only the box and Test are enabled. Scan option 0
    // disables everything below it, Test included. Level 1 enables the user name, 2 adds the auth
    // list, and 3 adds the privacy list.
    const Case cases[] = {
        {false, false, 2, 3, {true, false, false, false, false, true}},
        {false, true, 0, 3, {true, true, false, false, false, false}},
        {false, true, 1, 1, {true, true, true, false, false, true}},
        {false, true, 2, 2, {true, true, true, true, false, true}},
        {false, true, 2, 3, {true, true, true, true, true, true}},
        {true, false, 2, 3, {false, true, true, true, true, true}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(testing::Message() << item.localOnly << item.override << item.option << item.level);
        mStore->WriteNumber("UseLocalConfig", item.localOnly ? 1 : 0);
        mStore->WriteNumber("UseLocalSNMPv3", item.override ? 1 : 0);
        SNMPv3Dlg dialog(*mApp);
        // UseLocalConfig checks the box even when UseLocalSNMPv3 is 0.
        EXPECT_EQ(Find<QCheckBox>(&dialog, "override")->isChecked(), item.localOnly || item.override);
        Choose(&dialog, "scanOption", item.option);
        Choose(&dialog, "securityLevel", item.level);
        const std::vector<bool> enabled{Find<QCheckBox>(&dialog, "override")->isEnabled(),
                                        Find<QComboBox>(&dialog, "scanOption")->isEnabled(),
                                        Find(&dialog, "userName")->isEnabled(),
                                        Find<QComboBox>(&dialog, "authProtocol")->isEnabled(),
                                        Find<QComboBox>(&dialog, "privacyProtocol")->isEnabled(),
                                        Find<QPushButton>(&dialog, "test")->isEnabled()};
        EXPECT_EQ(enabled, item.enabled);
        // The auth key, privacy key and test address fields follow the auth list, the privacy list
        // and the Test button.
        EXPECT_EQ(Find(&dialog, "authKey")->isEnabled(), item.enabled[3]);
        EXPECT_EQ(Find(&dialog, "privacyKey")->isEnabled(), item.enabled[4]);
        EXPECT_EQ(Find(&dialog, "testAddress")->isEnabled(), item.enabled[5]);
    }
}

TEST_F(SNMPv3DialogTest, OkKeepsTheStoredPassPhrasesAndWritesTheOverrideSwitch) {
    StoreSet(SNMPV3_SCAN_ONLY, SNMPV3_AUTH_PRIV, SNMPV3_AUTH_SHA, SNMPV3_PRIV_AES256);
    mStore->WriteNumber("UseLocalSNMPv3", 1);
    SNMPv3Dlg dialog(*mApp);
    // Unchecking the override and pressing OK leaves the stored pass phrases and protocol as they
    // were, and writes the switch as 0.
    Find<QCheckBox>(&dialog, "override")->setChecked(false);
    Find<QPushButton>(&dialog, "ok")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const ZEMSNMPv3Config stored = StoredSet();
    EXPECT_EQ(stored.AuthKey, "auth pass");
    EXPECT_EQ(stored.PrivacyKey, "priv pass");
    EXPECT_EQ(stored.PrivacyProtocol, SNMPV3_PRIV_AES256);
    EXPECT_EQ(StoredNumber("UseLocalSNMPv3"), 0u);

    // With local-only set, the box is forced on, so OK writes the switch as 1 without any change
    // in the dialog.
    mStore->WriteNumber("UseLocalConfig", 1);
    SNMPv3Dlg localOnly(*mApp);
    EXPECT_TRUE(Find<QCheckBox>(&localOnly, "override")->isChecked());
    Find<QPushButton>(&localOnly, "ok")->click();
    EXPECT_EQ(StoredNumber("UseLocalSNMPv3"), 1u);
}

TEST_F(SNMPv3DialogTest, UserNameIsNeededOnlyWhenSNMPv3IsUsed) {
    mStore->WriteNumber("UseLocalSNMPv3", 1);
    SNMPv3Dlg dialog(*mApp);
    Choose(&dialog, "scanOption", SNMPV3_SCAN_ATTEMPT);
    // The scan option is attempt and the user name is empty, so OK must refuse with the message
    // and leave the dialog unaccepted.
    Find(&dialog, "userName")->clear();
    Find<QPushButton>(&dialog, "ok")->click();
    EXPECT_EQ(mPrompts->messages,
              std::vector<std::string>{"You must enter a user name to use for SNMPv3 communication."});
    EXPECT_TRUE(dialog.result() != QDialog::Accepted);

    // With scan option never, the same empty name is accepted and the option is stored.
    Choose(&dialog, "scanOption", SNMPV3_SCAN_NEVER);
    Find<QPushButton>(&dialog, "ok")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(StoredSet().ScanOption, SNMPV3_SCAN_NEVER);
}

TEST_F(SNMPv3DialogTest, TestTakesADottedIPv4AddressOnly) {
    // The no-auth level keeps Test enabled, so every address reaches the check.
    StoreSet(SNMPV3_SCAN_ONLY, SNMPV3_NOAUTH_NOPRIV, SNMPV3_AUTH_MD5, SNMPV3_PRIV_DES);
    mStore->WriteNumber("UseLocalSNMPv3", 1);
    SNMPv3Dlg dialog(*mApp);
    // Empty, a host name, transport prefixes, three parts, an octet of 300 and IPv6 all get the
    // same invalid-address message.
    for (const char* address :
         {"", "localhost", "udp:192.0.2.10", "tcp:192.0.2.10:161", "192.0.2", "192.0.2.300", "[::1]"}) {
        SCOPED_TRACE(address);
        mPrompts->messages.clear();
        Find(&dialog, "testAddress")->setText(address);
        Find<QPushButton>(&dialog, "test")->click();
        EXPECT_EQ(mPrompts->messages,
                  std::vector<std::string>{"Failed to contact the device, invalid IP address."});
    }
}

TEST_F(SNMPv3DialogTest, CancelLeavesTheSettingsByteIdentical) {
    StoreSet(SNMPV3_SCAN_ATTEMPT, SNMPV3_AUTH_NOPRIV, SNMPV3_AUTH_MD5, SNMPV3_PRIV_DES);
    mStore->WriteNumber("UseLocalSNMPv3", 1);
    const std::string before = ReadAll(mFolder / "settings");
    SNMPv3Dlg dialog(*mApp);
    // The dialog is shown so that isVisible turning false after Escape proves it closed.
    dialog.show();
    // The override box, the scan option and the auth key are all changed before Escape, and none
    // of them may reach the file.
    Find<QCheckBox>(&dialog, "override")->setChecked(false);
    Choose(&dialog, "scanOption", SNMPV3_SCAN_ONLY);
    Find(&dialog, "authKey")->setText("changed");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(ReadAll(mFolder / "settings"), before);
}
