// "Logged in user" without the dialog: the account offered, the checks of a typed account, when the warning
// is due, and both services back on their own account.
#include <gtest/gtest.h>

#include "ZEM/Administrator/CProxyServiceAccounts.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"

namespace {

CZEMProxySettings Stored(int32_t type, const std::string& login) {
    CZEMProxySettings settings;
    settings.mintProxyType = type;
    settings.mstrLogin = login;
    return settings;
}

}  // namespace

TEST(CProxyServiceAccountsTest, OffersTheStoredAccountTheEnginesAccountOrTheWorkstationUser) {
    auto services = std::make_shared<AccountServices>();
    const CProxyServiceAccounts accounts(services);
    services->accounts = {{"ZEMENGINE", "daemon"}};

    // Stored type 3 with a login: that login is offered ahead of both the engine service's account
    // and the workstation user.
    EXPECT_EQ(accounts.OfferedAccount(Stored(3, "nobody"), "operator"), "nobody");
    // Stored type 2: the engine service's account "daemon" is offered, even though the stored
    // login is "proxyuser".
    EXPECT_EQ(accounts.OfferedAccount(Stored(2, "proxyuser"), "operator"), "daemon");
    services->accounts = {{"ZEMENGINE", ""}};
    // An empty stored login and an engine with an empty account name fall back to the workstation
    // user passed in.
    EXPECT_EQ(accounts.OfferedAccount(Stored(3, ""), "operator"), "operator");
    // An engine service whose account cannot be read also falls back to the workstation user,
    // rather than causing a failure.
    services->unreadable = {"ZEMENGINE"};
    EXPECT_EQ(accounts.OfferedAccount(Stored(0, ""), "operator"), "operator");
}

TEST(CProxyServiceAccountsTest, TypedAccountIsCheckedAndTheWarningIsDueOnAChangeOrAServiceUnderAUser) {
    // Each row gives the stored settings, each service's current account (empty means its own
    // account), the typed login and the expected Check.
    struct Case {
        const char* name;
        int32_t storedType;
        const char* storedLogin;
        const char* engineAccount;
        const char* updaterAccount;
        const char* login;
        const char* refusal;  // its start; none: accepted
        bool ask;
        std::vector<std::string> underUser;
    };
    // The second and third rows show that the typed login ".\\daemon" matches the stored "daemon"
    // while "nobody" does not; the fourth shows that a service already under a user sets ask even
    // for the same account.
    const Case cases[] = {
        {"chosen now", 0, "", "", "", "daemon", nullptr, true, {}},
        {"same account again", 3, "daemon", "", "", ".\\daemon", nullptr, false, {}},
        {"another account", 3, "daemon", "", "", "nobody", nullptr, true, {}},
        {"updater under a user", 3, "daemon", "", "daemon", "daemon", nullptr, true, {"ZEMENGINEUpdater"}},
        {"both under a user",
         0,
         "",
         "nobody",
         "daemon",
         "daemon",
         nullptr,
         true,
         {"ZEMENGINE", "ZEMENGINEUpdater"}},
        {"no such account",
         0,
         "",
         "",
         "",
         "nosuchuser0815",
         "The user \"nosuchuser0815\" is not an account",
         false,
         {}},
        {"not a name", 0, "", "", "", "bad name;rm", "The user \"bad name;rm\" is not an account", false, {}},
        {"another machine's", 0, "", "", "", "OFFICE\\daemon", "The user \"OFFICE\\daemon\"", false, {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto services = std::make_shared<AccountServices>();
        // Both services are listed in every case, so underUser is decided only by their account
        // strings.
        services->accounts = {{"ZEMENGINE", item.engineAccount}, {"ZEMENGINEUpdater", item.updaterAccount}};

        const CProxyServiceAccounts::Check check =
            CProxyServiceAccounts(services).Inspect(item.login, Stored(item.storedType, item.storedLogin));

        if (item.refusal != nullptr) {
            // rfind with position 0 is a prefix test, so only the start of the refusal text is
            // fixed.
            EXPECT_EQ(check.refusal.rfind(item.refusal, 0), 0u) << check.refusal;
        } else {
            EXPECT_EQ(check.refusal, "");
        }
        EXPECT_EQ(check.ask, item.ask);
        EXPECT_EQ(check.underUser, item.underUser);
        // Inspect only reads: the count of set calls stays 0 in every case.
        EXPECT_EQ(services->sets, 0);  // looking changes nothing
    }
}

TEST(CProxyServiceAccountsTest, AServiceWhoseAccountCannotBeReadOrSetIsRefused) {
    auto services = std::make_shared<AccountServices>();
    const CProxyServiceAccounts accounts(services);
    // Only the updater is unreadable, and the refusal names the Updater service while listing no
    // service under a user.
    services->unreadable = {"ZEMENGINEUpdater"};
    CProxyServiceAccounts::Check check = accounts.Inspect("daemon", Stored(0, ""));
    EXPECT_EQ(check.refusal,
              "We were unable to get logon information from the Updater service. "
              "Please select a different proxy type.");
    EXPECT_TRUE(check.underUser.empty());

    services->unreadable.clear();
    services->accounts = {{"ZEMENGINE", "daemon"}, {"ZEMENGINEUpdater", "daemon"}};
    // Both services run as daemon, so this Check lists both for KeepOwnAccounts to put back.
    check = accounts.Inspect("daemon", Stored(3, "daemon"));
    // Error 5 is given for the updater only: its failure becomes the returned message, yet the
    // engine is still put back on its own account.
    services->setErrors = {{"ZEMENGINEUpdater", 5}};
    EXPECT_EQ(accounts.KeepOwnAccounts(check),
              "Cannot set the updater service to run as its own account again. Error: 5");
    EXPECT_EQ(services->accounts["ZEMENGINE"], "");

    services->setErrors.clear();
    // The same Check passed again succeeds once the error is cleared, so the call can be repeated
    // after a partial failure.
    EXPECT_EQ(accounts.KeepOwnAccounts(check), "");
    EXPECT_EQ(services->accounts["ZEMENGINEUpdater"], "");
}
