#include "ZEM/Administrator/ZEMWalkFile.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SWFileOps.h"

namespace {

// This thread's file-system identity for one scope: the kernel checks and owns what it creates as that
// user, while the rest of the process stays root.
class FileSystemIdentity {
  public:
    explicit FileSystemIdentity(const SWChildProcess::Identity& owner) : mblnChanged(owner.change) {
        if (mblnChanged) {
            setfsgid(owner.gid);
            setfsuid(owner.uid);
        }
    }
    ~FileSystemIdentity() {
        if (mblnChanged) {
            setfsuid(geteuid());
            setfsgid(getegid());
        }
    }
    FileSystemIdentity(const FileSystemIdentity&) = delete;
    FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;

  private:
    bool mblnChanged;
};

}  // namespace

bool ZEMOpenWalkFile(const std::string& home, const std::string& folder, const std::string& name,
                     const SWChildProcess::Identity& owner, SWFileDescriptor& file, std::string& errorText) {
    const std::string path = folder + name;
    if (home.empty() || home[0] != '/' || folder.rfind(home + "/", 0) != 0) {
        errorText = "Refused to write '" + path + "': no home folder is known for the walk files.";
        return false;
    }
    const uid_t writer = owner.change ? owner.uid : geteuid();
    FileSystemIdentity identity(owner);
    // Below the home each folder from its parent, made where missing, never through a link: a root program
    // must not be led into a folder of someone else's choosing. A link to the home itself is the machine's.
    SWFileDescriptor dir;
    std::string error;
    if (!SWFileOps::OpenFolderBelowHome(home, folder.substr(home.size() + 1), writer, dir, error, 0755)) {
        if (errno == ELOOP || errno == ENOTDIR) {
            errorText = "Refused to write into '" + folder + "': a link or a file stands on its path.";
        } else if (errno == EPERM) {
            errorText =
                "Refused to write into '" + folder + "': a folder on its path belongs to another user.";
        } else {
            errorText = error;
        }
        return false;
    }
    // No O_TRUNC: what is at the name is checked before anything in it is given up.
    file.Reset(
        openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!file.Valid()) {
        errorText = errno == ELOOP ? "Refused to write '" + path + "': it is a link."
                                   : SWFileOps::ErrorText("Could not create", path, errno);
        return false;
    }
    struct stat info {};
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != writer ||
        info.st_nlink != 1) {
        file.Reset();
        errorText = "Refused to write '" + path + "': not a regular file of its writer with one name.";
        return false;
    }
    if (ftruncate(file.Get(), 0) != 0) {
        errorText = SWFileOps::ErrorText("Could not empty", path, errno);
        file.Reset();
        return false;
    }
    return true;
}
