#include "common/SWLogger.h"

#include "platform/SWFileOps.h"

#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

std::string SWFormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return std::string();
    }
    if (static_cast<size_t>(length) < sizeof small) {
        return std::string(small, static_cast<size_t>(length));
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    return std::string(large.data(), static_cast<size_t>(length));
}

std::string SWFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = SWFormatV(format, args);
    va_end(args);
    return text;
}

namespace {

bool IsSecondName(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_nlink > 1;
}

// Opens the log for appending. A link at its name is never followed, or lines would land in whatever it
// points to: it is removed and a new log started, so logging goes on. The link holds none of our lines;
// setting it aside as the older file would throw away the real one kept there. A hard link is a link too:
// an account that may write a shared logs folder can give any file of ours on its file system the log's
// name. Removing that name leaves the file under its other one. A FIFO, socket or device node someone made
// at the name is removed the same way, so the lines go on in a new log instead of nowhere; a folder is left.
void OpenLogFile(const std::string& path, SWFileDescriptor& file, std::string& error) {
    const std::string secondName = "Could not open '" + path + "': it is a second name of another file";
    std::string was;  // what stood at the name, said after "was"
    std::string removedText = "it was removed and a new log started.";
    if (SWFileOps::OpenForAppend(path, 0644, file, error)) {
        if (!IsSecondName(file.Get())) {
            return;
        }
        file.Reset();
        error = secondName;
        was = "a second name of another file";
        removedText = "the name was removed and a new log started.";
    } else {
        const int openError = errno;
        struct stat other {};
        if (lstat(path.c_str(), &other) != 0) {
            return;
        }
        if (openError == ELOOP && S_ISLNK(other.st_mode)) {
            char target[PATH_MAX] = {};
            const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
            was = std::string("a link to ") + (length > 0 ? target : "?");
            removedText = "the link was removed and a new log started.";
        } else if (openError == EINVAL && !S_ISREG(other.st_mode) && !S_ISDIR(other.st_mode) &&
                   !S_ISLNK(other.st_mode)) {
            was = "not a regular file";
        } else {
            return;
        }
    }
    const bool removed = unlink(path.c_str()) == 0;
    std::fprintf(stderr, "Log file %s was %s; %s\n", path.c_str(), was.c_str(),
                 removed ? removedText.c_str() : "it was left, and nothing is logged.");
    if (removed && SWFileOps::OpenForAppend(path, 0644, file, error) && IsSecondName(file.Get())) {
        file.Reset();  // linked again at once
        error = secondName;
    }
}

}  // namespace

SWLogger::SWLogger(const std::string& filePath, bool moduleName, bool timeStamp, bool /*exclusive*/)
    : mstrFilePath(filePath), mblnModuleName(moduleName), mblnTimeStamp(timeStamp) {
    if (mstrFilePath.empty()) {
        return;
    }
    if (mblnModuleName) {
        char path[256];
        ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0) {
            std::string program(path, static_cast<size_t>(length));
            size_t slash = program.rfind('/');
            mstrModule = slash == std::string::npos ? program : program.substr(slash);
        }
    }
    OpenLogFile(mstrFilePath, mFile, mstrOpenError);
}

SWLogger::~SWLogger() {
    Close();
}

bool SWLogger::IsOpen() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFile.Valid();
}

std::string SWLogger::OpenError() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mFile.Valid() ? std::string() : mstrOpenError;
}

void SWLogger::SetMaxFileSize(uint64_t bytes) {
    // Room for a stamp and a message of some length, whatever the setting says.
    constexpr uint64_t kSmallest = 4096;
    std::lock_guard<std::mutex> guard(mLock);
    mMaxFileSize = bytes == 0 ? kDefaultMaxFileSize : std::max(bytes, kSmallest);
}

std::string SWLogger::OldLogPath(const std::string& path) {
    constexpr std::string_view kLog = ".log";
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() - nameStart > kLog.size() &&
        strcasecmp(path.c_str() + path.size() - kLog.size(), kLog.data()) == 0) {
        return path.substr(0, path.size() - kLog.size()) + ".old" + path.substr(path.size() - kLog.size());
    }
    return path + ".old";
}

bool SWLogger::mblnLockWithoutWaiting() {
    // Our own writers hold the lock only for a rename and an open; anything holding it longer is another
    // account (the log is open to every reader, and a read-only descriptor takes a lock as well).
    constexpr int kTries = 5;
    constexpr struct timespec kPause = {0, 20 * 1000 * 1000};
    for (int tries = mblnLockRefused ? 1 : kTries; tries > 0; --tries) {
        int result;
        do {
            result = flock(mFile.Get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        // A file system without locks rolls over unguarded, as it always did.
        if (result == 0 || errno != EWOULDBLOCK) {
            return true;
        }
        if (tries > 1) {
            nanosleep(&kPause, nullptr);
        }
    }
    return false;
}

// Called under mLock before a line of lineSize bytes is written.
void SWLogger::mRollOver(size_t lineSize) {
    struct stat open {};
    if (fstat(mFile.Get(), &open) != 0 || static_cast<uint64_t>(open.st_size) + lineSize <= mMaxFileSize) {
        return;
    }
    // Other processes may append to the same file and reach the limit at the same line: the lock lets one of
    // them rename it, and the others then find a new file under the name and only reopen. While another
    // program keeps the lock, the log goes on past its limit; at twice the limit it rolls over without the
    // lock, because a log must never fill the disk (the name check below still keeps our own writers from
    // renaming one file twice, but for a narrow race).
    if (!mblnLockWithoutWaiting()) {
        const bool unguarded = static_cast<uint64_t>(open.st_size) + lineSize > 2 * mMaxFileSize;
        if (!mblnLockRefused || unguarded) {
            const std::string why = "another program holds its roll-over lock (" +
                                    std::system_category().message(EWOULDBLOCK) + ")";
            const std::string notice =
                "Log file " + mstrFilePath +
                (unguarded ? " rolls over without its lock at twice its limit: " + why + "."
                           : " could not roll over: " + why + "; it goes on past its limit.");
            std::string ignored;
            SWFileOps::AppendRecord(mFile.Get(), mstrFormatLine(notice), ignored);
        }
        mblnLockRefused = !unguarded;
        if (!unguarded) {
            return;
        }
    } else {
        mblnLockRefused = false;
    }
    struct stat named {};
    if (stat(mstrFilePath.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
        named.st_ino == open.st_ino && rename(mstrFilePath.c_str(), OldLogPath(mstrFilePath).c_str()) != 0) {
        // A folder we may not rename in: emptied in place, because a log must never fill the disk.
        if (ftruncate(mFile.Get(), 0) == 0) {
            flock(mFile.Get(), LOCK_UN);
            return;
        }
    }
    SWFileDescriptor fresh;
    std::string error;
    OpenLogFile(mstrFilePath, fresh, error);
    if (!fresh.Valid()) {
        std::fprintf(stderr, "%s; its lines are dropped.\n", error.c_str());
    }
    mFile.Reset(fresh.Release());  // closing the old descriptor drops its lock
}

void SWLogger::Close() {
    std::lock_guard<std::mutex> guard(mLock);
    mFile.Reset();
}

std::string SWLogger::FormatStamp(const struct tm& localTime) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = localTime.tm_mon >= 0 && localTime.tm_mon < 12 ? localTime.tm_mon : 0;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s %02d, %04d %02d:%02d:%02d", months[month], localTime.tm_mday,
                  localTime.tm_year + 1900, localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    return stamp;
}

void SWLogger::Write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void SWLogger::WriteV(const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    WriteText(SWFormatV(format, args));
}

std::string SWLogger::mstrFormatLine(const std::string& message) const {
    std::string line;
    line.reserve(message.size() + 48);
    if (mblnModuleName) {
        line += mstrModule;
        line += '\t';
    }
    if (mblnTimeStamp) {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        line += FormatStamp(local);
        line += '\t';
    }
    line += message;
    if (line.size() + 2 > mMaxFileSize) {
        line.resize(mMaxFileSize - 2);  // one line never takes a file past its limit
    }
    line += "\r\n";
    return line;
}

void SWLogger::WriteText(const std::string& message) {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mFile.Valid()) {
        return;
    }
    const std::string line = mstrFormatLine(message);
    mRollOver(line.size());
    if (!mFile.Valid()) {
        return;
    }
    // A line cut short on a full disk is not written again: it could only land as a separate piece.
    std::string ignored;
    SWFileOps::AppendRecord(mFile.Get(), line, ignored);
}
