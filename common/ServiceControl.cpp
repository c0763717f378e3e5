#include "common/ServiceControl.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/ZEMProductNames.h"
#include "platform/SWChildProcess.h"
#include "platform/SWSystemdServiceManager.h"

namespace {

// Poll interval during a wait is the service's wait hint divided by ten, kept between these
// bounds. A 30000 ms hint polls every 3000 ms, a 5000 ms hint every 1000 ms, and a 200000 ms hint
// every 10000 ms.
constexpr std::chrono::milliseconds kMinimumPoll(1000);
constexpr std::chrono::milliseconds kMaximumPoll(10000);
const char kLocalSystem[] = "LocalSystem";
// A program's -Install: it writes a file and asks systemd to reload.
constexpr std::chrono::seconds kRefreshLimit(120);

// Compares only the host name up to its first dot, without regard to case. A failing gethostname
// counts as another computer. Passing size - 1 into a zeroed buffer keeps a terminating zero.
bool IsThisComputer(const std::string& domain) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return false;
    }
    std::string name(host);
    name = name.substr(0, name.find('.'));
    return strcasecmp(name.c_str(), domain.c_str()) == 0;
}

// getpwnam_r returns 0 with found left null when the user is absent, so both are checked. An entry
// larger than the buffer also gives false.
bool LocalUserExists(const std::string& user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    return getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

}  // namespace

ServiceControl::ServiceControl(const std::string& serviceName)
    : ServiceControl(serviceName, SWServiceManager::Create()) {}

ServiceControl::ServiceControl(const std::string& serviceName, std::shared_ptr<SWServiceManager> manager)
    : mManager(std::move(manager)), mstrServiceName(serviceName) {}

ServiceControl::~ServiceControl() {
    mReset();
}

// Setting the count to 1 and then closing always leaves it at 0, whatever nesting was left over.
// The next mblnOpen then queries the manager again.
void ServiceControl::mReset() {
    mlngLastError = 0;
    mintOpenCount = 1;
    mClose();
}

// Only an outermost open, with the count at zero or below, asks the manager whether the service
// exists. A failure leaves the count unchanged and the error stored.
bool ServiceControl::mblnOpen() {
    if (mintOpenCount <= 0) {
        if (!mManager) {
            mlngLastError = SWServiceError::ManagerFailed;
            return false;
        }
        SWServiceStatus status;
        if (uint32_t error = mManager->Query(mstrServiceName, status)) {
            mlngLastError = error;
            return false;
        }
        mintOpenCount = 0;
    }
    ++mintOpenCount;
    return true;
}

void ServiceControl::mClose() {
    if (mintOpenCount > 0) {
        --mintOpenCount;
    }
}

// Clears mlngLastError. When Start and Stop call this after waiting, the error afterwards comes
// only from this final query.
uint32_t ServiceControl::GetState() {
    mlngLastError = 0;
    if (!mblnOpen()) {
        return Unknown;
    }
    SWServiceStatus status;
    uint32_t error = mManager->Query(mstrServiceName, status);
    mClose();
    if (error) {
        mlngLastError = error;
        return Unknown;
    }
    return static_cast<uint32_t>(status.state);
}

// Returns true once the state differs from the one given, when a query fails, or when the open
// fails. It returns false only when the deadline passes with the service still in that state.
bool ServiceControl::mblnWaitWhileState(uint32_t state) {
    auto deadline = std::chrono::steady_clock::now() + mWaitLimit;
    mlngLastError = 0;
    if (!mblnOpen()) {
        return true;
    }
    bool settled = true;
    while (true) {
        SWServiceStatus status;
        if (mManager->Query(mstrServiceName, status) != 0 || static_cast<uint32_t>(status.state) != state) {
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            settled = false;
            break;
        }
        auto poll = std::clamp(std::chrono::milliseconds(status.waitHintMs / 10), kMinimumPoll, kMaximumPoll);
        std::this_thread::sleep_for(std::min(poll, left));
    }
    mClose();
    return settled;
}

// Acts only for a systemd manager and only for the two product services named here.
void ServiceControl::mRefreshUnit() {
    auto* systemd = dynamic_cast<SWSystemdServiceManager*>(mManager.get());
    if (!systemd || (mstrServiceName != ZEMProductNames::kEngineService &&
                     mstrServiceName != ZEMProductNames::kUpdaterService)) {
        return;
    }
    // The program the unit runs, not one beside us: the update helper runs from its download folder.
    std::string program;
    if (systemd->ProgramOf(mstrServiceName, program) == SWServiceError::None) {
        // Its result does not decide: a unit that stays as it was still starts.
        SWChildProcess::Run({program, "-Install"}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"},
                            kRefreshLimit);
    }
}

// When wait is set and the service ends up other than Running, the error becomes ProcessAborted if
// the wait ended with the service Stopped, and RequestTimeout otherwise. A query error already set
// is kept.
bool ServiceControl::Start(bool wait) {
    mlngLastError = 0;
    if (!mblnOpen()) {
        return false;
    }
    mRefreshUnit();
    bool started = false;
    if (uint32_t error = mManager->Start(mstrServiceName)) {
        mlngLastError = error;
    } else if (!wait) {
        started = true;
    } else {
        bool settled = mblnWaitWhileState(StartPending);
        uint32_t state = GetState();
        started = state == Running;
        if (!started && mlngLastError == 0) {
            mlngLastError =
                settled && state == Stopped ? SWServiceError::ProcessAborted : SWServiceError::RequestTimeout;
        }
    }
    mClose();
    return started;
}

bool ServiceControl::Stop(bool wait) {
    mlngLastError = 0;
    if (!mblnOpen()) {
        return false;
    }
    bool stopped = false;
    // A service already Stopped or StopPending counts as stopped at once, without waiting even
    // when wait is set.
    uint32_t state = GetState();
    if (state == Stopped || state == StopPending) {
        stopped = true;
    } else if (uint32_t error = mManager->Stop(mstrServiceName);
               error && error != SWServiceError::NotActive) {
        mlngLastError = error;
    } else if (!wait || error == SWServiceError::NotActive) {
        stopped = true;  // NotActive: it ended between the query and the request
    } else {
        // The wait's own result is not used; only the state read afterwards decides.
        mblnWaitWhileState(StopPending);
        stopped = GetState() == Stopped;
        if (!stopped && mlngLastError == 0) {
            mlngLastError = SWServiceError::RequestTimeout;
        }
    }
    mClose();
    return stopped;
}

// Accepts an empty domain, ".", or this computer's short host name. account is written only on
// success.
uint32_t ServiceControl::mlngGrantServiceLogonRight(const std::string& domain, const std::string& user,
                                                    std::string& account) {
    // Services run as accounts of this machine only; a user name goes into unit files, so it is checked here.
    if (!domain.empty() && domain != "." && !IsThisComputer(domain)) {
        return SWServiceError::NoneMapped;
    }
    if (!SWServiceManager::IsValidAccountName(user)) {
        return SWServiceError::InvalidAccount;
    }
    if (!LocalUserExists(user)) {
        return SWServiceError::NoneMapped;
    }
    account = user;
    return SWServiceError::None;
}

bool ServiceControl::SetLogonAccount(const std::string& domain, const std::string& user,
                                     const std::string& /*password*/) {
    mlngLastError = 0;
    std::string account;
    if (uint32_t error = mlngGrantServiceLogonRight(domain, user, account)) {
        mlngLastError = error;
        return false;
    }
    if (!mblnOpen()) {
        return false;
    }
    uint32_t error = mManager->SetAccount(mstrServiceName, account);
    mClose();
    mlngLastError = error;
    return error == 0;
}

bool ServiceControl::GetLogonAccount(std::string& domain, std::string& user, bool& named) {
    mlngLastError = 0;
    if (!mblnOpen()) {
        return false;
    }
    std::string account;
    uint32_t error = mManager->GetAccount(mstrServiceName, account);
    mClose();
    if (error) {
        mlngLastError = error;
        return false;
    }
    SplitStartName(account.empty() ? std::string(kLocalSystem) : ".\\" + account, domain, user, named);
    return true;
}

// "CORP\bob" gives domain CORP, user bob and named true. "\bob" or a name without a backslash
// becomes the user as given, with no domain and named false.
void ServiceControl::SplitStartName(const std::string& startName, std::string& domain, std::string& user,
                                    bool& named) {
    size_t slash = startName.find('\\');
    if (slash == std::string::npos || slash == 0) {
        domain.clear();
        user = startName;
        named = false;
        return;
    }
    domain = startName.substr(0, slash);
    if (domain == ".") {
        domain.clear();
    }
    user = startName.substr(slash + 1);
    named = true;
}
