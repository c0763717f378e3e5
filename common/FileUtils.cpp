#include "common/FileUtils.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "common/ZEMProductNames.h"
#include "platform/SWDirectory.h"
#include "platform/SWFileDescriptor.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace FileUtils {

namespace {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// `from` 0: whatever mode the folder has.
void OpenFolderToReaders(int fd, mode_t from) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 07777) != 0755 && (from == 0 || (info.st_mode & 07777) == from)) {
        fchmod(fd, 0755);
    }
}

bool IsProductLog(const std::string& name) {
    if (name.ends_with(".lock")) {
        return false;  // a log's roll-over lock: only its writers may take it
    }
    for (const char* pattern : ZEMProductNames::kLogPatterns) {
        // The rotated copies too ("ZEMENGINE_Event.old.log.1.gz"): logrotate keeps a copy's mode.
        if (fnmatch(pattern, name.c_str(), 0) == 0 ||
            fnmatch((std::string(pattern) + ".*").c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// Each folder below `root` down to `folder`, opened below the one before, so that a link anywhere on the
// way stops it. The open descriptor of `folder`, or an invalid one.
SWFileDescriptor OpenProductChain(const std::string& root, const std::string& folder) {
    SWFileDescriptor current(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = root.size() + 1;
    while (current.Valid() && start < folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) {
            end = folder.size();
        }
        std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return SWFileDescriptor();
        }
        current.Reset(openat(current.Get(), part.c_str(), kFolderFlags));
        if (current.Valid()) {
            OpenFolderToReaders(current.Get(), 0);
        }
    }
    return SWFileDescriptor(current.Release());
}

}  // namespace

bool GetSpecialFolderPath(int folderId, std::string& path) {
    return SWFolders::SpecialFolder(folderId, path);
}

std::string ProductFolderIn(const std::string& root, const std::string& leaf) {
    return root + "/" + ZEMProductNames::kProductFolder + "/" + leaf + "/";
}

std::string GetProductFolder(std::initializer_list<int> folderIds, const std::string& leaf) {
    for (int id : folderIds) {
        std::string root;
        if (GetSpecialFolderPath(id, root)) {
            return ProductFolderIn(root, leaf);
        }
    }
    return SWFolders::TempPath() + ZEMProductNames::kProductFolder + "/" + leaf + "/";
}

bool CreateDirectoryTree(const std::string& path, mode_t mode) {
    if (IsFolder(path)) {
        return true;
    }
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (slash == 0) {
            continue;
        }
        std::string part = path.substr(0, slash);
        if (!IsFolder(part) && mkdir(part.c_str(), mode) == 0) {
            // Exactly the mode asked for: a service's umask would otherwise close a folder others read.
            SWFileDescriptor created(open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (created.Valid()) {
                fchmod(created.Get(), mode);
            }
        }
    }
    return true;
}

std::vector<std::string> OpenLogsToReaders(const std::string& logsFolder) {
    std::vector<std::string> leftClosed;
    const std::string folder = WithoutSlash(logsFolder);
    if (folder.empty() || folder[0] != '/') {
        return leftClosed;
    }
    std::string root;
    SWFileDescriptor logs;
    if (GetSpecialFolderPath(SWFolders::CommonAppData, root) && (root = WithoutSlash(root)) != "/" &&
        (folder + "/").starts_with(root + "/" + ZEMProductNames::kProductFolder + "/")) {
        logs.Reset(OpenProductChain(root, folder).Release());
    } else {
        // A folder named in LogPath may be shared (/srv/logs, /tmp): only the mode an earlier version gave
        // a folder it created is changed.
        logs.Reset(open(folder.c_str(), kFolderFlags));
        if (logs.Valid()) {
            OpenFolderToReaders(logs.Get(), 0700);
        }
    }
    SWDirectory listing = SWDirectory::FromDescriptor(logs.Release());
    std::vector<std::string> names;
    listing.Names(names);
    for (const std::string& name : names) {
        struct stat info {};
        if (!IsProductLog(name) ||
            fstatat(listing.Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;  // a device or a fifo is never opened
        }
        SWFileDescriptor file(openat(listing.Descriptor(), name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.Valid() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid() || (info.st_mode & 07777) == 0644) {
            continue;
        }
        // A second name may be any file of ours that an account able to write the folder linked here.
        if (info.st_nlink != 1) {
            leftClosed.push_back("Log file " + folder + "/" + name + " has " + std::to_string(info.st_nlink) +
                                 " names: its mode is left as it is, as another name may be a private file.");
            continue;
        }
        fchmod(file.Get(), 0644);
    }
    return leftClosed;
}

bool DeleteFolderContents(const std::string& folder, std::string& errorText) {
    return SWFileOps::DeleteFolderContents(folder, errorText);
}

int64_t GetDiskFreeBytes(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

}  // namespace FileUtils
