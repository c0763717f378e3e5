#include "platform/SWEnvironmentFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/SWDirectory.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "no_proxy",
                                           "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"};
// An environment file is a few lines; a larger one is not read at all.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxAccountFiles = 64;
// Names the account's folder may hold at most (files of any kind): it is read at every server call, and a
// folder with more is not read at all.
constexpr size_t kMaxAccountFolderNames = 1024;
// The account's own settings, below its home.
constexpr const char* kAccountFolder = ".config/environment.d";

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Adds the proxy lines of one file's text to `result`, a later name replacing an earlier one.
void MergeProxyLines(std::istream& text, std::vector<std::string>& result) {
    std::string line;
    while (std::getline(text, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("export ", 0) == 0) {
            line = Trim(line.substr(7));
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        if (std::find(std::begin(kProxyVariables), std::end(kProxyVariables), name) ==
            std::end(kProxyVariables)) {
            continue;
        }
        auto same = [&name](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; };
        result.erase(std::remove_if(result.begin(), result.end(), same), result.end());
        result.push_back(name + "=" + value);
    }
}

// A file in the account's open folder, read as root: a regular file (no link, FIFO or device) of that
// account or of root, within the size bound.
bool ReadAccountFile(int folder, const std::string& name, uid_t owner, std::string& text) {
    SWFileDescriptor file;
    std::string error;
    if (!SWFileOps::OpenRegularFileAt(folder, name, name, O_RDONLY, file, error)) {
        return false;
    }
    struct stat info {};
    if (fstat(file.Get(), &info) != 0 || (info.st_uid != owner && info.st_uid != 0)) {
        return false;
    }
    return SWFileOps::ReadAll(file.Get(), text, error, kMaxFileBytes + 1) && text.size() <= kMaxFileBytes;
}

// Why the account's folder below the home could not be opened: the link or the other account's folder on
// the way, else the system's error.
std::string PassedOverText(const std::string& home, uid_t owner, const std::string& error) {
    std::unique_ptr<char, decltype(&free)> resolved(realpath(home.c_str(), nullptr), &free);
    const SWFileOps::RefusedStep step = SWFileOps::FindRefusedStep(
        (resolved ? std::string(resolved.get()) : home) + "/" + kAccountFolder, owner);
    switch (step.kind) {
        case SWFileOps::RefusedStep::Link:
            return "'" + step.path + "' is a link, which is not followed below a home";
        case SWFileOps::RefusedStep::OtherOwner:
            return "'" + step.path + "' belongs to account " + std::to_string(step.uid) +
                   ", neither the account's own nor root's";
        case SWFileOps::RefusedStep::Shared:  // FindRefusedStep does not look for it
        case SWFileOps::RefusedStep::None:
            break;
    }
    return error;
}

}  // namespace

std::vector<std::string> SWReadProxyEnvironment(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> result;
    MergeProxyLines(file, result);
    return result;
}

bool SWReadAccountProxyEnvironment(const std::string& account, std::vector<std::string>& variables,
                                   std::string& passedOver, const std::string& machineFile) {
    passedOver.clear();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (account.empty() || getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found) {
        return false;
    }
    variables = SWReadProxyEnvironment(machineFile);
    // The home as the password database names it (a link there is the machine's, as /home may be); below
    // it the account decides, so no link is followed from there on.
    const std::string home = SWFolders::AccountHome(account, found->pw_dir ? found->pw_dir : "");
    SWFileDescriptor folder;
    std::string error;
    if (!SWFileOps::OpenFolderBelowHome(home, kAccountFolder, found->pw_uid, folder, error)) {
        if (errno != ENOENT) {
            passedOver = PassedOverText(home, found->pw_uid, error);
        }
        return true;
    }
    SWDirectory listing = SWDirectory::FromDescriptor(dup(folder.Get()));
    std::vector<std::string> all;
    if (!listing.Names(all, kMaxAccountFolderNames)) {
        // Too many names, or unreadable: none of them.
        passedOver = "'" + home + "/" + kAccountFolder + "' holds more than " +
                     std::to_string(kMaxAccountFolderNames) + " names or cannot be read";
        return true;
    }
    std::vector<std::string> names;
    for (std::string& name : all) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxAccountFiles) {
        names.resize(kMaxAccountFiles);
    }
    for (const std::string& name : names) {
        std::string text;
        if (ReadAccountFile(folder.Get(), name, found->pw_uid, text)) {
            std::istringstream lines(text);
            MergeProxyLines(lines, variables);
        }
    }
    return true;
}
