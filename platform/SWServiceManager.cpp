/*
 * Picks the service backend for this machine and checks a service configuration before a backend
 * writes it anywhere. Create chooses the systemd backend when /run/systemd/system is a directory,
 * and the process backend otherwise. ValidateConfig checks the name, then the account, then the
 * path and display name, then each argument, and returns the code of the first check that fails.
 */
#include "platform/SWServiceManager.h"

#include <sys/stat.h>

#include "platform/SWProcessServiceManager.h"
#include "platform/SWSystemdServiceManager.h"

namespace {

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Text that goes into one line of a unit or record file.
bool IsOneLine(const std::string& text) {
    // Reading each byte unsigned lets UTF-8 bytes 0x80 and above pass, while control bytes such as
    // newline and tab are refused.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<SWServiceManager> SWServiceManager::Create() {
    struct stat info {};
    // If stat fails for any reason, or the path is not a directory, the process backend is used.
    if (stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::make_unique<SWSystemdServiceManager>();
    }
    return std::make_unique<SWProcessServiceManager>();
}

bool SWServiceManager::IsValidServiceName(const std::string& name) {
    // For example, "-svc" fails on its first character, although '-' is allowed later in the name.
    if (name.empty() || name.size() > 80 || !(IsLetter(name[0]) || IsDigit(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!(IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '-')) {
            return false;
        }
    }
    return true;
}

bool SWServiceManager::IsValidAccountName(const std::string& account) {
    if (account.empty() || account.size() > 32 || !(IsLetter(account[0]) || account[0] == '_')) {
        return false;
    }
    for (char c : account) {
        if (!(IsLetter(c) || IsDigit(c) || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

uint32_t SWServiceManager::ValidateConfig(const SWServiceConfig& config) {
    if (!IsValidServiceName(config.name)) {
        return SWServiceError::InvalidName;
    }
    // An empty account skips this check; it means the service runs as root.
    if (!config.account.empty() && !IsValidAccountName(config.account)) {
        return SWServiceError::InvalidAccount;
    }
    // A relative path such as "bin/app" gives InvalidParameter, and so does a display name that
    // holds a tab.
    if (config.programPath.empty() || config.programPath[0] != '/' || !IsOneLine(config.programPath) ||
        !IsOneLine(config.displayName)) {
        return SWServiceError::InvalidParameter;
    }
    for (const std::string& argument : config.arguments) {
        if (!IsOneLine(argument)) {
            return SWServiceError::InvalidParameter;
        }
    }
    return SWServiceError::None;
}
