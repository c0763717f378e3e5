#include "platform/SWTextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

std::string ErrorText(const std::string& what, const std::string& path, int err) {
    return what + " '" + path + "': " + std::system_category().message(err);
}

// Closes the descriptor and removes the temporary file unless the save went through.
class TempFile {
  public:
    ~TempFile() {
        if (mintFile >= 0) {
            ::close(mintFile);
        }
        if (!mstrPath.empty()) {
            ::unlink(mstrPath.c_str());
        }
    }
    bool Create(const std::string& target, std::string& errorText) {
        std::string name = target + ".tmpXXXXXX";
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            errorText = ErrorText("Could not create a temporary file for", target, errno);
            return false;
        }
        mintFile = fd;
        mstrPath = name;
        return true;
    }
    // Closes the descriptor, reporting the error a delayed write may raise only there.
    bool Close(std::string& errorText) {
        int fd = mintFile;
        mintFile = -1;
        if (::close(fd) != 0) {
            errorText = ErrorText("Could not close", mstrPath, errno);
            return false;
        }
        return true;
    }
    void Keep() { mstrPath.clear(); }
    int File() const { return mintFile; }
    const std::string& Path() const { return mstrPath; }

  private:
    int mintFile = -1;
    std::string mstrPath;
};

bool WriteAll(int fd, const std::string& bytes, const std::string& path, std::string& errorText) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            errorText = ErrorText("Could not write", path, errno);
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced does not undo a finished save.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool SWTextFile::Read(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return true;
}

bool SWTextFile::WriteAtomic(const std::string& path, const std::string& text, mode_t mode) {
    std::string ignored;
    return WriteAtomic(path, text, mode, ignored);
}

bool SWTextFile::WriteAtomic(const std::string& path, const std::string& text, mode_t mode,
                             std::string& errorText) {
    if (path.empty()) {
        errorText = "No file name given";
        return false;
    }
    TempFile temp;
    if (!temp.Create(path, errorText)) {
        return false;
    }
    if (::fchmod(temp.File(), mode) != 0) {
        errorText = ErrorText("Could not set the mode of", temp.Path(), errno);
        return false;
    }
    if (!WriteAll(temp.File(), text, temp.Path(), errorText)) {
        return false;
    }
    if (::fsync(temp.File()) != 0) {
        errorText = ErrorText("Could not flush", temp.Path(), errno);
        return false;
    }
    if (!temp.Close(errorText)) {
        return false;
    }
    if (::rename(temp.Path().c_str(), path.c_str()) != 0) {
        errorText = ErrorText("Could not replace", path, errno);
        return false;
    }
    temp.Keep();
    std::string folder = std::filesystem::path(path).parent_path().string();
    SyncFolder(folder.empty() ? "." : folder);
    return true;
}
