#include "common/SWLogger.h"

#include "platform/SWFileOps.h"

#include <fcntl.h>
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
#include <utility>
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

// A log, its lock and its older file are the writers' own: a regular file of one name owned by their account.
bool IsOwnFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the name still stands for the open file.
bool NameHolds(const std::string& path, int fd) {
    struct stat named {};
    struct stat open {};
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && SameFile(named, open);
}

// What stands at a name in place of a file of ours, said after "was", and what is said once it is removed.
std::pair<std::string, std::string> Described(const std::string& path, const struct stat& info) {
    const std::string removed = "it was removed and a new log started.";
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX] = {};
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        return {std::string("a link to ") + (length > 0 ? target : "?"),
                "the link was removed and a new log started."};
    }
    if (S_ISDIR(info.st_mode)) {
        return {"a folder", removed};
    }
    if (!S_ISREG(info.st_mode)) {
        return {"not a regular file", removed};
    }
    if (info.st_nlink > 1) {
        return {"a second name of another file", "the name was removed and a new log started."};
    }
    return {"a file of another account (uid " + std::to_string(info.st_uid) + ")", removed};
}

// Puts a new empty file of ours with `mode` at the name in place of what stands there (`found`), in one step:
// the name is never free for another account to take meanwhile. A link is never followed, a hard link's other
// name keeps its file, and a folder that is not empty is left under the hidden name it was moved to. Says so
// on standard error. `file` stays closed when what stood there was another writer's new file of ours after
// all: it is put back, and the caller looks again. False, with the reason, when nothing could be put there.
bool ReplaceAtName(const std::string& path, mode_t mode, const struct stat& found, SWFileDescriptor& file,
                   std::string& error) {
    const auto [was, removedText] = Described(path, found);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    SWFileDescriptor fresh;
    std::string aside;
    if (!SWFileOps::CreateUniqueFile(folder, "." + name + ".", "", mode, fresh, aside, error) ||
        !SWFileOps::ExchangeNames(aside, path, error)) {
        if (!aside.empty()) {
            unlink(aside.c_str());
        }
        std::fprintf(stderr, "Log file %s was %s; it was left, and nothing is logged.\n", path.c_str(),
                     was.c_str());
        return false;
    }
    // `aside` now names what stood at the log's name.
    struct stat displaced {};
    struct stat created {};
    const bool gone = lstat(aside.c_str(), &displaced) != 0;  // removed meanwhile
    if (!gone && fstat(fresh.Get(), &created) == 0 && IsOwnFile(displaced) && !SameFile(displaced, created)) {
        std::string ignored;
        if (SWFileOps::ExchangeNames(aside, path, ignored)) {
            unlink(aside.c_str());
        }
        return true;
    }
    const bool removed =
        gone || (S_ISDIR(displaced.st_mode) ? rmdir(aside.c_str()) == 0 : unlink(aside.c_str()) == 0);
    std::fprintf(
        stderr, "Log file %s was %s; %s\n", path.c_str(), was.c_str(),
        removed ? removedText.c_str() : ("it was moved to " + aside + " and a new log started.").c_str());
    // A service's umask would otherwise keep the file from the readers its mode names.
    fchmod(fresh.Get(), mode);
    if (fcntl(fresh.Get(), F_SETFL, O_APPEND) == 0) {
        file.Reset(fresh.Release());
    }
    return true;
}

// Opens a log (or its lock) for appending, creating it with `mode` when it is missing. Only a file of ours
// alone is ever written: a link at the name, hard or symbolic, is never followed, or lines would land in
// whatever it points to; a file another account put there would hand it every line. Whatever stands at the
// name instead (those, a FIFO, socket, device node or folder) is replaced by a new file of ours, so logging
// goes on. What stood there holds none of our lines: setting it aside as the older file would throw away the
// real one kept there. Nothing but a regular file is opened to look at it.
void OpenOwnFile(const std::string& path, mode_t mode, SWFileDescriptor& file, std::string& error) {
    constexpr int kTries = 4;  // another account may put something at the name again at once
    for (int tries = 0; tries < kTries; ++tries) {
        if (SWFileOps::OpenForAppend(path, mode, file, error)) {
            struct stat info {};
            if (fstat(file.Get(), &info) == 0 && IsOwnFile(info)) {
                return;
            }
            file.Reset();
        } else if (errno != ELOOP && errno != EISDIR && errno != EINVAL) {
            return;  // a missing folder, no rights: the error says why
        }
        struct stat found {};
        if (lstat(path.c_str(), &found) != 0 || IsOwnFile(found)) {
            continue;  // changed meanwhile: look again
        }
        if (!ReplaceAtName(path, mode, found, file, error)) {
            return;
        }
        if (file.Valid()) {
            return;
        }
    }
    error = "Could not open '" + path + "': something else is put at its name again and again";
}

// Takes the roll-over lock: "<log>.lock" beside the log, which only the writers' account may open, so no
// other account can hold it, while the log stays open to every reader. True without a lock where none can be
// taken (a folder that takes no new file, a file system without locks): the log rolls over unguarded then.
bool TakeRollOverLock(const std::string& path, int tries, SWFileDescriptor& lock) {
    constexpr struct timespec kPause = {0, 20 * 1000 * 1000};
    const std::string lockPath = path + ".lock";
    for (; tries > 0; --tries) {
        std::string ignored;
        OpenOwnFile(lockPath, 0600, lock, ignored);
        if (!lock.Valid()) {
            return true;
        }
        int result;
        do {
            result = flock(lock.Get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0 && errno != EWOULDBLOCK) {
            return true;
        }
        // A lock file replaced meanwhile guards nothing: the one at the name counts.
        if (result == 0 && NameHolds(lockPath, lock.Get())) {
            return true;
        }
        lock.Reset();
        if (tries > 1) {
            nanosleep(&kPause, nullptr);
        }
    }
    return false;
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
    OpenOwnFile(mstrFilePath, 0644, mFile, mstrOpenError);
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

// Called under mLock before a line of lineSize bytes is written; false when the line is to be dropped.
bool SWLogger::mblnRollOver(size_t lineSize) {
    struct stat open {};
    if (fstat(mFile.Get(), &open) != 0 || static_cast<uint64_t>(open.st_size) + lineSize <= mMaxFileSize) {
        return true;
    }
    // Other processes may append to the same file and reach the limit at the same line: the lock lets one of
    // them rename it, and the others then find a new file under the name and only reopen. Only the writers'
    // account can take it, and a writer holds it for a rename and an open. While one holds it longer (stopped
    // in a debugger), the log goes on past its limit; at twice the limit its lines are dropped until the lock
    // is free: a log must never fill the disk, and rolling over without the lock could let two writers each
    // rename, the second throwing away the file just rotated.
    SWFileDescriptor lock;  // held until the new file is open
    if (NameHolds(mstrFilePath, mFile.Get())) {
        constexpr int kTries = 5;          // 20 ms apart
        constexpr int kTriesAtTwice = 50;  // a second
        const bool atTwice = static_cast<uint64_t>(open.st_size) + lineSize > 2 * mMaxFileSize;
        const int tries = atTwice ? (mblnDropping ? 1 : kTriesAtTwice) : (mblnLockRefused ? 1 : kTries);
        if (!TakeRollOverLock(mstrFilePath, tries, lock)) {
            const std::string why = "one of its writers holds its roll-over lock (" +
                                    std::system_category().message(EWOULDBLOCK) + ")";
            if (atTwice) {
                if (!mblnDropping) {
                    std::fprintf(
                        stderr,
                        "Log file %s is at twice its limit and %s: its lines are dropped until it can roll over.\n",
                        mstrFilePath.c_str(), why.c_str());
                }
                mblnDropping = true;
                return false;
            }
            if (!mblnLockRefused) {
                std::string ignored;
                SWFileOps::AppendRecord(mFile.Get(),
                                        mstrFormatLine("Log file " + mstrFilePath + " could not roll over: " +
                                                       why + "; it goes on past its limit."),
                                        ignored);
            }
            mblnLockRefused = true;
            return true;
        }
        mblnLockRefused = false;
        mblnDropping = false;
        const std::string old = OldLogPath(mstrFilePath);
        if (NameHolds(mstrFilePath, mFile.Get()) && rename(mstrFilePath.c_str(), old.c_str()) != 0) {
            // A folder at the older file's name is replaced as one at the log's name would be.
            struct stat atOld {};
            SWFileDescriptor placeholder;
            std::string ignored;
            if (lstat(old.c_str(), &atOld) != 0 || !S_ISDIR(atOld.st_mode) ||
                !ReplaceAtName(old, 0644, atOld, placeholder, ignored) ||
                rename(mstrFilePath.c_str(), old.c_str()) != 0) {
                // A folder we may not rename in: emptied in place, because a log must never fill the disk.
                if (ftruncate(mFile.Get(), 0) == 0) {
                    return true;
                }
            }
        }
    }
    SWFileDescriptor fresh;
    std::string error;
    OpenOwnFile(mstrFilePath, 0644, fresh, error);
    if (!fresh.Valid()) {
        std::fprintf(stderr, "%s; its lines are dropped.\n", error.c_str());
    }
    mFile.Reset(fresh.Release());
    return true;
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
    if (!mblnRollOver(line.size()) || !mFile.Valid()) {
        return;
    }
    // A line cut short on a full disk is not written again: it could only land as a separate piece.
    std::string ignored;
    SWFileOps::AppendRecord(mFile.Get(), line, ignored);
}
