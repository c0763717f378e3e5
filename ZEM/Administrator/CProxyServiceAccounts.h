#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/CZEMProxySettings.h"
#include "platform/SWServiceManager.h"

// What "Logged in user" does with accounts and the two services, without a widget: the account the proxy
// dialog offers, whether a typed account is one of this machine, and both services back on their own account
// when an earlier choice left one running as a user (it could then read neither its settings, its spool nor
// its run folder). The dialog shows the texts and asks the question.
class CProxyServiceAccounts {
  public:
    // The stored number of the "Logged in user" type.
    static constexpr int32_t kLoggedInUserType = 3;

    // What OK found for a typed account.
    struct Check {
        std::string refusal;                 // not empty: shown, and nothing is saved or changed
        bool ask = false;                    // the warning must be answered Yes before anything changes
        std::vector<std::string> underUser;  // services that run as a user
    };

    explicit CProxyServiceAccounts(std::shared_ptr<SWServiceManager> services)
        : mServices(std::move(services)) {}

    // "DOMAIN\\user" or "user" as domain and user; "." is this machine, as no domain is.
    static std::pair<std::string, std::string> SplitLogin(const std::string& login);

    // The account stored for the type, else one the engine service still runs as, else the desktop's.
    std::string OfferedAccount(const CZEMProxySettings& stored, const std::string& workstationUser) const;
    // login: as typed, trimmed. The warning is due when the account or the type changes, or a service runs
    // as a user.
    Check Inspect(const std::string& login, const CZEMProxySettings& stored) const;
    // The services of the check back on their own account; the refusal of the first that fails, else empty.
    std::string KeepOwnAccounts(const Check& check) const;

  private:
    std::shared_ptr<SWServiceManager> mServices;
};
