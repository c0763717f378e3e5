#include "common/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "common/ZEMProductNames.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace FileUtils {

namespace {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
