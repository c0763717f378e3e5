#include "ScanEngine/KRSQLiteRegularFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The refused path of this thread, without allocating inside SQLite's call.
thread_local char tRefused[4096];

// The character devices SQLite itself opens: its seed, and the stand-in for a low descriptor.
bool IsLibraryDevice(const char* path) {
    return std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0;
}

int OpenWithoutWaiting(const char* path, int flags, int mode) {
    // O_NOCTTY: a terminal, refused below, would otherwise stay the terminal of a program that had none.
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
    if (fd < 0) {
        return fd;
    }
    struct stat info {};
    const bool usable = ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ||
                                                    (S_ISCHR(info.st_mode) && IsLibraryDevice(path)));
    if (!usable) {
        ::close(fd);
        std::snprintf(tRefused, sizeof(tRefused), "%s", path);
        errno = ENXIO;
        return -1;
    }
    // Reads and writes of the file itself wait as SQLite expects them to.
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

}  // namespace

bool KRSQLiteOpenRegularFilesOnly(std::string& errorText) {
    static std::once_flag once;
    static int status = SQLITE_ERROR;
    std::call_once(once, [] {
        sqlite3_vfs* layer = sqlite3_vfs_find("unix");
        if (layer && layer->iVersion >= 3 && layer->xSetSystemCall) {
            status = layer->xSetSystemCall(layer, "open",
                                           reinterpret_cast<sqlite3_syscall_ptr>(&OpenWithoutWaiting));
        }
    });
    if (status != SQLITE_OK) {
        errorText = "SQLite's file opening could not be bounded: " + std::string(sqlite3_errstr(status));
        return false;
    }
    return true;
}

std::string KRSQLiteTakeRefusal() {
    if (tRefused[0] == 0) {
        return std::string();
    }
    std::string text = std::string(tRefused) + " is no regular file.";
    tRefused[0] = 0;
    return text;
}
