/*
 * Manages services as systemd unit files in one folder and runs systemctl as a child process to
 * reload, enable, start, stop and query them. UnitFileText writes units with quoted, escaped
 * words, and the line scanner ValuesOf reads them back for AccountOf, ProgramOf and StateFromShow.
 * Operations on an existing service first read its unit through mlngReadUnit (Stop does so through
 * Query), so a bad or missing name fails before systemctl runs. Results are SWServiceError codes,
 * where None is 0 and counts as success in every `if`.
 */
#include "platform/SWSystemdServiceManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/SWChildProcess.h"
#include "platform/SWFileOps.h"

namespace {

std::string UnitName(const std::string& name) {
    return name + ".service";
}

// '%' starts a systemd specifier in every value; doubled it stands for itself.
std::string WithoutSpecifiers(const std::string& text) {
    std::string result;
    // For example, "50% load" becomes "50%% load".
    for (char c : text) {
        result += c;
        if (c == '%') {
            result += '%';
        }
    }
    return result;
}

// CR is among the blanks because std::getline leaves it at the end of CRLF lines. An all-blank
// line comes back empty.
std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The values of every "key=" line of a unit file or of `systemctl show`, trimmed, in their order.
std::vector<std::string> ValuesOf(const std::string& text, const std::string& key) {
    // A line matches only when '=' directly follows the key after trimming. For key "User", "User
    // = x" and "UserName=x" do not match, while "  User=x " gives "x".
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> values;
    while (std::getline(lines, line)) {
        std::string trimmed = Trimmed(line);
        if (trimmed.size() > key.size() && trimmed.compare(0, key.size(), key) == 0 &&
            trimmed[key.size()] == '=') {
            values.push_back(Trimmed(trimmed.substr(key.size() + 1)));
        }
    }
    return values;
}

// A double-quoted word of a unit file. '$' is special in Exec lines only.
std::string Quoted(const std::string& word, bool exec) {
    // Quoting an Exec word turns /opt/a$b into "/opt/a$$b", while a plain path keeps the single
    // '$'. Backslash and quote are always escaped and '%' is always doubled.
    std::string quoted = "\"";
    for (char c : word) {
        switch (c) {
            case '\\':
                quoted += "\\\\";
                break;
            case '"':
                quoted += "\\\"";
                break;
            case '%':
                quoted += "%%";
                break;
            case '$':
                quoted += exec ? "$$" : "$";
                break;
            default:
                quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

SWSystemdServiceManager::SWSystemdServiceManager(std::string unitFolder, std::string systemctl,
                                                 std::chrono::milliseconds callLimit)
    : mstrUnitFolder(std::move(unitFolder)), mstrSystemctl(std::move(systemctl)), mCallLimit(callLimit) {}

std::string SWSystemdServiceManager::ExecWord(const std::string& word) {
    return Quoted(word, true);
}

std::string SWSystemdServiceManager::PathWord(const std::string& path) {
    return Quoted(path, false);
}

uint32_t SWSystemdServiceManager::Reload() const {
    return mlngSystemctl({"daemon-reload"});
}

std::string SWSystemdServiceManager::UnitFileText(const SWServiceConfig& config) {
    std::string exec = ExecWord(config.programPath);
    for (const std::string& argument : config.arguments) {
        exec += " " + ExecWord(argument);
    }
    // The display name fills the rest of the Description line and only has its '%' doubled. The
    // program and each argument are quoted words joined by spaces.
    std::string text = "[Unit]\nDescription=" + WithoutSpecifiers(config.displayName) + "\n\n[Service]\n";
    if (!config.account.empty()) {
        text += "User=" + config.account + "\n";
    }
    // The machine's proxy variables reach the service, whose proxy settings may be the account's.
    // The programs' drop-in says how the service restarts.
    text += "EnvironmentFile=-/etc/environment\nType=simple\nExecStart=" + exec + "\n";
    // Only an automatic service gets an [Install] section, which Install's later `systemctl
    // enable` links into multi-user.target.
    if (config.startType == SWServiceStartType::Automatic) {
        text += "\n[Install]\nWantedBy=multi-user.target\n";
    }
    return text;
}

// Drops every User= line and adds one directly after each [Service] header. An empty account
// therefore just removes the assignment. Every output line ends in LF.
std::string SWSystemdServiceManager::WithAccount(const std::string& unitText, const std::string& account) {
    std::istringstream lines(unitText);
    std::string line;
    std::string text;
    while (std::getline(lines, line)) {
        if (Trimmed(line).rfind("User=", 0) == 0) {
            continue;
        }
        text += line + "\n";
        if (Trimmed(line) == "[Service]" && !account.empty()) {
            text += "User=" + account + "\n";
        }
    }
    return text;
}

std::string SWSystemdServiceManager::AccountOf(const std::string& unitText) {
    const std::vector<std::string> accounts = ValuesOf(unitText, "User");
    return accounts.empty() ? std::string() : accounts.back();  // the last assignment wins, as in systemd
}

// The first recognised ActiveState value decides. Output with none, such as an unfamiliar state
// word, yields Unknown, which Query reports as ManagerFailed.
SWServiceState SWSystemdServiceManager::StateFromShow(const std::string& output) {
    for (const std::string& state : ValuesOf(output, "ActiveState")) {
        if (state == "active" || state == "reloading") {
            return SWServiceState::Running;
        }
        if (state == "activating") {
            return SWServiceState::StartPending;
        }
        if (state == "deactivating") {
            return SWServiceState::StopPending;
        }
        if (state == "inactive" || state == "failed") {
            return SWServiceState::Stopped;
        }
    }
    return SWServiceState::Unknown;
}

uint32_t SWSystemdServiceManager::mlngSystemctl(const std::vector<std::string>& arguments,
                                                std::string* output) const {
    std::vector<std::string> argv = {mstrSystemctl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Runs with a fixed environment: a known PATH, the C locale so the words StateFromShow
    // compares are not translated, and no colour codes in `show` output.
    SWChildProcess::Result result = SWChildProcess::Run(
        argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "SYSTEMD_COLORS=0"}, mCallLimit);
    if (!result.started) {
        return result.error == EACCES ? SWServiceError::AccessDenied : SWServiceError::ManagerFailed;
    }
    // A run past mCallLimit returns before `output` is set, so the caller's text is untouched.
    if (result.timedOut) {
        return SWServiceError::RequestTimeout;
    }
    if (output) {
        *output = result.output;
    }
    // systemctl's exit code 4 is "no such unit" / insufficient privileges alike; both end in a refusal.
    return result.exitCode == 0
               ? SWServiceError::None
               : (result.exitCode == 4 ? SWServiceError::AccessDenied : SWServiceError::ManagerFailed);
}

std::string SWSystemdServiceManager::mstrUnitPath(const std::string& name) const {
    return mstrUnitFolder + "/" + UnitName(name);
}

// The name is validated before it is joined to the folder path. lstat does not follow symlinks, so
// only a missing entry gives DoesNotExist; a dangling link fails in ReadFile and counts as
// AccessDenied.
uint32_t SWSystemdServiceManager::mlngReadUnit(const std::string& name, std::string& text) const {
    if (!IsValidServiceName(name)) {
        return SWServiceError::InvalidName;
    }
    struct stat info {};
    if (lstat(mstrUnitPath(name).c_str(), &info) != 0) {
        return errno == ENOENT ? SWServiceError::DoesNotExist : SWServiceError::AccessDenied;
    }
    std::string ignored;  // the code says it
    return SWFileOps::ReadFile(mstrUnitPath(name), text, ignored) ? SWServiceError::None
                                                                  : SWServiceError::AccessDenied;
}

uint32_t SWSystemdServiceManager::mlngWriteUnit(const std::string& name, const std::string& text) const {
    std::string ignored;  // the code says it
    if (!SWFileOps::ReplaceFile(mstrUnitPath(name), text, 0644, ignored)) {
        return SWServiceError::AccessDenied;
    }
    // The manager is reloaded after every write, so systemctl sees the new text; a failed reload
    // is returned even though the file was written.
    return Reload();
}

uint32_t SWSystemdServiceManager::Install(const SWServiceConfig& config) {
    if (uint32_t invalid = ValidateConfig(config)) {
        return invalid;
    }
    // An existing unit file is refused with Exists, never overwritten. A failed enable is
    // returned, and the written unit stays.
    if (access(mstrUnitPath(config.name).c_str(), F_OK) == 0) {
        return SWServiceError::Exists;
    }
    if (uint32_t failed = mlngWriteUnit(config.name, UnitFileText(config))) {
        return failed;
    }
    if (config.startType == SWServiceStartType::Automatic) {
        return mlngSystemctl({"enable", UnitName(config.name)});
    }
    return SWServiceError::None;
}

uint32_t SWSystemdServiceManager::Uninstall(const std::string& name) {
    std::string text;
    if (uint32_t missing = mlngReadUnit(name, text)) {
        return missing;
    }
    // systemd ends a service that ignores SIGTERM itself (TimeoutStopSec, then SIGKILL); our call limit
    // bounds the wait for that.
    if (uint32_t failed = mlngSystemctl({"stop", UnitName(name)})) {
        return failed;
    }
    mlngSystemctl({"disable", UnitName(name)});
    if (unlink(mstrUnitPath(name).c_str()) != 0) {
        return SWServiceError::AccessDenied;
    }
    mlngSystemctl({"reset-failed", UnitName(name)});
    return mlngSystemctl({"daemon-reload"});
}

uint32_t SWSystemdServiceManager::ProgramOf(const std::string& name, std::string& program) const {
    program.clear();
    std::string text;
    if (uint32_t missing = mlngReadUnit(name, text)) {
        return missing;
    }
    // Takes the first closed quoted word among ExecStart values that begin with a quote. Only an
    // absolute path counts, so "bin/x" gives FileNotFound with `program` still holding "bin/x".
    for (const std::string& exec : ValuesOf(text, "ExecStart")) {
        if (exec.empty() || exec[0] != '"') {
            continue;
        }
        // The reverse of Quoted for an Exec line.
        std::string word;
        for (size_t i = 1; i < exec.size(); ++i) {
            const char c = exec[i];
            if (c == '"') {
                program = word;
                return program.empty() || program[0] != '/' ? SWServiceError::FileNotFound
                                                            : SWServiceError::None;
            }
            // A backslash, '%' or '$' makes the next character literal: "$$" yields "$", and "%x"
            // yields "x".
            if ((c == '\\' || c == '%' || c == '$') && i + 1 < exec.size()) {
                ++i;
            }
            word += exec[i];
        }
    }
    return SWServiceError::FileNotFound;
}

uint32_t SWSystemdServiceManager::Start(const std::string& name) {
    std::string text;
    if (uint32_t missing = mlngReadUnit(name, text)) {
        return missing;
    }
    SWServiceStatus status;
    if (uint32_t failed = Query(name, status)) {
        return failed;
    }
    if (status.state == SWServiceState::Running || status.state == SWServiceState::StartPending) {
        return SWServiceError::AlreadyRunning;
    }
    // --no-block only queues the start job, so success means the request was accepted, not that
    // the service runs.
    return mlngSystemctl({"start", "--no-block", UnitName(name)});
}

uint32_t SWSystemdServiceManager::Stop(const std::string& name) {
    SWServiceStatus status;
    if (uint32_t failed = Query(name, status)) {
        return failed;
    }
    // Query fails on Unknown, so only StopPending, StartPending and Running reach the stop
    // request; a stop already under way is requested again.
    if (status.state == SWServiceState::Stopped) {
        return SWServiceError::NotActive;
    }
    return mlngSystemctl({"stop", "--no-block", UnitName(name)});
}

uint32_t SWSystemdServiceManager::Query(const std::string& name, SWServiceStatus& status) {
    // Reset first, so any failure leaves the default status.
    status = SWServiceStatus{};
    std::string text;
    if (uint32_t missing = mlngReadUnit(name, text)) {
        return missing;
    }
    std::string output;
    if (uint32_t failed = mlngSystemctl({"show", "--property=ActiveState", UnitName(name)}, &output)) {
        return failed;
    }
    status.state = StateFromShow(output);
    return status.state == SWServiceState::Unknown ? SWServiceError::ManagerFailed : SWServiceError::None;
}

uint32_t SWSystemdServiceManager::SetAccount(const std::string& name, const std::string& account) {
    // An empty account is allowed and strips the User= line. Any other account must pass
    // IsValidAccountName.
    if (!account.empty() && !IsValidAccountName(account)) {
        return SWServiceError::InvalidAccount;
    }
    std::string text;
    if (uint32_t missing = mlngReadUnit(name, text)) {
        return missing;
    }
    return mlngWriteUnit(name, WithAccount(text, account));
}

uint32_t SWSystemdServiceManager::GetAccount(const std::string& name, std::string& account) {
    std::string text;
    if (uint32_t missing = mlngReadUnit(name, text)) {
        return missing;
    }
    // An empty result means the unit has no User= line.
    account = AccountOf(text);
    return SWServiceError::None;
}
