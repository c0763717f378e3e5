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

using SWFileOps::IsOwnFile;

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The folder a log lives in, open as a descriptor, and its path, which names its files in messages.
struct Place {
    int folder;
    const std::string& path;  // ends in '/', or empty
    std::string Of(const std::string& name) const { return path + name; }
};

// Whether the folder has not been removed.
bool FolderStands(const Place& place) {
    struct stat info {};
    return fstat(place.folder, &info) == 0 && info.st_nlink > 0;
}

// Whether the name still stands for the open file.
bool NameHolds(const Place& place, const std::string& name, int fd) {
    struct stat named {};
    struct stat open {};
    return fstatat(place.folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
           SameFile(named, open);
}

// Which of a log's names is replaced: it decides what the message says happens next.
enum class Role { Log, Old, Lock };

struct Description {
    std::string label;  // "Log file <path>"
    std::string was;    // what stood there, said after "was"
    std::string it;     // how it is called once removed
    std::string then;   // what follows its removal
};

Description Describe(const Place& place, const std::string& name, const struct stat& info, Role role) {
    Description what;
    what.label = (role == Role::Lock ? "Roll-over lock " : "Log file ") + place.Of(name);
    what.then = role == Role::Log   ? "a new log started."
                : role == Role::Old ? "the log rolled over to its name."
                                    : "a new lock was made.";
    what.it = "it";
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX] = {};
        const ssize_t length = readlinkat(place.folder, name.c_str(), target, sizeof target - 1);
        what.was = std::string("a link to ") + (length > 0 ? target : "?");
        what.it = "the link";
    } else if (S_ISDIR(info.st_mode)) {
        what.was = "a folder";
    } else if (!S_ISREG(info.st_mode)) {
        what.was = "not a regular file";
    } else if (info.st_nlink > 1) {
        what.was = "a second name of another file";
        what.it = "the name";
    } else if (info.st_uid != geteuid()) {
        what.was = "a file of another account (uid " + std::to_string(info.st_uid) + ")";
    } else {
        what.was = "a file of this account that it may not write";
    }
    return what;
}

// A log, its lock and its older file as the writers keep them: a file of ours that this account may write
// (without CAP_DAC_OVERRIDE, root too obeys its mode).
bool IsWritableOwnFile(const struct stat& info) {
    return IsOwnFile(info) && (info.st_mode & S_IWUSR) != 0;
}

// What OpenOwnFile puts a new file in place of: anything else.
bool Replaceable(const struct stat& info) {
    return !IsWritableOwnFile(info);
}

bool IsRefusal(int err) {
    return err == EACCES || err == EPERM;
}

// Puts a new empty file of ours with `mode` at the name in place of what stands there (`found`), in one step:
// the name is never free for another account to take meanwhile. A link is never followed, a hard link's other
// name keeps its file, and a folder that is not empty is left under the hidden name it was moved to. Says so
// on standard error; the caller says why when nothing could be put there. `file` stays closed when another
// writer's new file of ours stands at the name after all; the caller looks again. A file of ours moved aside
// in place of `found` is another writer's new log: it is put back, even when the roll-over lock is held, as
// a lock replaced meanwhile may have had two holders. False, with the reason and errno, when nothing could
// be put there.
bool ReplaceAtName(const Place& place, const std::string& name, mode_t mode, const struct stat& found,
                   Role role, SWFileDescriptor& file, std::string& error) {
    const Description what = Describe(place, name, found, role);
    SWFileDescriptor fresh;
    std::string aside;
    std::string ignored;
    struct stat made {};
    const bool created =
        SWFileOps::CreateUniqueFileAt(place.folder, "." + name + ".", "", mode, fresh, aside, ignored) &&
        fstat(fresh.Get(), &made) == 0;
    // Closed before its names change: where names cannot be swapped, removing the name of an open file
    // leaves it a hidden second name for as long as it stays open (NFS, FUSE), and every other writer would
    // take the log for a second name of another file.
    fresh.Reset();
    const bool swapped = created && SWFileOps::ExchangeNamesAt(place.folder, aside, name, ignored);
    const int err = errno;
    // EEXIST: where names cannot be swapped, another writer made its file at the free name; `aside` then
    // names what stood there.
    if (!swapped && !(created && err == EEXIST)) {
        if (created) {
            unlinkat(place.folder, aside.c_str(), 0);
        }
        error = "Could not open '" + place.Of(name) + "': it is " + what.was + " and cannot be replaced (" +
                std::system_category().message(err) + ")";
        errno = err;
        return false;
    }
    struct stat displaced {};
    const bool gone = fstatat(place.folder, aside.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0;
    const bool ours = !gone && IsOwnFile(displaced) && !SameFile(displaced, made);
    if (ours && swapped && !SameFile(displaced, found)) {
        // Another writer's new log: it goes back, and ours goes.
        if (SWFileOps::ExchangeNamesAt(place.folder, aside, name, ignored)) {
            unlinkat(place.folder, aside.c_str(), 0);
        }
        return true;
    }
    if (ours) {
        return true;  // a file of ours is never removed here: it stays under the hidden name
    }
    const bool removed =
        gone || unlinkat(place.folder, aside.c_str(), S_ISDIR(displaced.st_mode) ? AT_REMOVEDIR : 0) == 0;
    std::fprintf(stderr, "%s was %s; %s\n", what.label.c_str(), what.was.c_str(),
                 (removed ? what.it + " was removed and " + what.then
                          : "it was moved to " + place.Of(aside) + " and " + what.then)
                     .c_str());
    if (!swapped) {
        return true;
    }
    // Only the very file put there is taken: another writer may have replaced it meanwhile.
    struct stat opened {};
    if (SWFileOps::OpenForAppendAt(place.folder, name, place.Of(name), mode, fresh, ignored) &&
        fstat(fresh.Get(), &opened) == 0 && SameFile(opened, made)) {
        // A service's umask would otherwise keep the file from the readers its mode names.
        fchmod(fresh.Get(), mode);
        file.Reset(fresh.Release());
    }
    return true;
}

// Who keeps other writers of the log from replacing at the same time: OpenOwnFile takes the roll-over lock
// for it, or its caller holds it already.
enum class Turns { TakeLock, LockHeld };

bool TakeRollOverLock(const Place& place, const std::string& lockName, int tries, SWFileDescriptor& lock,
                      std::string& refusal);

// Opens a log (or its lock) for appending, creating it with `mode` when it is missing. Only a file of ours
// alone is ever written: a link at the name, hard or symbolic, is never followed, or lines would land in
// whatever it points to; a file another account put there would hand it every line. Whatever stands at the
// name instead (those, a FIFO, socket, device node, folder, or a file this account may not write) is replaced
// by a new file of ours, so logging goes on. What stood there holds none of our lines: setting it aside as
// the older file would throw away the real one kept there. Nothing but a regular file is opened to look at
// it. `refused`: what stands there could not be replaced, as a sticky folder keeps another account's file,
// or the roll-over lock that writers take turns under could not be taken for what stands at its names.
void OpenOwnFile(const Place& place, const std::string& name, mode_t mode, Role role, Turns turns,
                 SWFileDescriptor& file, std::string& error, bool& refused) {
    constexpr int kTries = 4;           // another account may put something at the name again at once
    constexpr int kTriesForTurns = 50;  // a second, 20 ms apart
    refused = false;
    for (int tries = 0; tries < kTries; ++tries) {
        int err = 0;
        if (SWFileOps::OpenForAppendAt(place.folder, name, place.Of(name), mode, file, error)) {
            struct stat info {};
            if (fstat(file.Get(), &info) == 0 && IsOwnFile(info)) {
                return;
            }
            file.Reset();
        } else if (err = errno; err == ENOENT && FolderStands(place) && tries + 1 < kTries) {
            continue;  // made by one writer and rolled over by another between two looks: looked at again
        } else if (err != ELOOP && err != EISDIR && err != EINVAL && !IsRefusal(err)) {
            return;  // a missing folder, no space: the error says why
        }
        struct stat found {};
        if (fstatat(place.folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            if (IsRefusal(err) && tries + 1 == kTries) {
                return;  // nothing there, again and again: the folder takes no new file
            }
            continue;  // changed meanwhile (another writer moves it aside): look again
        }
        if (!Replaceable(found)) {
            continue;  // another writer's new file
        }
        // Writers of the log that meet here take turns; the one after finds the file the first put there.
        // Without the lock they could not: what stands at its name that cannot be replaced is a refusal.
        SWFileDescriptor lock;
        std::string refusal;
        if (turns == Turns::TakeLock &&
            TakeRollOverLock(place, name + ".lock", kTriesForTurns, lock, refusal) && !refusal.empty()) {
            error = refusal;
            refused = true;
            return;
        }
        if (lock.Valid()) {
            // Looked at again by inode: what the writer before put there, even the very file seen before (one
            // with a second name for a moment, where names cannot be swapped), is opened, not replaced.
            struct stat now {};
            if (fstatat(place.folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                !SameFile(now, found) || !Replaceable(now)) {
                continue;
            }
        }
        if (!ReplaceAtName(place, name, mode, found, role, file, error)) {
            if (errno == ENOENT) {
                continue;  // moved meanwhile, where names cannot be swapped (another writer replaces it)
            }
            refused = IsRefusal(errno);
            return;
        }
        if (file.Valid()) {
            return;
        }
    }
    error = "Could not open '" + place.Of(name) + "': something else is put at its name again and again";
}

// Whether the name still stands for what was found there, by identity and owner: a lock made since at a
// reused inode number is no longer what was found.
bool StillFound(const struct stat& now, const struct stat& found) {
    return SameFile(now, found) && now.st_uid == found.st_uid && now.st_mode == found.st_mode;
}

enum class Removal { Done, Busy, Failed, Refused };

// "a folder of another account (uid 65534)": what stands at a name the writers make for themselves alone.
std::string KindAndOwner(const struct stat& info) {
    const std::string kind = S_ISDIR(info.st_mode)   ? "a folder"
                             : S_ISLNK(info.st_mode) ? "a link"
                             : S_ISREG(info.st_mode) ? "a file"
                                                     : "something that is not a regular file";
    return kind + (info.st_uid == geteuid()
                       ? std::string(" of this account")
                       : " of another account (uid " + std::to_string(info.st_uid) + ")");
}

// Moves a folder of ours from `from` to a new hidden name beside the log's: its name, or empty when it stays.
std::string LeaveUnderHiddenName(const Place& place, const std::string& name, const std::string& from) {
    SWFileDescriptor placeholder;
    std::string hidden;
    std::string ignored;
    if (!SWFileOps::CreateUniqueFileAt(place.folder, "." + name + ".", "", 0600, placeholder, hidden,
                                       ignored)) {
        return std::string();
    }
    placeholder.Reset();
    unlinkat(place.folder, hidden.c_str(), 0);
    return renameat(place.folder, from.c_str(), place.folder, hidden.c_str()) == 0 ? hidden : std::string();
}

// Removes what stands at the lock's name (`found`: not a lock of ours), saying so on standard error. Writers
// remove one at a time, each while it holds ".<lock>.removing", a folder only one of them can make: one that
// found it before another writer removed it and made a lock there would otherwise remove that lock, which
// its maker may hold, and neither a removal nor a rename can be made to spare a newer file. Busy while
// another writer holds it. A folder that is not empty is left under a hidden name. Failed, with the reason
// and errno, when it could not be removed; Refused, with the reason, when anything but a folder of ours
// stands at the removal folder's name: no writer can then remove what stands at the lock's name without
// risking the lock another writer has just made there.
Removal RemoveFromLockName(const Place& place, const std::string& name, const struct stat& found,
                           std::string& error) {
    const std::string token = "." + name + ".removing";
    const auto fail = [&](int err) {
        error = "Could not open '" + place.Of(name) + "': it is " +
                Describe(place, name, found, Role::Lock).was + " and cannot be replaced (" +
                std::system_category().message(err) + ")";
        errno = err;
        return Removal::Failed;
    };
    if (mkdirat(place.folder, token.c_str(), 0700) != 0) {
        if (errno != EEXIST) {
            return fail(errno);
        }
        struct stat held {};
        if (fstatat(place.folder, token.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0) {
            return Removal::Done;  // just given up: looked at again
        }
        if (!S_ISDIR(held.st_mode) || held.st_uid != geteuid()) {
            error = "Could not open '" + place.Of(name) + "': it is " +
                    Describe(place, name, found, Role::Lock).was + ", and " + place.Of(token) +
                    ", which its writers hold while they replace it, is " + KindAndOwner(held);
            return Removal::Refused;
        }
        // A writer holds it for a moment; one that ended meanwhile left it behind.
        constexpr time_t kLeftBehind = 10;
        if (time(nullptr) - held.st_mtime < kLeftBehind) {
            return Removal::Busy;
        }
        if (unlinkat(place.folder, token.c_str(), AT_REMOVEDIR) != 0) {
            LeaveUnderHiddenName(place, name, token);
        }
        return Removal::Done;
    }
    const std::string moved = token + "/" + name;
    struct stat now {};
    if (fstatat(place.folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !StillFound(now, found)) {
        unlinkat(place.folder, token.c_str(), AT_REMOVEDIR);
        return Removal::Done;  // removed or replaced meanwhile: looked at again
    }
    const Description what = Describe(place, name, found, Role::Lock);
    // Into a folder of ours, where nothing else can stand at its name.
    if (renameat(place.folder, name.c_str(), place.folder, moved.c_str()) != 0) {
        const int err = errno;
        unlinkat(place.folder, token.c_str(), AT_REMOVEDIR);
        return err == ENOENT ? Removal::Done : fail(err);
    }
    std::string left;
    if (unlinkat(place.folder, moved.c_str(), S_ISDIR(found.st_mode) ? AT_REMOVEDIR : 0) == 0) {
        unlinkat(place.folder, token.c_str(), AT_REMOVEDIR);
    } else {
        // A folder that is not empty: the folder it went into takes a hidden name of its own.
        const std::string hidden = LeaveUnderHiddenName(place, name, token);
        left = hidden.empty() ? moved : hidden + "/" + name;
    }
    std::fprintf(stderr, "%s was %s; %s\n", what.label.c_str(), what.was.c_str(),
                 (left.empty() ? what.it + " was removed and " + what.then
                               : "it was moved to " + place.Of(left) + " and " + what.then)
                     .c_str());
    return Removal::Done;
}

// Opens the roll-over lock, making it when nothing stands at its name. It never takes the place of what
// stood there by a rename: where names cannot be swapped, that leaves the name free for a moment, and two
// writers could each take a lock of their own. `busy`: another writer removes what stands there. `refused`:
// what stands there could not be removed, as a sticky folder keeps another account's file.
void OpenLockFile(const Place& place, const std::string& name, SWFileDescriptor& lock, std::string& error,
                  bool& busy, bool& refused) {
    constexpr int kTries = 4;  // another account may put something at the name again at once
    busy = false;
    refused = false;
    for (int tries = 0; tries < kTries; ++tries) {
        if (SWFileOps::CreateNewFileAt(place.folder, name, place.Of(name), 0600, lock, error)) {
            fchmod(lock.Get(), 0600);  // whatever the umask, so the next writer may open it
            return;
        }
        if (errno != EEXIST) {
            return;  // a folder that takes no new file: the error says why
        }
        struct stat found {};
        if (fstatat(place.folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // removed meanwhile
        }
        if (IsWritableOwnFile(found)) {  // the roll-over lock, any writer's
            struct stat opened {};
            if (SWFileOps::OpenRegularFileAt(place.folder, name, place.Of(name), O_WRONLY, lock, error) &&
                fstat(lock.Get(), &opened) == 0 && SameFile(opened, found)) {
                return;
            }
            lock.Reset();
            continue;  // replaced meanwhile
        }
        switch (RemoveFromLockName(place, name, found, error)) {
            case Removal::Done:
                continue;
            case Removal::Busy:
                busy = true;
                return;
            case Removal::Failed:
                refused = IsRefusal(errno);
                return;
            case Removal::Refused:
                refused = true;
                return;
        }
    }
    error = "Could not open '" + place.Of(name) + "': something else is put at its name again and again";
}

// Takes the roll-over lock: "<log>.lock" beside the log, which only the writers' account may open, so no
// other account can hold it, while the log stays open to every reader. True without a lock where none can be
// taken (a folder that takes no new file, a file system without locks): the log rolls over unguarded then.
// True without a lock, and `refusal` says why, when what stands at the lock's name could not be replaced:
// the caller refuses then, as at a log's name it cannot replace.
bool TakeRollOverLock(const Place& place, const std::string& lockName, int tries, SWFileDescriptor& lock,
                      std::string& refusal) {
    constexpr struct timespec kPause = {0, 20 * 1000 * 1000};
    for (; tries > 0; --tries) {
        bool busy = false;
        bool refused = false;
        std::string error;
        OpenLockFile(place, lockName, lock, error, busy, refused);
        if (!lock.Valid() && !busy) {
            if (refused) {
                refusal = error;
            }
            return true;
        }
        int result = -1;  // busy: another writer removes what stands at the lock's name
        if (lock.Valid()) {
            do {
                result = flock(lock.Get(), LOCK_EX | LOCK_NB);
            } while (result != 0 && errno == EINTR);
            if (result != 0 && errno != EWOULDBLOCK) {
                return true;
            }
        }
        // A lock file replaced meanwhile guards nothing: the one at the name counts.
        if (result == 0 && NameHolds(place, lockName, lock.Get())) {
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
    const size_t slash = mstrFilePath.rfind('/');
    mstrFolder = slash == std::string::npos ? std::string() : mstrFilePath.substr(0, slash + 1);
    mstrName = mstrFilePath.substr(mstrFolder.size());
    if (mblnModuleName) {
        char path[256];
        ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0) {
            std::string program(path, static_cast<size_t>(length));
            size_t slash = program.rfind('/');
            mstrModule = slash == std::string::npos ? program : program.substr(slash);
        }
    }
    std::lock_guard<std::mutex> guard(mLock);
    if (!mblnOpen()) {
        mNextOpen = std::chrono::steady_clock::now() + mReopenInterval;
    }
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

std::string SWLogger::FilePath() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mstrFilePath;
}

void SWLogger::SetMaxFileSize(uint64_t bytes) {
    // Room for a stamp and a message of some length, whatever the setting says.
    constexpr uint64_t kSmallest = 4096;
    std::lock_guard<std::mutex> guard(mLock);
    mMaxFileSize = bytes == 0 ? kDefaultMaxFileSize : std::max(bytes, kSmallest);
}

void SWLogger::SetReopenInterval(std::chrono::steady_clock::duration interval) {
    std::lock_guard<std::mutex> guard(mLock);
    mNextOpen += interval - mReopenInterval;
    mReopenInterval = interval;
}

void SWLogger::SetFallbackFolder(const std::string& folder, std::function<void()> prepare) {
    std::lock_guard<std::mutex> guard(mLock);
    mstrFallbackFolder = folder;
    mPrepareFallback = std::move(prepare);
    if (!mstrFallbackFolder.empty() && mstrFallbackFolder.back() != '/') {
        mstrFallbackFolder += '/';
    }
    if (!mFile.Valid() && mblnRefused && !mblnClosed) {
        mblnMoveToFallback();
    }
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

bool SWLogger::mblnOpen() {
    struct stat folder {};
    if (mFolder.Valid() && fstat(mFolder.Get(), &folder) == 0 && folder.st_nlink == 0) {
        mFolder.Reset();  // removed meanwhile: the one made again at its path, if any, is taken
    }
    if (!mFolder.Valid()) {
        // Checked again, as the program checked it at its start, unless this is that start.
        if (const SWFileOps::RefusedStep step =
                SWFileOps::FindForeignStep(mstrFolder.empty() ? "." : mstrFolder, geteuid());
            mblnFolderOpened && step.kind != SWFileOps::RefusedStep::None) {
            mstrOpenError =
                "Could not open '" + mstrFilePath + "': " + step.path + " may be changed by another account";
            return false;
        }
        // The folder as it is now; from here on every name is opened in it, wherever it is renamed to.
        mFolder.Reset(open(mstrFolder.empty() ? "." : mstrFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        mblnFolderOpened = true;
        if (!mFolder.Valid()) {
            mstrOpenError = SWFileOps::ErrorText("Could not open", mstrFilePath, errno);
            return false;
        }
    }
    OpenOwnFile(Place{mFolder.Get(), mstrFolder}, mstrName, 0644, Role::Log, Turns::TakeLock, mFile,
                mstrOpenError, mblnRefused);
    mRememberFile();
    mblnTorn = false;
    if (!mFile.Valid() && mblnRefused) {
        mblnMoveToFallback();
    }
    return mFile.Valid();
}

// Under mLock, after mstrOpenError says what could not be replaced where. True when the log moved, even if it
// could not be opened there either (mFile then stays closed).
bool SWLogger::mblnMoveToFallback() {
    if (mstrFallbackFolder.empty() || mstrFallbackFolder == mstrFolder) {
        return false;
    }
    if (mPrepareFallback) {
        mPrepareFallback();
    }
    SWFileDescriptor folder(open(mstrFallbackFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
        return false;
    }
    const std::string notice = "Logs folder " + mstrFolder + " is not used for " + mstrName + " (" +
                               mstrOpenError + "): it is in " + mstrFallbackFolder + " instead.";
    std::fprintf(stderr, "%s\n", notice.c_str());
    mFile.Reset();
    mFolder.Reset(folder.Release());
    mstrFolder = mstrFallbackFolder;
    mstrFallbackFolder.clear();
    mstrFilePath = mstrFolder + mstrName;
    mblnRefused = false;
    std::string ignored;
    if (mblnOpen()) {
        mblnAppend(mstrFormatLine(notice), ignored);
    }
    return true;
}

void SWLogger::mLose(const std::string& reason) {
    if (mLostLines++ == 0) {
        mstrLostReason = reason;
    }
}

// Under mLock: what says how many lines were lost and why, to go before the next line that reaches the log;
// empty when none was lost.
std::string SWLogger::mstrLostCount() const {
    if (mLostLines == 0) {
        return std::string();
    }
    return mstrLostReason + ": " +
           (mLostLines == 1 ? "1 line was lost." : std::to_string(mLostLines) + " lines were lost.");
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
    const Place place{mFolder.Get(), mstrFolder};
    SWFileDescriptor lock;  // held until the new file is open
    if (NameHolds(place, mstrName, mFile.Get())) {
        constexpr int kTries = 5;          // 20 ms apart
        constexpr int kTriesAtTwice = 50;  // a second
        const bool atTwice = static_cast<uint64_t>(open.st_size) + lineSize > 2 * mMaxFileSize;
        const int tries = atTwice ? (mblnDropping ? 1 : kTriesAtTwice) : (mblnLockRefused ? 1 : kTries);
        std::string refusal;
        const bool taken = TakeRollOverLock(place, mstrName + ".lock", tries, lock, refusal);
        if (!refusal.empty()) {
            mstrOpenError = refusal;
            if (mblnMoveToFallback()) {
                return true;
            }
        }
        // Nowhere to move to: without the lock, a second writer's rename could throw away the file just
        // rotated, so the log is kept as while another writer holds the lock.
        if (!taken || !refusal.empty()) {
            const std::string why = taken ? "its roll-over lock cannot be taken (" + refusal + ")"
                                          : "one of its writers holds its roll-over lock (" +
                                                std::system_category().message(EWOULDBLOCK) + ")";
            if (atTwice) {
                if (!mblnDropping) {
                    std::fprintf(
                        stderr,
                        "Log file %s is at twice its limit and %s: its lines are dropped until it can roll over.\n",
                        mstrFilePath.c_str(), why.c_str());
                }
                mblnDropping = true;
                mLose("Log file " + mstrFilePath + " was at twice its limit and " + why);
                return false;
            }
            if (!mblnLockRefused) {
                std::string ignored;
                mblnAppend(mstrFormatLine("Log file " + mstrFilePath + " could not roll over: " + why +
                                          "; it goes on past its limit."),
                           ignored);
            }
            mblnLockRefused = true;
            return true;
        }
        mblnLockRefused = false;
        mblnDropping = false;
        const std::string old = OldLogPath(mstrName);
        if (NameHolds(place, mstrName, mFile.Get()) &&
            renameat(place.folder, mstrName.c_str(), place.folder, old.c_str()) != 0) {
            // Whatever else stands at the older file's name is replaced as at the log's name.
            struct stat atOld {};
            SWFileDescriptor placeholder;
            std::string error;
            bool refused = false;
            if (fstatat(place.folder, old.c_str(), &atOld, AT_SYMLINK_NOFOLLOW) == 0 && !IsOwnFile(atOld)) {
                if (!ReplaceAtName(place, old, 0644, atOld, Role::Old, placeholder, error)) {
                    refused = IsRefusal(errno);
                } else if (renameat(place.folder, mstrName.c_str(), place.folder, old.c_str()) != 0) {
                    refused = IsRefusal(errno);
                    error = SWFileOps::ErrorText("Could not roll over to", place.Of(old), errno);
                }
            }
            if (NameHolds(place, mstrName, mFile.Get())) {
                if (refused) {
                    mstrOpenError = error;
                    if (mblnMoveToFallback()) {
                        return true;
                    }
                }
                // Nowhere to roll over to: emptied in place, because a log must never fill the disk.
                if (ftruncate(mFile.Get(), 0) == 0) {
                    mblnTorn = false;
                    return true;
                }
            }
        }
    }
    SWFileDescriptor fresh;
    std::string error;
    bool refused = false;
    OpenOwnFile(place, mstrName, 0644, Role::Log, lock.Valid() ? Turns::LockHeld : Turns::TakeLock, fresh,
                error, refused);
    lock.Reset();
    mFile.Reset(fresh.Release());
    mRememberFile();
    mblnTorn = false;
    if (!mFile.Valid()) {
        mstrOpenError = error;
        mblnRefused = refused;
        if (refused && mblnMoveToFallback() && mFile.Valid()) {
            return true;
        }
        std::fprintf(stderr, "%s; its lines are counted as lost until it opens again.\n",
                     mstrOpenError.c_str());
        mNextOpen = std::chrono::steady_clock::now() + mReopenInterval;
    }
    return true;
}

void SWLogger::Close() {
    std::lock_guard<std::mutex> guard(mLock);
    if (!mblnClosed && mLostLines > 0) {
        // The last word on lines lost since the log last took one: in the log if it opens now, as a program
        // that ends soon after a passing failure reaches no later line.
        std::string ignored;
        if (!((mFile.Valid() || mblnOpen()) && mblnAppend(mstrFormatLine(mstrLostCount()), ignored))) {
            std::fprintf(stderr, "%s\n", mstrLostCount().c_str());
        }
    }
    mblnClosed = true;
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
    if (mblnClosed || mstrFilePath.empty()) {
        return;
    }
    const std::string line = mstrFormatLine(message);
    if (!mFile.Valid()) {
        // A passing failure (no free inode, the folder away for a moment) silences the log only for a while.
        const auto now = std::chrono::steady_clock::now();
        if (now < mNextOpen) {
            mLose(mstrOpenError);
            return;
        }
        if (!mblnOpen()) {
            mNextOpen = now + mReopenInterval;
            mLose(mstrOpenError);
            return;
        }
    }
    const std::string lost = mLostLines == 0 ? std::string() : mstrFormatLine(mstrLostCount());
    if (!mblnRollOver(lost.size() + line.size() + (mblnTorn ? 2 : 0))) {
        return;
    }
    if (!mFile.Valid()) {
        mLose(mstrOpenError);
        return;
    }
    std::string ignored;
    const bool counted = !lost.empty() && mblnAppend(lost, ignored);
    // A line cut short on a full disk is not written again: it could only land as a separate piece.
    std::string error;
    if (!mblnAppend(line, error)) {
        mLostLines = counted ? 0 : mLostLines;
        mLose("Could not write '" + mstrFilePath + "': " + error);
        return;
    }
    // Looked at after the write, so that lines that went into a file removed meanwhile are known.
    if (!mblnNameLeadsToFile()) {
        mFollowName(counted ? lost + line : line, counted);
    } else if (counted) {
        mLostLines = 0;
    }
}

// Under mLock, whenever mFile changes.
void SWLogger::mRememberFile() {
    struct stat info {};
    if (mFile.Valid() && fstat(mFile.Get(), &info) == 0) {
        mFileDevice = info.st_dev;
        mFileInode = info.st_ino;
    } else {
        mFileDevice = 0;
        mFileInode = 0;
    }
}

// Under mLock: one look at the log's name in its folder, the only cost every line adds for it.
bool SWLogger::mblnNameLeadsToFile() const {
    struct stat named {};
    return fstatat(mFolder.Get(), mstrName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == mFileDevice && named.st_ino == mFileInode;
}

// Under mLock, after `written` (a line, after the count of lost lines when `counted`) went into the open file
// and its name was found to lead elsewhere. Another writer's roll-over put the file at the older file's name,
// with the lines: the log is only opened again. Otherwise the file was removed, or moved away, maybe before
// those lines went in: the log is made again at its name (what stands there now is taken or replaced as at
// the start), and they are written again there, after a line that says so when the name was free. A log
// that cannot be made again counts the line as lost, beside those lost before.
void SWLogger::mFollowName(const std::string& written, bool counted) {
    struct stat named {};
    bool free = fstatat(mFolder.Get(), mstrName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0;
    struct stat open {};
    struct stat atOld {};
    const bool rolledOver =
        fstat(mFile.Get(), &open) == 0 &&
        fstatat(mFolder.Get(), OldLogPath(mstrName).c_str(), &atOld, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(open, atOld);
    if (free && !rolledOver) {
        // A writer that rolls over holds the lock from its rename until its new log is open, and may have
        // rolled this file away twice meanwhile: a name still free under the lock was removed.
        constexpr int kTries = 5;  // 20 ms apart
        const Place place{mFolder.Get(), mstrFolder};
        SWFileDescriptor lock;
        std::string ignored;
        free = TakeRollOverLock(place, mstrName + ".lock", kTries, lock, ignored) &&
               fstatat(mFolder.Get(), mstrName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0;
    }
    mFile.Reset();
    const std::string what =
        "Log file " + mstrFilePath + (open.st_nlink == 0 ? " was removed" : " was moved away or removed");
    if (!mblnOpen()) {
        std::fprintf(stderr, "%s%s; its lines are counted as lost until it opens again.\n",
                     rolledOver ? "" : (what + " and could not be made again: ").c_str(),
                     mstrOpenError.c_str());
        mNextOpen = std::chrono::steady_clock::now() + mReopenInterval;
        if (!rolledOver) {
            mLose(mstrOpenError);
        } else if (counted) {
            mLostLines = 0;
        }
        return;
    }
    std::string error;
    if (!rolledOver && free) {
        const std::string notice = what + "; a new log started.";
        std::fprintf(stderr, "%s\n", notice.c_str());
        mblnAppend(mstrFormatLine(notice), error);
    }
    if (rolledOver || mblnAppend(written, error)) {
        mLostLines = counted ? 0 : mLostLines;
    } else {
        mLose("Could not write '" + mstrFilePath + "': " + error);
    }
}

// Under mLock: appends the record to the open file, on a line of its own after a piece of a line cut short.
bool SWLogger::mblnAppend(const std::string& record, std::string& error) {
    size_t appended = 0;
    if (SWFileOps::AppendRecord(mFile.Get(), mblnTorn ? "\r\n" + record : record, error, &appended)) {
        mblnTorn = false;
        return true;
    }
    mblnTorn = mblnTorn || appended > 0;
    return false;
}
