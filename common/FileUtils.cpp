#include "common/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/SWFolders.h"

namespace FileUtils {

namespace {

// Deeper trees than this are not ours; the cap keeps descriptors bounded.
constexpr int kMaxDepth = 64;

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Empties the folder open as `folderFd` (which this function takes over).
bool EmptyFolder(int folderFd, int depth) {
    DIR* dir = fdopendir(folderFd);
    if (!dir) {
        close(folderFd);
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    bool ok = errno == 0;
    int fd = dirfd(dir);
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
                ok = false;
            }
            continue;
        }
        // O_NOFOLLOW: a folder swapped for a link since fstatat is not entered.
        int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno == ELOOP || errno == ENOTDIR) {
                ok = unlinkat(fd, name.c_str(), 0) == 0 && ok;
            } else {
                ok = false;
            }
            continue;
        }
        if (depth >= kMaxDepth || !EmptyFolder(child, depth + 1)) {
            if (depth >= kMaxDepth) {
                close(child);
            }
            ok = false;
            continue;
        }
        if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace

bool GetSpecialFolderPath(int folderId, std::string& path) {
    return SWFolders::SpecialFolder(folderId, path);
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
        if (!IsFolder(part)) {
            mkdir(part.c_str(), mode);
        }
    }
    return true;
}

int64_t GetDiskFreeBytes(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool DeleteFolderContents(const std::string& folder) {
    std::string path = folder;
    // A trailing '/' would make the kernel follow a final link, which O_NOFOLLOW must see.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty() || path == "/") {
        return false;  // emptying the whole file system is never what a caller meant
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    return EmptyFolder(fd, 0);
}

}  // namespace FileUtils
