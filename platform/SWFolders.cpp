/*
 * Resolves the special folders, the temporary and program folders, the settings file and the
 * folder for named-object files. Each lookup asks the process-wide override first, kept in one
 * mutex-guarded OverrideState, then the environment, then a fixed default or the account database.
 * ScopedOverride saves the current override and puts it back on destruction. SpecialFolder accepts
 * a root only when it is an existing folder. NamedObjectsFolder creates its folder through
 * CreatePrivateFolder and gives an empty string when that fails, and NamedObjectPath passes that
 * empty string on.
 */
#include "platform/SWFolders.h"

#include "platform/SWExecutable.h"
#include "platform/SWProductFolders.h"

#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// This state is reached only through the function-local static in State(), so it is built on first
// use. Every read and write of roots takes the mutex.
struct OverrideState {
    std::mutex lock;
    std::optional<SWFolders::Roots> roots;
};

OverrideState& State() {
    static OverrideState state;
    return state;
}

// The overridden root chosen by `field`, if any.
std::optional<std::string> Overridden(std::optional<std::string> SWFolders::Roots::*field) {
    // Gives nullopt both when no override is set and when the override leaves this field empty.
    // The value is copied under the lock, so it stays valid after the lock is released.
    OverrideState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.roots) {
        return std::nullopt;
    }
    return (*state.roots).*field;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and a set-but-empty one both give an empty string, and callers treat that
    // as unset.
    return value ? std::string(value) : std::string();
}

// XDG variables count only when they hold an absolute path.
std::string AbsoluteEnvironment(const char* name) {
    std::string value = Environment(name);
    return (!value.empty() && value[0] == '/') ? value : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
    // Stopping at size 1 keeps a lone "/" intact, while "/home//" becomes "/home".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

std::string AccountDatabaseHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero return with found still null means the account has no entry, so both are checked. A
    // nonzero return, such as for a buffer too small, also gives an empty result.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

std::string HomeFolder() {
    std::string home = AbsoluteEnvironment("HOME");
    return home.empty() ? AccountDatabaseHome() : home;
}

std::string PersonalRoot() {
    if (auto root = Overridden(&SWFolders::Roots::personal)) {
        return *root;
    }
    return HomeFolder();
}

}  // namespace

std::string SWFolders::OwnHome() {
    // Unlike PersonalRoot, this skips HOME and goes from the override straight to the account
    // database.
    if (auto root = Overridden(&SWFolders::Roots::personal)) {
        return *root;
    }
    return AccountDatabaseHome();
}

std::string SWFolders::AccountHome(const std::string& account, const std::string& passwdHome) {
    std::string homes;
    if (auto root = Overridden(&SWFolders::Roots::accountHomes)) {
        homes = *root;
    } else {
        homes = AbsoluteEnvironment("ZEM_ACCOUNT_HOMES");
    }
    // With homes "/srv/homes" and account "guest", this gives "/srv/homes/guest". With neither an
    // override nor ZEM_ACCOUNT_HOMES, it gives passwdHome without trailing slashes.
    return homes.empty() ? WithoutTrailingSlash(passwdHome) : WithTrailingSlash(homes) + account;
}

namespace {

std::string RootOf(int folderId) {
    switch (folderId) {
        case SWFolders::CommonAppData: {
            if (auto root = Overridden(&SWFolders::Roots::commonAppData)) {
                return *root;
            }
            // ZEM_COMMON_APPDATA is taken as given, relative or not, unlike the XDG variables
            // below.
            std::string env = Environment("ZEM_COMMON_APPDATA");
            return env.empty() ? std::string("/var/lib") : env;
        }
        case SWFolders::Personal:
            return PersonalRoot();
        case SWFolders::LocalAppData: {
            if (auto root = Overridden(&SWFolders::Roots::localAppData)) {
                return *root;
            }
            std::string env = AbsoluteEnvironment("XDG_DATA_HOME");
            if (!env.empty()) {
                return env;
            }
            std::string home = PersonalRoot();
            // With no absolute XDG_DATA_HOME and home "/home/guest/", this gives
            // "/home/guest/.local/share". An empty home gives an empty root, and SpecialFolder
            // then reports false.
            return home.empty() ? std::string() : WithoutTrailingSlash(home) + "/.local/share";
        }
        case SWFolders::RoamingAppData: {
            if (auto root = Overridden(&SWFolders::Roots::roamingAppData)) {
                return *root;
            }
            std::string env = AbsoluteEnvironment("XDG_CONFIG_HOME");
            if (!env.empty()) {
                return env;
            }
            std::string home = PersonalRoot();
            return home.empty() ? std::string() : WithoutTrailingSlash(home) + "/.config";
        }
        default:
            return {};
    }
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    // stat follows links, so here a link to a folder counts as a folder, unlike the lstat check in
    // CreatePrivateFolder.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// The previous override is read before SetOverride replaces it, so properly nested scopes restore
// each earlier override in reverse order.
SWFolders::ScopedOverride::ScopedOverride(const Roots& roots) : mPrevious(CurrentOverride()) {
    SetOverride(roots);
}

SWFolders::ScopedOverride::~ScopedOverride() {
    if (mPrevious) {
        SetOverride(*mPrevious);
    } else {
        ClearOverride();
    }
}

void SWFolders::SetOverride(const Roots& roots) {
    OverrideState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.roots = roots;
}

void SWFolders::ClearOverride() {
    OverrideState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.roots.reset();
}

std::optional<SWFolders::Roots> SWFolders::CurrentOverride() {
    OverrideState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.roots;
}

bool SWFolders::SpecialFolder(int folderId, std::string& path) {
    std::string root = RootOf(folderId);
    if (root.empty() || !IsFolder(root)) {
        return false;
    }
    path = WithoutTrailingSlash(root);
    return true;
}

std::string SWFolders::TempPath() {
    if (auto root = Overridden(&Roots::temp)) {
        return WithTrailingSlash(*root);
    }
    std::string env = AbsoluteEnvironment("TMPDIR");
    return WithTrailingSlash(env.empty() ? std::string("/tmp") : env);
}

std::string SWFolders::ProgramFolder() {
    if (auto root = Overridden(&Roots::programFolder)) {
        return WithTrailingSlash(*root);
    }
    return SWExecutable::Folder();
}

std::string SWFolders::SettingsFilePath() {
    if (auto file = Overridden(&Roots::settingsFile)) {
        return *file;
    }
    std::string env = Environment("ZEM_SETTINGS_FILE");
    return env.empty() ? std::string(SWProductFolders::kSettingsFile) : env;
}

bool SWFolders::CreatePrivateFolder(const std::string& path) {
    std::string ignored;
    return CreatePrivateFolder(path, ignored);
}

bool SWFolders::CreatePrivateFolder(const std::string& path, std::string& errorText,
                                    ExistingFolder existing) {
    std::string folder = WithoutTrailingSlash(path);
    if (folder.empty()) {
        errorText = "no folder given";
        return false;
    }
    // Each parent is made in turn, starting the search at index 1 so a leading '/' yields no empty
    // name. For "/a/b/c" it tries "/a" and then "/a/b".
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        if (mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) {
            break;  // the last mkdir below reports the outcome
        }
    }
    bool created = mkdir(folder.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        errorText = "could not create " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the name is refused even when it points
    // to a folder. A folder another account made first under this name fails the owner check.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        errorText = folder + " is not a folder of this account";
        return false;
    }
    // chmod runs only when group or other bits are set. Under Tighten an existing 0755 folder
    // becomes 0700, while KeepMode leaves it at 0755.
    bool tighten = created || existing == ExistingFolder::Tighten;
    if (tighten && (info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        errorText = "could not make " + folder + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string SWFolders::NamedObjectsFolder() {
    std::string folder;
    if (auto root = Overridden(&Roots::runFolder)) {
        folder = *root;
    } else if (std::string env = Environment("ZEM_RUN_DIR"); !env.empty()) {
        folder = env;
    } else if (geteuid() == 0) {
        folder = std::string("/run/") + SWProductFolders::kRunFolderName;
    } else if (std::string runtime = AbsoluteEnvironment("XDG_RUNTIME_DIR"); !runtime.empty()) {
        folder = WithoutTrailingSlash(runtime) + "/" + SWProductFolders::kRunFolderName;
    } else {
        folder = TempPath() + SWProductFolders::kRunFolderName + "-" + std::to_string(geteuid());
    }
    folder = WithoutTrailingSlash(folder);
    // The folder is created or checked on every call, so the empty result also covers a folder
    // owned by another account or replaced by a link.
    return CreatePrivateFolder(folder) ? folder : std::string();
}

std::string SWFolders::NamedObjectFileName(const std::string& name, const std::string& suffix) {
    std::string file;
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-';
        // Turning every other character into '.' leaves no '/' in the name: "a/../b" becomes
        // "a....b".
        file += plain ? c : '.';
    }
    // A leading '.' or an empty name gets '_' in front, so the file is never hidden and never "."
    // or "..". For example, "" with suffix ".lock" becomes "_.lock".
    if (file.empty() || file[0] == '.') {
        file.insert(0, "_");
    }
    return file + suffix;
}

std::string SWFolders::NamedObjectPath(const std::string& name, const std::string& suffix,
                                       const std::string& folder) {
    // A caller's folder arrives as given, so its trailing slashes are trimmed here;
    // NamedObjectsFolder's result has none already.
    std::string base = folder.empty() ? NamedObjectsFolder() : folder;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base.empty()) {
        return std::string();
    }
    return base + "/" + NamedObjectFileName(name, suffix);
}
