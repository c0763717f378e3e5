// The proxy dialog on the test's own settings store and a fake service manager: the types, the checks,
// the stored password behind its placeholder and the services' logon account for "Logged in user".
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ZEM/Administrator/CProxyDlg.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "common/CZEMProxySettings.h"
#include "platform/tests/TestSupport.h"

namespace {

// The fixture's service manager is replaced by an AccountServices fake, which also reads and
// records the services' logon accounts.
class ProxyDialogTest : public AdminGuiTest {
  protected:
    // mAccounts already exists here, because in-class initialisers run before the constructor
    // body. The app is then rebuilt on top of that fake.
    ProxyDialogTest() {
        mServices = mAccounts;
        mApp = MakeApp();
    }

    // Writes the settings directly, without the dialog. A failed ASSERT here only leaves this
    // helper; the test keeps running.
    void Store(int32_t type, const std::string& address, bool authenticate, const std::string& login,
               const std::string& password) {
        CZEMProxySettings settings;
        settings.mintProxyType = type;
        settings.mstrAddress = address;
        settings.mblnAuthenticate = authenticate;
        settings.mstrLogin = login;
        settings.mstrPassword = password;
        ASSERT_TRUE(settings.Save(*mApp));
    }
    // Loads the settings again on every call, so each read sees whatever the dialog last saved.
    CZEMProxySettings Stored() {
        CZEMProxySettings settings;
        settings.Load(*mApp, mServices);
        return settings;
    }
    // "operator" is the user the dialog falls back on for Logged in user, as the workstation-user
    // test shows.
    std::unique_ptr<CProxyDlg> Open() {
        CZEMProxySettings settings;
        settings.Load(*mApp, mServices);
        auto dialog = std::make_unique<CProxyDlg>(*mApp, settings, "operator");
        dialog->show();
        return dialog;
    }
    // A missing widget is reported with its name, but the helper still returns null to the caller.
    template <typename Widget = QLineEdit>
    static Widget* Find(QWidget* dialog, const char* name) {
        auto* widget = dialog->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The item is picked by its stored number through findData, because the list order differs
    // from the numbers.
    static void Choose(CProxyDlg& dialog, int32_t type) {
        auto* list = Find<QComboBox>(&dialog, "proxyType");
        list->setCurrentIndex(list->findData(type));
    }
    // Pressing OK closes the dialog only if all the checks pass. On a refusal the dialog stays
    // visible.
    static void Ok(CProxyDlg& dialog) { Find<QPushButton>(&dialog, "ok")->click(); }

    std::shared_ptr<AccountServices> mAccounts = std::make_shared<AccountServices>();
};

}  // namespace

TEST_F(ProxyDialogTest, TypesInListOrderAndTheNumbersTheyStore) {
    auto dialog = Open();
    auto* list = Find<QComboBox>(dialog.get(), "proxyType");
    ASSERT_EQ(list->count(), 5);
    // The list order is No proxy, Custom, Auto detect, script, Logged in user, while the stored
    // numbers are 0, 2, 1, 4, 3.
    const std::vector<std::pair<QString, int>> expected{
        {"No proxy", 0}, {"Custom", 2}, {"Auto detect", 1}, {"Auto config script", 4}, {"Logged in user", 3}};
    for (int i = 0; i < list->count(); ++i) {
        EXPECT_EQ(list->itemText(i), expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(list->itemData(i).toInt(), expected[static_cast<size_t>(i)].second);
    }

    struct Case {
        int32_t type;
        const char* address;
        const char* port;
        const char* stored;
    };
    // Custom joins address and port with a colon, and an empty port stores only the host. A script
    // URL is stored whole, and the auto types store an empty address.
    const Case cases[] = {
        {2, "proxy.example", "8080", "proxy.example:8080"},
        {2, "proxy.example", "", "proxy.example"},
        {4, "http://wpad.example:8000/proxy.pac", "", "http://wpad.example:8000/proxy.pac"},
        {1, "", "", ""},
        {0, "", "", ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.stored);
        auto edit = Open();
        Choose(*edit, item.type);
        Find(edit.get(), "address")->setText(item.address);
        Find(edit.get(), "port")->setText(item.port);
        Ok(*edit);
        EXPECT_EQ(edit->result(), QDialog::Accepted);
        EXPECT_EQ(Stored().mintProxyType, item.type);
        EXPECT_EQ(Stored().mstrAddress, item.stored);
    }
    // The restart advice is the last message after a successful save.
    EXPECT_EQ(mPrompts->messages.back(),
              "You must restart the ZEM and Updater services before proxy changes take effect.");
}

// A colon is split off only when it comes after the fifth character. In "proxy.example:3128" it
// comes at index 13, so the value is split. In "prx:3128" it comes at index 3, so the whole text
// stays in the address, which OK then refuses.
TEST_F(ProxyDialogTest, StoredAddressIsSplitOnlyAfterFiveCharacters) {
    Store(2, "proxy.example:3128", false, "", "");
    auto dialog = Open();
    EXPECT_EQ(Find(dialog.get(), "address")->text(), "proxy.example");
    EXPECT_EQ(Find(dialog.get(), "port")->text(), "3128");

    Store(2, "prx:3128", false, "", "");
    auto shortHost = Open();
    EXPECT_EQ(Find(shortHost.get(), "address")->text(), "prx:3128");
    Ok(*shortHost);
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{"You cannot have a colon in the proxy name."});
    EXPECT_TRUE(shortHost->isVisible());
}

TEST_F(ProxyDialogTest, ChecksRefuseWithTheFirstFailure) {
    struct Case {
        const char* address;
        const char* port;
        bool authenticate;
        const char* login;
        const char* password;
        const char* message;
    };
    // Blank and whitespace-only values count as empty. The ports 0, 65536 and an overlong number
    // are all invalid. Each row shows exactly one message, the first check that fails.
    const Case cases[] = {
        {"  ", "", false, "", "", "The proxy address can not be blank."},
        {"proxy.example", "65536", false, "", "", "The port number is invalid."},
        {"proxy.example", "0", false, "", "", "The port number is invalid."},
        {"proxy.example", "99999999999", false, "", "", "The port number is invalid."},
        {"proxy.example", "8080", true, " ", "", "You must enter a user name."},
        {"proxy.example", "8080", true, "zem", " ", "You must enter a password."},
    };
    Store(0, "", false, "", "");
    const CZEMProxySettings before = Stored();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.message);
        mPrompts->messages.clear();
        auto dialog = Open();
        Choose(*dialog, 2);
        Find(dialog.get(), "address")->setText(item.address);
        Find(dialog.get(), "port")->setText(item.port);
        Find<QCheckBox>(dialog.get(), "authenticate")->setChecked(item.authenticate);
        Find(dialog.get(), "login")->setText(item.login);
        Find(dialog.get(), "password")->setText(item.password);
        Ok(*dialog);
        EXPECT_EQ(mPrompts->messages, std::vector<std::string>{item.message});
        EXPECT_TRUE(dialog->isVisible());
        // A refused OK leaves the stored type as it was.
        EXPECT_EQ(Stored().mintProxyType, before.mintProxyType);
    }
}

TEST_F(ProxyDialogTest, StoredPasswordStaysBehindThePlaceholder) {
    Store(2, "proxy.example:8080", true, "zem", "s3cret");
    auto dialog = Open();
    EXPECT_EQ(Find(dialog.get(), "login")->text(), "zem");
    // The stored password is never shown. OK while the placeholder is shown keeps the stored
    // password.
    EXPECT_EQ(Find(dialog.get(), "password")->text(), CProxyDlg::kPasswordPlaceholder);
    Ok(*dialog);
    EXPECT_EQ(Stored().mstrPassword, "s3cret");

    auto retyped = Open();
    // Editing the login clears the password field, so OK is refused until a new password is typed.
    QTest::keyClicks(Find(retyped.get(), "login"), "x");
    EXPECT_TRUE(Find(retyped.get(), "password")->text().isEmpty());
    Ok(*retyped);
    EXPECT_EQ(mPrompts->messages.back(), "You must enter a password.");
    QTest::keyClicks(Find(retyped.get(), "password"), "n3w");
    Ok(*retyped);
    EXPECT_EQ(Stored().mstrLogin, "zemx");
    EXPECT_EQ(Stored().mstrPassword, "n3w");
}

// "No proxy", or a proxy without authentication, saves the authentication off and keeps the stored login and
// password: going back to the proxy later does not ask for a password the site gave already.
TEST_F(ProxyDialogTest, TypesWithoutAProxyLoginKeepTheStoredOne) {
    // Runs for No proxy (0) and for Custom (2) with authentication turned off.
    for (const int32_t type : {0, 2}) {
        Store(2, "proxy.example:8080", true, "zem", "s3cret");
        auto dialog = Open();
        Choose(*dialog, type);
        Find<QCheckBox>(dialog.get(), "authenticate")->setChecked(false);
        Ok(*dialog);
        const CZEMProxySettings stored = Stored();
        EXPECT_EQ(stored.mintProxyType, type);
        EXPECT_FALSE(stored.mblnAuthenticate);
        EXPECT_EQ(stored.mstrLogin, "zem");
        EXPECT_EQ(stored.mstrPassword, "s3cret");

        // Going back to an authenticated Custom proxy shows the kept login and the placeholder,
        // and saving keeps the old password.
        auto back = Open();
        Choose(*back, 2);
        Find<QCheckBox>(back.get(), "authenticate")->setChecked(true);
        Find(back.get(), "address")->setText("proxy.example");
        Find(back.get(), "port")->setText("8080");
        EXPECT_EQ(Find(back.get(), "login")->text(), "zem");
        EXPECT_EQ(Find(back.get(), "password")->text(), CProxyDlg::kPasswordPlaceholder);
        Ok(*back);
        EXPECT_TRUE(Stored().mblnAuthenticate);
        EXPECT_EQ(Stored().mstrPassword, "s3cret");
    }
}

// "Logged in user": the typed account is stored for the services to read its proxy settings, after the
// warning; the services keep (or get back) their own account, so they can still read their settings.
TEST_F(ProxyDialogTest, LoggedInUserStoresTheAccountAndKeepsTheServicesOwnAccounts) {
    struct Case {
        const char* name;
        int32_t storedType;
        const char* storedLogin;
        const char* serviceAccount;  // both services'
        const char* login;
        bool answer;
        bool asked;
        bool saved;
        const char* message;  // the first one shown, if any
    };
    // Columns: the stored type and login, both services' accounts, the typed login, the answer to
    // the warning, whether the warning was shown, whether anything was saved, and the expected
    // start of the first message.
    const Case cases[] = {
        {"chosen now", 0, "", "", "daemon", true, true, true, nullptr},
        {"declined", 0, "", "", "daemon", false, true, false, nullptr},
        {"same account again", 3, "daemon", "", ".\\daemon", false, false, true, nullptr},
        {"another account", 3, "daemon", "", "nobody", true, true, true, nullptr},
        {"services left under a user", 3, "daemon", "daemon", "daemon", true, true, true, nullptr},
        {"no such account", 0, "", "", "nosuchuser0815", true, false, false,
         "The user \"nosuchuser0815\" is not an account of this machine."},
        {"not a name", 0, "", "", "bad name;rm", true, false, false,
         "The user \"bad name;rm\" is not an account"},
        {"another machine's", 0, "", "", "OFFICE\\daemon", true, false, false, "The user \"OFFICE\\daemon\""},
        {"no account named", 0, "", "", " ", true, false, false, "You must enter a user name."},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Authentication is stored on only for the rows whose stored type is 3.
        Store(item.storedType, "", item.storedType == 3, item.storedLogin, "");
        mAccounts->accounts = {{"ZEMENGINE", item.serviceAccount}, {"ZEMENGINEUpdater", item.serviceAccount}};
        mAccounts->sets = 0;
        mPrompts->messages.clear();
        mPrompts->questions.clear();
        mPrompts->answer = item.answer;
        auto dialog = Open();
        Choose(*dialog, 3);
        // No proxy login is sent for this type: the box is not ticked; the login names the account.
        EXPECT_FALSE(Find<QCheckBox>(dialog.get(), "authenticate")->isChecked());
        EXPECT_FALSE(Find<QCheckBox>(dialog.get(), "authenticate")->isEnabled());
        EXPECT_TRUE(Find(dialog.get(), "login")->isEnabled());
        EXPECT_FALSE(Find(dialog.get(), "password")->isEnabled());
        Find(dialog.get(), "login")->setText(item.login);
        Ok(*dialog);

        // The warning appears only when the account changes. ".\\daemon" counts as the stored
        // "daemon", so that row is not asked. The warning names the environment.d files.
        EXPECT_EQ(mPrompts->questions.size(), item.asked ? 1u : 0u);
        if (item.asked) {
            EXPECT_NE(mPrompts->questions[0].find("~/.config/environment.d/*.conf"), std::string::npos);
            EXPECT_EQ(mPrompts->questions[0].find("Internet Explorer"), std::string::npos);
        }
        const CZEMProxySettings stored = Stored();
        EXPECT_EQ(stored.mintProxyType, item.saved ? 3 : item.storedType);
        EXPECT_EQ(dialog->isVisible(), !item.saved);
        if (item.saved) {
            const std::string login = item.login;
            // Only the part after a backslash is stored. With no backslash, find gives npos, and
            // npos plus 1 wraps to 0, so the whole login is stored.
            EXPECT_EQ(stored.mstrLogin, login.substr(login.find('\\') + 1));
            EXPECT_EQ(stored.mstrPassword, "");
            EXPECT_FALSE(stored.mblnAuthenticate);
        }
        if (item.message != nullptr) {
            ASSERT_FALSE(mPrompts->messages.empty());
            EXPECT_EQ(mPrompts->messages[0].rfind(item.message, 0), 0u) << mPrompts->messages[0];
        }
        // Whatever happened, no service runs as a user after a saved choice, and none was made to.
        EXPECT_EQ(mAccounts->sets, item.saved && std::string(item.serviceAccount).size() ? 2 : 0);
        if (item.saved) {
            EXPECT_EQ(mAccounts->accounts["ZEMENGINE"], "");
            EXPECT_EQ(mAccounts->accounts["ZEMENGINEUpdater"], "");
        }
    }
}

// The login shown for type 3 comes first from the stored login, then from the engine service's
// account, then from the dialog's "operator".
TEST_F(ProxyDialogTest, LoggedInUserShowsTheStoredAccountTheServiceAccountOrTheWorkstationUser) {
    Store(3, "", true, "nobody", "");
    auto stored = Open();
    Choose(*stored, 3);
    EXPECT_EQ(Find(stored.get(), "login")->text(), "nobody");
    EXPECT_TRUE(Find(stored.get(), "password")->text().isEmpty());

    Store(0, "", false, "", "");
    mAccounts->accounts = {{"ZEMENGINE", "daemon"}};
    auto named = Open();
    Choose(*named, 3);
    EXPECT_EQ(Find(named.get(), "login")->text(), "daemon");

    mAccounts->accounts = {{"ZEMENGINE", ""}};
    auto system = Open();
    Choose(*system, 3);
    EXPECT_EQ(Find(system.get(), "login")->text(), "operator");
    EXPECT_TRUE(Find(system.get(), "password")->text().isEmpty());

    // When the service's account cannot be read, "operator" is still shown, but OK is refused with
    // a request to pick another type.
    mAccounts->unreadable = {"ZEMENGINE"};
    auto unreadable = Open();
    Choose(*unreadable, 3);
    EXPECT_EQ(Find(unreadable.get(), "login")->text(), "operator");
    Find(unreadable.get(), "login")->setText("daemon");
    Ok(*unreadable);
    EXPECT_EQ(mPrompts->messages.back(),
              "We were unable to get logon information from the ZEM service. "
              "Please select a different proxy type.");
}

TEST_F(ProxyDialogTest, DetectTakesTheAccountsProxyAfterAskingAndSavesNothing) {
    // Only https_proxy is set, so detection has exactly one source.
    ScopedEnvironment http("http_proxy", nullptr);
    ScopedEnvironment https("https_proxy", "http://detected.example:3128");
    ScopedEnvironment httpsUpper("HTTPS_PROXY", nullptr);
    Store(0, "", false, "", "");
    auto dialog = Open();

    // Declining the question leaves the selected type at 0.
    mPrompts->answer = false;
    Find<QPushButton>(dialog.get(), "detect")->click();
    EXPECT_EQ(dialog->SelectedType(), 0);

    mPrompts->answer = true;
    Find<QPushButton>(dialog.get(), "detect")->click();
    // One question per click on detect, so two so far.
    EXPECT_EQ(mPrompts->questions.size(), 2u);
    EXPECT_EQ(dialog->SelectedType(), 2);
    EXPECT_EQ(Find(dialog.get(), "address")->text(), "detected.example");
    EXPECT_EQ(Find(dialog.get(), "port")->text(), "3128");
    EXPECT_TRUE(dialog->isEnabled());
    // Detection fills the fields but saves nothing.
    EXPECT_EQ(Stored().mintProxyType, 0);

    // With no proxy variable left, detect reports that nothing was found and selects type 0.
    https.Set("https_proxy", nullptr);
    Find<QPushButton>(dialog.get(), "detect")->click();
    EXPECT_EQ(dialog->SelectedType(), 0);
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{"No proxy server was detected."});
}

TEST_F(ProxyDialogTest, StoredTypeWithoutAnItemIsShownAsSuchAndNeverSaved) {
    // The stored type 7 matches no item, so nothing is selected. OK shows two messages and leaves
    // 7 stored.
    Store(7, "proxy.example:8080", false, "", "");
    auto dialog = Open();
    EXPECT_EQ(dialog->SelectedType(), -1);
    Ok(*dialog);
    EXPECT_EQ(mPrompts->messages,
              (std::vector<std::string>{"Proxy option not handled!!!", "Choose a proxy type."}));
    EXPECT_EQ(Stored().mintProxyType, 7);
}

// Escape cancels the dialog, even after choosing Logged in user and typing an account. The
// settings file and the service accounts stay untouched.
TEST_F(ProxyDialogTest, CancelLeavesTheSettingsAndTheServicesAlone) {
    Store(2, "proxy.example:8080", true, "zem", "s3cret");
    mStore->WriteNumber("LoggingLevel", 0);
    const std::string before = ReadAll(mFolder / "settings");
    mAccounts->accounts = {{"ZEMENGINE", ""}, {"ZEMENGINEUpdater", ""}};
    auto dialog = Open();
    Choose(*dialog, 3);
    Find(dialog.get(), "login")->setText("daemon");
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ReadAll(mFolder / "settings"), before);
    EXPECT_EQ(mAccounts->sets, 0);
}
