#include "ZEM/LogViewer/LogFileList.h"

#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "common/FileUtils.h"
#include "common/SWRegistryHelpers.h"
#include "common/ZEMProductNames.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

struct KnownPrefix {
    const char* prefix;
    int32_t group;
};

// The writers' own prefixes, each followed by "_Event.log" or "_Error.log".
constexpr KnownPrefix kKnownPrefixes[] = {
    {ZEMProductNames::kEngineLog, LogFileList::Service},
    {ZEMProductNames::kAdministratorLog, LogFileList::Service},
    {ZEMProductNames::kUpdateHelperLog, LogFileList::UpdateHelper},
    {ZEMProductNames::kUpdaterLog, LogFileList::Updater},
};

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The folder with every link on its path resolved; the unresolved path when it cannot be resolved. Its logs
// are listed by this path, so that Clear Log, which follows no link, reaches the same files.
std::string Resolved(const std::string& folder) {
    std::unique_ptr<char, decltype(&free)> resolved(realpath(folder.c_str(), nullptr), &free);
    return resolved ? std::string(resolved.get()) : folder;
}

// Device and inode of a folder, wherever links lead, to tell the same folder under two names.
std::pair<dev_t, ino_t> Identity(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        return {0, 0};
    }
    return {info.st_dev, info.st_ino};
}

}  // namespace

int32_t LogFileList::GroupOf(const std::string& fileName) {
    // The older file a log rolls over to belongs to the same program.
    constexpr std::string_view kOld = ".old.log";
    std::string name = fileName;
    if (name.size() > kOld.size() && strcasecmp(name.c_str() + name.size() - kOld.size(), kOld.data()) == 0) {
        name.erase(name.size() - kOld.size(), 4);
    }
    if (strcasecmp(name.c_str(), ZEMProductNames::kCanonPluginLog) == 0) {
        return Service;  // the plug-in writes it inside the engine
    }
    for (const KnownPrefix& known : kKnownPrefixes) {
        for (const char* kind : {"_Event.log", "_Error.log"}) {
            if (strcasecmp(name.c_str(), (std::string(known.prefix) + kind).c_str()) == 0) {
                return known.group;
            }
        }
    }
    return Other;
}

void LogFileList::Refresh() {
    mEntries.clear();
    // A folder searched twice (two special folders that are one) lists its files twice, side by side.
    std::vector<std::pair<dev_t, ino_t>> searched;
    for (int folderId : {SWFolders::CommonAppData, SWFolders::LocalAppData, SWFolders::RoamingAppData,
                         SWFolders::Personal}) {
        std::string root;
        if (FileUtils::GetSpecialFolderPath(folderId, root) && AddFolder(root)) {
            searched.push_back(Identity(WithoutTrailingSlash(root) + "/" + kSubPath));
        }
    }
    const std::string temp = SWFolders::TempPath();
    if (AddFolder(temp)) {
        searched.push_back(Identity(WithoutTrailingSlash(temp) + "/" + kSubPath));
    }

    // zemengine and zemadmin write their logs to LogPath when it is set; without it the viewer would miss
    // the very logs it is for. Pointing at a folder searched above, it adds nothing.
    // A folder the programs refuse (another account's, or one any account may change) holds none of their
    // logs, only what that account put there under their names.
    std::string logPath;
    if (SWRegistryHelpers().mblnReadRegistryString("LogPath", logPath) && !logPath.empty() &&
        SWFileOps::FindForeignStep(WithoutTrailingSlash(logPath), geteuid()).kind ==
            SWFileOps::RefusedStep::None) {
        logPath = Resolved(WithoutTrailingSlash(logPath));
        const auto identity = Identity(logPath);
        if (identity.second != 0 && std::find(searched.begin(), searched.end(), identity) == searched.end()) {
            Enumerate(logPath, true);
        }
    }

    std::stable_sort(mEntries.begin(), mEntries.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
        if (a.group != b.group) {
            return a.group < b.group;
        }
        return a.path < b.path;  // byte order
    });
}

bool LogFileList::AddFolder(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    Enumerate(Resolved(WithoutTrailingSlash(folder) + "/" + kSubPath));
    return true;
}

void LogFileList::Enumerate(const std::string& folder, bool ownOnly) {
    SWFileOps::ListFilter filter;
    filter.suffix = ".log";
    filter.suffixAnyCase = true;
    filter.suffixAloneCounts = true;
    filter.regularFilesOnly = true;
    std::vector<std::string> names;
    std::string ignored;
    // A missing or unreadable folder holds no logs for us.
    SWFileOps::ListFolder(folder, filter, names, ignored);
    for (const std::string& name : names) {
        struct stat info {};
        if (ownOnly && (lstat((folder + "/" + name).c_str(), &info) != 0 || !SWFileOps::IsOwnFile(info))) {
            continue;
        }
        Classify(folder + "/" + name);
    }
}

void LogFileList::Classify(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    mEntries.push_back(LogFileEntry{path, GroupOf(name)});
}
