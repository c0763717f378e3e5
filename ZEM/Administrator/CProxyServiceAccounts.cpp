/*
 * Decides what "Logged in user" does with accounts. It splits typed logins, picks the account to
 * offer, and checks a typed account against this machine's password database and the two services'
 * logon accounts. It also puts services that run as a named account back on their own account.
 * Inspect gathers the services to change into a Check that KeepOwnAccounts later acts on, so
 * Inspect must run first and its refusal must be empty.
 */
#include "ZEM/Administrator/CProxyServiceAccounts.h"

#include <pwd.h>

#include <algorithm>

#include "common/ServiceControl.h"
#include "common/ZEMProductNames.h"

namespace {

// The texts for one service: unreadable is shown when its logon account cannot be read, and
// refused when it cannot be set back.
struct ServiceTexts {
    const char* name;
    const char* unreadable;
    const char* refused;  // followed by the error number
};

const ServiceTexts kServices[] = {
    {ZEMProductNames::kEngineService,
     "We were unable to get logon information from the ZEM service. Please select a different proxy type.",
     "Cannot set the ZEM service to run as its own account again. Error: "},
    {ZEMProductNames::kUpdaterService,
     "We were unable to get logon information from the Updater service. "
     "Please select a different proxy type.",
     "Cannot set the updater service to run as its own account again. Error: "},
};

}  // namespace

std::pair<std::string, std::string> CProxyServiceAccounts::SplitLogin(const std::string& login) {
    const size_t slash = login.find('\\');
    if (slash == std::string::npos) {
        return {std::string(), login};
    }
    std::string domain = login.substr(0, slash);
    return {domain == "." ? std::string() : domain, login.substr(slash + 1)};
}

std::string CProxyServiceAccounts::OfferedAccount(const CZEMProxySettings& stored,
                                                  const std::string& workstationUser) const {
    if (stored.mintProxyType == kLoggedInUserType && !stored.mstrLogin.empty()) {
        return stored.mstrLogin;
    }
    std::string domain;
    std::string account;
    bool named = false;
    ServiceControl engine(ZEMProductNames::kEngineService, mServices);
    // Falls back to the desktop user when the engine's logon cannot be read or the engine runs as
    // its own account; the engine's domain is dropped.
    if (!engine.GetLogonAccount(domain, account, named) || !named) {
        return workstationUser;
    }
    return account;
}

CProxyServiceAccounts::Check CProxyServiceAccounts::Inspect(const std::string& login,
                                                            const CZEMProxySettings& stored) const {
    Check check;
    const auto [domain, user] = SplitLogin(login);
    // A login is refused when it has a domain, an invalid name, or no entry in the local password
    // database.
    if (!domain.empty() || !SWServiceManager::IsValidAccountName(user) || getpwnam(user.c_str()) == nullptr) {
        check.refusal = "The user \"" + login +
                        "\" is not an account of this machine. Please make sure the user name is correct.";
        return check;
    }
    for (const ServiceTexts& service : kServices) {
        std::string serviceDomain;
        std::string serviceUser;
        bool named = false;
        ServiceControl control(service.name, mServices);
        // A service whose logon cannot be read refuses the whole check, and the list is emptied so
        // that nothing changes for a service checked earlier.
        if (!control.GetLogonAccount(serviceDomain, serviceUser, named)) {
            check.refusal = service.unreadable;
            check.underUser.clear();
            return check;
        }
        if (named) {
            check.underUser.push_back(service.name);
        }
    }
    // For example, saving "Logged in user" again with the same stored login, while both services
    // run as their own account, asks nothing; a new account or a new type asks.
    const bool unchanged = stored.mintProxyType == kLoggedInUserType && stored.mstrLogin == user;
    check.ask = !unchanged || !check.underUser.empty();
    return check;
}

std::string CProxyServiceAccounts::KeepOwnAccounts(const Check& check) const {
    for (const ServiceTexts& service : kServices) {
        if (std::find(check.underUser.begin(), check.underUser.end(), service.name) ==
            check.underUser.end()) {
            continue;
        }
        // Each listed service is given an empty account name. A non-zero result ends the loop and
        // is appended to that service's text.
        if (const uint32_t error = mServices->SetAccount(service.name, std::string())) {
            return service.refused + std::to_string(error);
        }
    }
    return {};
}
