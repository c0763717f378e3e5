/*
 * Runs services as detached child processes, with their state in files of a private folder.
 * NAME.service holds the configuration as Key=value lines, NAME.pid holds the process id, its
 * start time and a stopping flag, and NAME.lock is flocked around every change. Install,
 * Uninstall, Start, Stop and SetAccount check the name and the folder and take the lock before
 * touching a record; Query and GetAccount only read. A service counts as running only while the
 * recorded pid still has the recorded start time.
 */
#include "platform/SWProcessServiceManager.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/SWChildProcess.h"
#include "platform/SWEnvironmentFile.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/SWProductFolders.h"

extern char** environ;

namespace {

// How long Lock polls for the per-service flock before the call reports DatabaseLocked.
constexpr auto kLockLimit = std::chrono::seconds(10);
// How long Uninstall waits for the process to end after SIGKILL before it reports RequestTimeout.
constexpr auto kKillLimit = std::chrono::seconds(5);
// Reported to Query callers as the wait hint while a stop is pending.
constexpr uint32_t kStopWaitHintMs = 3000;

// Any value other than Manual or Disabled writes Automatic, so a record holds one of three words
// that StartTypeFromText reads back.
const char* StartTypeText(SWServiceStartType type) {
    switch (type) {
        case SWServiceStartType::Manual:
            return "Manual";
        case SWServiceStartType::Disabled:
            return "Disabled";
        default:
            return "Automatic";
    }
}

// Matches exactly and is case-sensitive; nullopt makes ParseRecord reject the whole record.
std::optional<SWServiceStartType> StartTypeFromText(const std::string& text) {
    if (text == "Automatic") {
        return SWServiceStartType::Automatic;
    }
    if (text == "Manual") {
        return SWServiceStartType::Manual;
    }
    if (text == "Disabled") {
        return SWServiceStartType::Disabled;
    }
    return std::nullopt;
}

struct Account {
    SWChildProcess::Identity identity;
    std::string home;
    std::string name;
};

// Returns 0 when the account may be used. An empty account means the effective user and leaves
// resolved.identity as it was; if even that lookup fails, it still returns 0 with no name, so the
// environment gets no HOME or USER. Another account needs root, and then its uid, gid and groups
// are filled in.
uint32_t ResolveAccount(const std::string& account, Account& resolved) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int looked = account.empty() ? getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)
                                 : getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (looked != 0 || !found) {
        return account.empty() ? SWServiceError::None : SWServiceError::LogonFailed;
    }
    resolved.home = found->pw_dir ? found->pw_dir : "/";
    resolved.name = found->pw_name ? found->pw_name : "";
    if (found->pw_uid == geteuid()) {
        return SWServiceError::None;
    }
    if (geteuid() != 0) {
        return SWServiceError::AccessDenied;  // only root may start a service as another account
    }
    // getgrouplist returns -1 when the array is too small and sets count to the size it needs. For
    // example, an account in 70 groups fails at 64, count becomes 70, and the retry fills all 70.
    int count = 64;
    std::vector<gid_t> groups(count);
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            return SWServiceError::LogonFailed;
        }
    }
    groups.resize(count);
    resolved.identity = {true, found->pw_uid, found->pw_gid, groups};
    return SWServiceError::None;
}

// A fixed search path and the account's own variables; the ZEM_* roots pass on, so a test installation
// keeps its injected folders. The machine's proxy variables come from its environment file, as systemd
// gives them to the units (EnvironmentFile=): the account's proxy settings are read from them.
std::vector<std::string> ServiceEnvironment(const Account& account, const std::string& environmentFile) {
    // The environment is built from scratch rather than inherited, so the service sees the same
    // search path and locale whoever starts it.
    std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                    "LANG=C.UTF-8"};
    if (!account.name.empty()) {
        env.push_back("HOME=" + account.home);
        env.push_back("USER=" + account.name);
        env.push_back("LOGNAME=" + account.name);
    }
    // Only variables whose names start with ZEM_ pass through from this process; rfind at position
    // 0 is a prefix test.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::string(*entry).rfind("ZEM_", 0) == 0) {
            env.emplace_back(*entry);
        }
    }
    for (std::string& variable : SWReadProxyEnvironment(environmentFile)) {
        env.push_back(std::move(variable));
    }
    return env;
}

// A pid alone can be reused after the service ends; requiring the same start time ties it to the
// recorded process. A start time of 0 is what Start treats as an already ended process, so it
// never counts as alive.
bool IsAlive(pid_t pid, uint64_t startTime) {
    return pid > 0 && startTime != 0 && SWChildProcess::StartTime(pid) == startTime;
}

}  // namespace

// The per-service lock file, held with flock and polled up to a limit.
class SWProcessServiceManager::Lock {
  public:
    // If the open fails or the time runs out, mHeld stays false, and callers turn that into
    // DatabaseLocked.
    explicit Lock(const std::string& path) {
        mFile.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!mFile.Valid()) {
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + kLockLimit;
        // Retries every 20 ms up to kLockLimit.
        while (flock(mFile.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mHeld = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return mHeld; }

  private:
    SWFileDescriptor mFile;  // closing it releases the lock
    bool mHeld = false;
};

// An empty folder is replaced by DefaultFolder, which may itself be empty; then mlngCheckFolder
// and mlngReadRecord report AccessDenied.
SWProcessServiceManager::SWProcessServiceManager(std::string folder, std::chrono::milliseconds stopLimit,
                                                 std::string environmentFile)
    : mstrFolder(folder.empty() ? DefaultFolder() : std::move(folder)),
      mStopLimit(stopLimit),
      mstrEnvironmentFile(std::move(environmentFile)) {}

std::string SWProcessServiceManager::DefaultFolder() {
    std::string root;
    if (!SWFolders::SpecialFolder(SWFolders::CommonAppData, root)) {
        return {};
    }
    return root + "/" + SWProductFolders::kProductFolder + "/Services";
}

// ParseRecord reads this format back. Each argument gets its own Argument line in order, and the
// order is kept because the parser appends them as it reads.
std::string SWProcessServiceManager::RecordText(const SWServiceConfig& config) {
    std::string text = "Name=" + config.name + "\nDisplayName=" + config.displayName +
                       "\nProgram=" + config.programPath + "\n";
    for (const std::string& argument : config.arguments) {
        text += "Argument=" + argument + "\n";
    }
    text +=
        std::string("StartType=") + StartTypeText(config.startType) + "\nAccount=" + config.account + "\n";
    return text;
}

std::optional<SWServiceConfig> SWProcessServiceManager::ParseRecord(const std::string& text) {
    SWServiceConfig config;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so a value may hold '=': "Argument=--x=1" gives the key
        // Argument and the value --x=1. A line without '=', an empty one included, rejects the
        // whole record.
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return std::nullopt;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "Name") {
            config.name = value;
        } else if (key == "DisplayName") {
            config.displayName = value;
        } else if (key == "Program") {
            config.programPath = value;
        } else if (key == "Argument") {
            config.arguments.push_back(value);
        } else if (key == "StartType") {
            auto type = StartTypeFromText(value);
            if (!type) {
                return std::nullopt;
            }
            config.startType = *type;
        } else if (key == "Account") {
            config.account = value;
        } else {
            return std::nullopt;
        }
    }
    // A record edited by hand is held to the same rules as one we wrote.
    if (ValidateConfig(config) != SWServiceError::None) {
        return std::nullopt;
    }
    return config;
}

// Returns 0 when the folder can hold records, creating it first when needed.
uint32_t SWProcessServiceManager::mlngCheckFolder() const {
    if (mstrFolder.empty() || !SWFolders::CreatePrivateFolder(mstrFolder)) {
        return SWServiceError::AccessDenied;
    }
    // Records decide what runs as whom: only a real folder of our own, closed to everyone else.
    struct stat info {};
    // lstat makes a symlink in place of the folder fail S_ISDIR rather than be followed.
    if (lstat(mstrFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return SWServiceError::AccessDenied;
    }
    if ((info.st_mode & 077) != 0 && chmod(mstrFolder.c_str(), 0700) != 0) {
        return SWServiceError::AccessDenied;
    }
    return SWServiceError::None;
}

// Does not check the name; every caller has passed it through IsValidServiceName or ValidateConfig
// before building a path.
std::string SWProcessServiceManager::mstrPath(const std::string& name, const char* suffix) const {
    return mstrFolder + "/" + name + suffix;
}

uint32_t SWProcessServiceManager::mlngReadRecord(const std::string& name, SWServiceConfig& config) const {
    if (mstrFolder.empty()) {
        return SWServiceError::AccessDenied;
    }
    std::string path = mstrPath(name, ".service");
    struct stat info {};
    // A missing record means DoesNotExist; a symlink is caught by the S_ISREG test below, because
    // lstat does not follow it.
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? SWServiceError::DoesNotExist : SWServiceError::AccessDenied;
    }
    std::string text;
    std::string ignored;  // the code says it
    if (!S_ISREG(info.st_mode) || !SWFileOps::ReadFile(path, text, ignored)) {
        return SWServiceError::AccessDenied;
    }
    auto parsed = ParseRecord(text);
    // A record whose Name does not match its file name counts as damaged (ManagerFailed), not as
    // missing.
    if (!parsed || parsed->name != name) {
        return SWServiceError::ManagerFailed;
    }
    config = *parsed;
    return SWServiceError::None;
}

uint32_t SWProcessServiceManager::mlngWriteRecord(const SWServiceConfig& config) const {
    std::string ignored;  // the code says it
    return SWFileOps::ReplaceFile(mstrPath(config.name, ".service"), RecordText(config), 0600, ignored)
               ? SWServiceError::None
               : SWServiceError::AccessDenied;
}

std::optional<SWProcessServiceManager::PidRecord> SWProcessServiceManager::mReadPid(
    const std::string& name) const {
    std::string text;
    std::string ignored;  // no record and an unreadable one both mean not running
    if (!SWFileOps::ReadFile(mstrPath(name, ".pid"), text, ignored)) {
        return std::nullopt;
    }
    std::istringstream fields(text);
    long long pid = 0;
    PidRecord record;
    int stopping = 0;
    // The format is "pid startTime stopping". A missing or non-numeric field fails the stream, and
    // a pid of 0 or below is refused, so a partial file reads as not running.
    fields >> pid >> record.startTime >> stopping;
    if (!fields || pid <= 0) {
        return std::nullopt;
    }
    record.pid = static_cast<pid_t>(pid);
    record.stopping = stopping != 0;
    return record;
}

bool SWProcessServiceManager::mblnWritePid(const std::string& name, const PidRecord& record) const {
    std::string text = std::to_string(record.pid) + " " + std::to_string(record.startTime) + " " +
                       (record.stopping ? "1" : "0") + "\n";
    std::string ignored;  // the caller's result says it
    return SWFileOps::ReplaceFile(mstrPath(name, ".pid"), text, 0600, ignored);
}

std::optional<SWProcessServiceManager::PidRecord> SWProcessServiceManager::mRunning(
    const std::string& name) const {
    auto record = mReadPid(name);
    if (!record || !IsAlive(record->pid, record->startTime)) {
        return std::nullopt;
    }
    return record;
}

// Polls every 50 ms; true once the process is gone, false when the limit passes first.
bool SWProcessServiceManager::mblnWaitForEnd(const PidRecord& record, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (IsAlive(record.pid, record.startTime)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

uint32_t SWProcessServiceManager::Install(const SWServiceConfig& config) {
    // Error codes are nonzero, so the assignment inside the if is true exactly when there is an
    // error to return.
    if (uint32_t invalid = ValidateConfig(config)) {
        return invalid;
    }
    if (uint32_t unsafe = mlngCheckFolder()) {
        return unsafe;
    }
    // The lock is taken before the existence test, so two Installs of one name cannot both pass
    // it.
    Lock lock(mstrPath(config.name, ".lock"));
    if (!lock.Held()) {
        return SWServiceError::DatabaseLocked;
    }
    if (access(mstrPath(config.name, ".service").c_str(), F_OK) == 0) {
        return SWServiceError::Exists;
    }
    return mlngWriteRecord(config);
}

// Shared frame for the calls that change a service. It checks the name and the folder, holds the
// service's lock, and reads the record before running work on it. The lock is held until work
// returns.
uint32_t SWProcessServiceManager::mlngWithRecord(const std::string& name,
                                                 const std::function<uint32_t(SWServiceConfig&)>& work) {
    if (!IsValidServiceName(name)) {
        return SWServiceError::InvalidName;
    }
    if (uint32_t unsafe = mlngCheckFolder()) {
        return unsafe;
    }
    Lock lock(mstrPath(name, ".lock"));
    if (!lock.Held()) {
        return SWServiceError::DatabaseLocked;
    }
    SWServiceConfig config;
    if (uint32_t missing = mlngReadRecord(name, config)) {
        return missing;
    }
    return work(config);
}

uint32_t SWProcessServiceManager::Uninstall(const std::string& name) {
    return mlngWithRecord(name, [&](SWServiceConfig&) -> uint32_t {
        // SIGTERM first, then up to mStopLimit for the process to end by itself.
        if (auto running = mRunning(name)) {
            kill(running->pid, SIGTERM);
            if (!mblnWaitForEnd(*running, mStopLimit)) {
                // Removed services must not keep running unseen: the whole session goes.
                if (IsAlive(running->pid, running->startTime)) {
                    // A negative pid addresses the process group with that id; the second kill
                    // reaches the process itself if it is not that group's leader.
                    kill(-running->pid, SIGKILL);
                    kill(running->pid, SIGKILL);
                }
                if (!mblnWaitForEnd(*running, kKillLimit)) {
                    return SWServiceError::RequestTimeout;
                }
            }
        }
        // The result is not checked because a missing pid file is normal for a stopped service;
        // only removing the record decides success.
        unlink(mstrPath(name, ".pid").c_str());
        if (unlink(mstrPath(name, ".service").c_str()) != 0) {
            return SWServiceError::AccessDenied;
        }
        return SWServiceError::None;
    });
}

uint32_t SWProcessServiceManager::Start(const std::string& name) {
    return mlngWithRecord(name, [&](SWServiceConfig& config) -> uint32_t {
        if (config.startType == SWServiceStartType::Disabled) {
            return SWServiceError::Disabled;
        }
        // Checked under the lock, so two Starts of one service cannot both spawn it.
        if (mRunning(name)) {
            return SWServiceError::AlreadyRunning;
        }
        Account account;
        if (uint32_t refused = ResolveAccount(config.account, account)) {
            return refused;
        }
        // argv[0] is the program path, followed by the recorded arguments in order.
        std::vector<std::string> argv = {config.programPath};
        argv.insert(argv.end(), config.arguments.begin(), config.arguments.end());
        int error = 0;
        pid_t pid = SWChildProcess::SpawnDetached(argv, ServiceEnvironment(account, mstrEnvironmentFile),
                                                  account.identity, error);
        if (pid <= 0) {
            // Spawn errors map as follows: ENOENT and ENOTDIR mean FileNotFound, EACCES means
            // AccessDenied, and anything else means LogonFailed.
            if (error == ENOENT || error == ENOTDIR) {
                return SWServiceError::FileNotFound;
            }
            return error == EACCES ? SWServiceError::AccessDenied : SWServiceError::LogonFailed;
        }
        // The start time is read right after spawning so that the pid record is bound to this very
        // process.
        PidRecord record{pid, SWChildProcess::StartTime(pid), false};
        if (record.startTime == 0) {
            return SWServiceError::ProcessAborted;  // ended at once
        }
        if (!mblnWritePid(name, record)) {
            kill(pid, SIGKILL);  // a service we could not record would run unseen
            return SWServiceError::AccessDenied;
        }
        return SWServiceError::None;
    });
}

uint32_t SWProcessServiceManager::Stop(const std::string& name) {
    return mlngWithRecord(name, [&](SWServiceConfig&) -> uint32_t {
        auto running = mRunning(name);
        if (!running) {
            return SWServiceError::NotActive;
        }
        if (kill(running->pid, SIGTERM) != 0) {
            // ESRCH means the process ended between the running check and the kill.
            return errno == ESRCH ? SWServiceError::NotActive : SWServiceError::AccessDenied;
        }
        // Stop does not wait. The stopping flag makes Query report StopPending until the process
        // is gone, and a failed write only loses that hint.
        running->stopping = true;
        mblnWritePid(name, *running);
        return SWServiceError::None;
    });
}

// Reads without the lock and without checking the folder; a missing folder setting still fails in
// mlngReadRecord.
uint32_t SWProcessServiceManager::Query(const std::string& name, SWServiceStatus& status) {
    status = SWServiceStatus{};
    if (!IsValidServiceName(name)) {
        return SWServiceError::InvalidName;
    }
    SWServiceConfig config;
    if (uint32_t missing = mlngReadRecord(name, config)) {
        return missing;
    }
    // No live process gives Stopped, a live one with the stopping flag gives StopPending, and any
    // other live one gives Running.
    auto running = mRunning(name);
    if (!running) {
        status.state = SWServiceState::Stopped;
    } else if (running->stopping) {
        status.state = SWServiceState::StopPending;
        status.waitHintMs = kStopWaitHintMs;
    } else {
        status.state = SWServiceState::Running;
    }
    return SWServiceError::None;
}

uint32_t SWProcessServiceManager::SetAccount(const std::string& name, const std::string& account) {
    // An empty account means the caller's own and is allowed. When both the account and the
    // service name are invalid, InvalidName is reported.
    if (!account.empty() && !IsValidAccountName(account)) {
        return IsValidServiceName(name) ? SWServiceError::InvalidAccount : SWServiceError::InvalidName;
    }
    return mlngWithRecord(name, [&](SWServiceConfig& config) {
        // The whole record is rewritten, and the new account takes effect at the next Start.
        config.account = account;
        return mlngWriteRecord(config);
    });
}

// Reads without the lock, as Query does.
uint32_t SWProcessServiceManager::GetAccount(const std::string& name, std::string& account) {
    if (!IsValidServiceName(name)) {
        return SWServiceError::InvalidName;
    }
    SWServiceConfig config;
    if (uint32_t missing = mlngReadRecord(name, config)) {
        return missing;
    }
    account = config.account;
    return SWServiceError::None;
}
