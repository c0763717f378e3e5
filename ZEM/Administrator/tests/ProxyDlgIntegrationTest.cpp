// The proxy dialog's Test through tinyproxy on loopback, open and with Basic authentication, to the test
// page of the scripted test server.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "ZEM/Administrator/CProxyDlg.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "common/SWAutoProxy.h"
#include "platform/tests/TestSupport.h"
#include "tests/integration/HttpTestPeers.h"

namespace {

class ProxyDialogIntegration : public AdminGuiTest {
  protected:
    void SetUp() override {
        // Resetting SWAutoProxyMemory here and in TearDown keeps its state from carrying from one
        // test to the next.
        SWAutoProxyMemory::Reset();
        // The page server answers "/" with the body "connected", and its URL is stored as
        // ConnectionTestURL before the app is made, so the app sees it.
        ASSERT_TRUE(mPage.Start("{\"/\": {\"body\": \"connected\"}}"));
        mStore->WriteString("ConnectionTestURL", mPage.BaseURL() + "/");
        ASSERT_TRUE(mOpen.Start());
        // One proxy is open and the other demands this login and password.
        ASSERT_TRUE(mGuarded.Start("zemuser", "pa55word"));
        mApp = MakeApp();
    }
    void TearDown() override { SWAutoProxyMemory::Reset(); }

    // Runs Test with the proxy and login given; the message it shows.
    std::string Test(const std::string& proxy, const std::string& login, const std::string& password,
                     const CZEMProxySettings& stored = CZEMProxySettings()) {
        CProxyDlg dialog(*mApp, stored, "operator");
        dialog.show();
        auto* list = dialog.findChild<QComboBox*>("proxyType");
        // Proxy type 2 is picked by its item data, not by its position in the list.
        list->setCurrentIndex(list->findData(2));
        const size_t colon = proxy.rfind(':');
        dialog.findChild<QLineEdit*>("address")->setText(QString::fromStdString(proxy.substr(0, colon)));
        dialog.findChild<QLineEdit*>("port")->setText(QString::fromStdString(proxy.substr(colon + 1)));
        // An empty login turns authentication off.
        dialog.findChild<QCheckBox*>("authenticate")->setChecked(!login.empty());
        dialog.findChild<QLineEdit*>("login")->setText(QString::fromStdString(login));
        dialog.findChild<QLineEdit*>("password")->setText(QString::fromStdString(password));
        mPrompts->messages.clear();
        dialog.findChild<QPushButton*>("test")->click();
        // The dialog must be enabled again once Test has finished.
        EXPECT_TRUE(dialog.isEnabled());
        // Anything other than exactly one message is turned into a marker string, so the
        // comparison fails.
        return mPrompts->messages.size() == 1 ? mPrompts->messages[0] : "(no single message)";
    }

    TestSoapServer mPage;
    TestTinyproxy mOpen;
    TestTinyproxy mGuarded;
    // These unset the proxy environment variables for the fixture's lifetime, so only the dialog's
    // own proxy settings decide the route.
    ScopedEnvironment mHttp{"http_proxy", nullptr};
    ScopedEnvironment mHttps{"https_proxy", nullptr};
    ScopedEnvironment mNoProxy{"no_proxy", nullptr};
    ScopedEnvironment mNoProxyUpper{"NO_PROXY", nullptr};
};

const char kPassed[] = "The test was successful, proxy settings are correct.";

}  // namespace

TEST_F(ProxyDialogIntegration, TestPassesAndFailsThroughTinyproxy) {
    // Test must not write the settings file; it is compared byte for byte at the end.
    const std::string settingsBefore = ReadAll(mFolder / "settings");

    EXPECT_EQ(Test(mOpen.Address(), "", ""), kPassed);
    EXPECT_EQ(Test(mGuarded.Address(), "zemuser", "pa55word"), kPassed);
    EXPECT_EQ(Test(mGuarded.Address(), "", ""), "Your proxy server requires authentication.");
    EXPECT_EQ(Test(mGuarded.Address(), "zemuser", "wrong"),
              "The login or password are incorrect for the proxy server.");
    EXPECT_EQ(
        Test("127.0.0.1:9", "", ""),
        "Could not connect to Dalmoor. The system is unavailable or your proxy settings may be incorrect.");

    // The placeholder stands for the stored password, which the test then uses.
    CZEMProxySettings stored;
    // The stored settings match the typed address and login, with authentication on.
    stored.mintProxyType = 2;
    stored.mstrAddress = mGuarded.Address();
    stored.mblnAuthenticate = true;
    stored.mstrLogin = "zemuser";
    stored.mstrPassword = "pa55word";
    EXPECT_EQ(Test(mGuarded.Address(), "zemuser", CProxyDlg::kPasswordPlaceholder, stored), kPassed);

    EXPECT_EQ(ReadAll(mFolder / "settings"), settingsBefore);
}
