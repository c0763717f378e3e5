#include "ScanEngine/KRSQLiteRegularFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/SWFileDescriptor.h"

namespace {

// The refused path of this thread, without allocating inside SQLite's call.
thread_local char tRefused[4096];

// The character devices SQLite itself opens: its seed, and the stand-in for a low descriptor.
bool IsLibraryDevice(const char* path) {
    return std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0;
}

// What SQLite may be handed: regular files, the folders it syncs, and the devices it opens itself.
bool IsUsable(const char* path, const struct stat& info) {
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || (S_ISCHR(info.st_mode) && IsLibraryDevice(path));
}

int Refuse(const char* path) {
    std::snprintf(tRefused, sizeof(tRefused), "%s", path);
    errno = ENXIO;
    return -1;
}

int OpenWithoutWaiting(const char* path, int flags, int mode) {
    // What stands at the name is looked at first, so that no device's driver and no FIFO's peer sees an
    // open; a name that does not exist yet is made by the open itself.
    struct stat before {};
    if (::stat(path, &before) == 0 && !IsUsable(path, before)) {
        return Refuse(path);
    }
    // O_NOCTTY: a terminal, refused below, would otherwise stay the terminal of a program that had none.
    SWFileDescriptor fd(::open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode)));
    if (!fd.Valid()) {
        return -1;
    }
    // Confirmed on what was opened: the name may have been swapped since.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !IsUsable(path, info)) {
        fd.Reset();
        return Refuse(path);
    }
    // Reads and writes of the file itself wait as SQLite expects them to.
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd.Get(), F_GETFL);
        if (status == -1 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
            const int error = errno;
            fd.Reset();
            errno = error;
            return -1;
        }
    }
    // SQLite owns the descriptor from here on.
    return fd.Release();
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
