// The SNMPv3 dialog's Test against the snmpd of a simulated site (tests/peers/simsite.py --snmpd), inside
// the site's network namespace: the right pass phrases, a wrong one, and an address where no agent answers.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

#include "ZEM/Administrator/SNMPv3Dlg.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "tests/peers/SimulatedSite.h"

namespace {

// A variable that is unset reads as empty, so one empty() check covers both unset and blank.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

const char kPassed[] = "Successfully contacted the device using these settings.";
const char kSecurity[] =
    "Failed to contact the device, "
    "please verify the security options you entered match the device configuration.";
const char kNoAnswer[] =
    "Failed to contact the device, timed out or not discoverable. "
    "Please make sure IP address is correct and verify the security options you entered "
    "match the device configuration.";

class SNMPv3DialogNetns : public AdminGuiTest {
  protected:
    void SetUp() override {
        // Outside the simulated site the test is skipped rather than failed.
        if (Env("ZEM_SIM_SNMPD").empty()) {
            GTEST_SKIP() << "runs inside the simulated site with snmpd (tests/peers/simsite.py --snmpd)";
        }
        // UseLocalSNMPv3 is stored before the app is made, so the dialog opens with the override
        // on and its fields enabled.
        mStore->WriteNumber("UseLocalSNMPv3", 1);
        mApp = MakeApp();
        // Short time-outs of the site's own file bound the probe of a silent address.
        ZEMSiteConfig site;
        site.SetRecordsSiteId(false);
        site.SNMPDiscoveryTimeout = 500;
        site.SNMPRequestTimeout = 1000;
        site.SNMPRetries = 1;
        // The file goes into the app's config folder, so the app has to exist first.
        ASSERT_TRUE(site.SaveToXML(mApp->GetConfigFolder(), false));
    }

    // Test with the user's settings as typed; the message it shows.
    std::string Probe(const SimulatedV3User& user, const std::string& authKey, const std::string& address) {
        SNMPv3Dlg dialog(*mApp);
        dialog.show();
        // Picks an item by its data value, so the order of the list does not matter.
        auto choose = [&](const char* name, int number) {
            auto* list = dialog.findChild<QComboBox*>(name);
            list->setCurrentIndex(list->findData(number));
        };
        choose("scanOption", SNMPV3_SCAN_ONLY);
        choose("securityLevel", user.Level);
        // The auth protocol is set only above no-auth and the privacy protocol only for auth-priv;
        // the other lists keep their current item.
        if (user.Level > SNMPV3_NOAUTH_NOPRIV) {
            choose("authProtocol", user.Auth);
        }
        if (user.Level == SNMPV3_AUTH_PRIV) {
            choose("privacyProtocol", user.Privacy);
        }
        dialog.findChild<QLineEdit*>("userName")->setText(QString::fromStdString(user.Name));
        dialog.findChild<QLineEdit*>("authKey")->setText(QString::fromStdString(authKey));
        dialog.findChild<QLineEdit*>("privacyKey")->setText(QString::fromStdString(user.PrivacyKey));
        dialog.findChild<QLineEdit*>("testAddress")->setText(QString::fromStdString(address));
        mPrompts->messages.clear();
        dialog.findChild<QPushButton*>("test")->click();
        // The dialog must be enabled again once Test has finished.
        EXPECT_TRUE(dialog.isEnabled());
        return mPrompts->messages.size() == 1 ? mPrompts->messages[0] : "(no single message)";
    }
};

// An unknown name records a failure and returns a default user, so the rest of the loop still
// runs.
SimulatedV3User User(const std::string& name) {
    for (const SimulatedV3User& user : SimulatedV3Users()) {
        if (user.Name == name) {
            return user;
        }
    }
    ADD_FAILURE() << name;
    return {};
}

}  // namespace

TEST_F(SNMPv3DialogNetns, TestAgainstSnmpd) {
    const std::string snmpd = Env("ZEM_SIM_SNMPD");
    // Each of these users is probed with its own correct pass phrase.
    for (const char* name : {"zem-noauth", "zem-md5", "zem-sha-aes256", "zem-md5-des", "zem-sha-aes192"}) {
        const SimulatedV3User user = User(name);
        EXPECT_EQ(Probe(user, user.AuthKey, snmpd), kPassed) << name;
    }
    const SimulatedV3User user = User("zem-sha-aes128");
    // A wrong auth pass phrase gives the security message, not the no-answer one.
    EXPECT_EQ(Probe(user, "not-the-pass-phrase", snmpd), kSecurity);
    EXPECT_EQ(Probe(user, user.AuthKey, snmpd), kPassed);  // the settings as typed, not a remembered key

    // ZEM_SIM_BLACKHOLE must name an address where no agent answers; the short time-outs set in
    // SetUp keep this probe brief.
    const std::string silent = Env("ZEM_SIM_BLACKHOLE");
    ASSERT_FALSE(silent.empty());
    EXPECT_EQ(Probe(user, user.AuthKey, silent), kNoAnswer);
}
