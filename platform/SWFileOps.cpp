/*
 * File primitives for opening, creating, reading, appending, truncating, listing and emptying
 * files and folders without following links or blocking on FIFOs and devices, plus a swap of two
 * names with a fallback for file systems that cannot swap. Most calls return a bool, put a
 * readable text built by ErrorText in errorText and, for many, leave the cause in errno. Folder
 * walks open each step from the previous descriptor with O_NOFOLLOW and judge the opened
 * descriptor, so a name swapped between a check and its use is caught. Unique names come from
 * ClaimUniqueName, which tries random hex names until a claim succeeds.
 */
#include "platform/SWFileOps.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <system_error>

#include "platform/SWDirectory.h"
#include "platform/SWFileReplacement.h"

namespace SWFileOps {

namespace {

// Tries this many random names before giving up on a folder that is full of ours.
constexpr int kNameAttempts = 100;
// Deeper trees than this are not ours; the cap keeps descriptors bounded.
constexpr int kMaxDepth = 64;

std::string SystemText(int err) {
    return std::system_category().message(err);
}

// Sixteen upper-case hex digits of a random 64-bit value; when getrandom fails or returns fewer
// bytes, a per-thread Mersenne Twister seeded once from random_device supplies the value.
std::string RandomHex() {
    uint64_t value = 0;
    if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
        static thread_local std::mt19937_64 fallback(std::random_device{}());
        value = fallback();
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(value));
    return text;
}

// An empty suffix admits every name. A name equal to the suffix, e.g. ".conf" itself, passes only
// with suffixAloneCounts; suffixAnyCase compares the tail with strcasecmp.
bool EndsWith(const std::string& name, const ListFilter& filter) {
    const std::string& suffix = filter.suffix;
    if (suffix.empty()) {
        return true;
    }
    if (name.size() < suffix.size() || (name.size() == suffix.size() && !filter.suffixAloneCounts)) {
        return false;
    }
    const char* tail = name.c_str() + name.size() - suffix.size();
    return filter.suffixAnyCase ? strcasecmp(tail, suffix.c_str()) == 0 : suffix == tail;
}

// 0 when the open descriptor is a regular file; otherwise it is closed and the cause returned: EISDIR for a
// folder, EINVAL for any other kind.
int KeepRegularFileOnly(SWFileDescriptor& file) {
    struct stat info {};
    int err = 0;
    if (fstat(file.Get(), &info) != 0) {
        err = errno;
    } else if (!S_ISREG(info.st_mode)) {
        err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    if (err != 0) {
        file.Reset();
    }
    return err;
}

// AT_SYMLINK_NOFOLLOW: a link does not count, even one pointing at a regular file.
bool IsRegularFile(int folderFd, const std::string& name) {
    struct stat info {};
    return fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Tries random names "<folder><prefix><hex><suffix>" until `claim` takes one; a claim that fails with EEXIST
// in errno met a name held already.
template <typename Claim>
bool ClaimUniqueName(const std::string& folder, const std::string& prefix, const std::string& suffix,
                     const char* failure, std::string& path, std::string& errorText, Claim claim) {
    // Only EEXIST leads to another try; any other errno, e.g. EACCES, ends the search at once with
    // its text.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = folder + prefix + RandomHex() + suffix;
        if (claim(candidate)) {
            path = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) {
            errorText = ErrorText(failure, folder, errno);
            return false;
        }
    }
    errorText = "No free file name in '" + folder + "'";
    return false;
}

// Empties the folder open as `folderFd`, which this takes over.
bool EmptyFolder(int folderFd, int depth, int& lastError) {
    // FromDescriptor closes folderFd even when it cannot be listed, so the descriptor is used up
    // on every path.
    SWDirectory dir = SWDirectory::FromDescriptor(folderFd);
    if (!dir.Valid()) {
        lastError = errno;
        return false;
    }
    std::vector<std::string> names;
    // A failed read still leaves the names read so far; those are removed too, and the result
    // stays false.
    bool ok = dir.Names(names);
    if (!ok) {
        lastError = errno;
    }
    const int fd = dir.Descriptor();
    // fail records the errno of the failing call and lets the loop go on, so one entry that cannot
    // be removed does not stop the rest; lastError ends with the last error met.
    auto fail = [&] {
        lastError = errno;
        ok = false;
    };
    for (const std::string& name : names) {
        struct stat info {};
        // ENOENT means the entry vanished since the listing, which is what emptying wants.
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                fail();
            }
            continue;
        }
        // Files, links, FIFOs and devices are removed as names only; the target of a link stays.
        if (!S_ISDIR(info.st_mode)) {
            if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
                fail();
            }
            continue;
        }
        // O_NOFOLLOW: a folder swapped for a link since fstatat is not entered.
        SWFileDescriptor child(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.Valid()) {
            // ELOOP or ENOTDIR means the name is no longer a folder (e.g. swapped for a link), so
            // it is unlinked as a plain name.
            if ((errno != ELOOP && errno != ENOTDIR) || unlinkat(fd, name.c_str(), 0) != 0) {
                fail();
            }
            continue;
        }
        // At depth kMaxDepth subfolders are not entered: they and every folder above them stay and
        // ELOOP is reported, while plain files at that depth are still removed.
        if (depth >= kMaxDepth) {
            lastError = ELOOP;
            ok = false;
            continue;
        }
        // Release hands the descriptor to the recursive call, which closes it; the child is
        // removed only once emptied fully, as AT_REMOVEDIR fails on a folder that still holds
        // anything.
        if (!EmptyFolder(child.Release(), depth + 1, lastError)) {
            ok = false;
            continue;
        }
        if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
            fail();
        }
    }
    return ok;
}

}  // namespace

std::string ErrorText(const std::string& what, const std::string& path, int err) {
    return what + " '" + path + "': " + SystemText(err);
}

// "/a/b" gives "/a", "/a" gives "/", "b" gives "."; a trailing slash is not stripped, so "/a/"
// gives "/a".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Loops over short writes and restarts after EINTR; a write of 0 bytes counts as failure, so the
// loop cannot spin.
bool WriteAll(int fd, std::string_view bytes, std::string& errorText) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            errorText = SystemText(errno);
            return false;
        }
        if (written == 0) {
            errorText = "nothing could be written";
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Appends to bytes without clearing it, until end of file or until maxBytes were taken; reaching
// the bound is no error, so a caller that must detect an over-long file asks for one byte more, as
// ReadAccountFile does with kMaxFileBytes + 1.
bool ReadAll(int fd, std::string& bytes, std::string& errorText, size_t maxBytes) {
    char buffer[65536];
    size_t room = maxBytes;
    while (room > 0) {
        ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            errorText = SystemText(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
        room -= static_cast<size_t>(got);
    }
    return true;
}

// A regular file with exactly one name, owned by the effective user; a hard link made elsewhere
// raises st_nlink above 1.
bool IsOwnFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

bool OpenForAppend(const std::string& path, mode_t mode, SWFileDescriptor& file, std::string& errorText) {
    return OpenForAppendAt(AT_FDCWD, path, path, mode, file, errorText);
}

bool OpenForAppendAt(int folder, const std::string& name, const std::string& path, mode_t mode,
                     SWFileDescriptor& file, std::string& errorText) {
    // O_NONBLOCK: a FIFO at the name would hold the open until a reader came. It is cleared again once the
    // descriptor is known to be a regular file, where it changes nothing anyway.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int err = 0;
    // What stands at the name is looked at before it is opened, as opening a device runs its driver; the
    // descriptor confirms it, as the name may change meanwhile.
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
    } else {
        // A link is refused with ELOOP, as O_NOFOLLOW would refuse it; any kind but a regular file
        // is refused before an open. ENOENT goes on to the create branch below.
        err = S_ISLNK(named.st_mode)   ? ELOOP
              : S_ISDIR(named.st_mode) ? EISDIR
              : S_ISREG(named.st_mode) ? 0
                                       : EINVAL;
    }
    if (err == 0) {
        file.Reset(::openat(folder, name.c_str(), kFlags));
        err = file.Valid() ? 0 : errno;
    }
    // Also ENOENT from openat: the file was removed between fstatat and openat.
    if (err == ENOENT) {
        // O_EXCL makes the create fail with EEXIST when another writer got there first, handled
        // just below.
        file.Reset(::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, mode));
        if (file.Valid()) {
            // A service's umask would otherwise keep the file from the readers its mode names.
            fchmod(file.Get(), mode);
            err = 0;
        } else if (errno == EEXIST) {
            file.Reset(::openat(folder, name.c_str(), kFlags));  // another writer created it meanwhile
            err = file.Valid() ? 0 : errno;
        } else {
            err = errno;
        }
    }
    // A FIFO without a reader, or a device without its hardware, refuses a non-blocking open with ENXIO.
    if (err == ENXIO) {
        err = EINVAL;
    }
    // Covers the created or reopened file too, which no fstatat looked at.
    if (err == 0) {
        err = KeepRegularFileOnly(file);
    }
    // Setting the flags to exactly O_APPEND is what drops O_NONBLOCK; F_SETFL leaves the access
    // mode as it is.
    if (err == 0 && ::fcntl(file.Get(), F_SETFL, O_APPEND) != 0) {
        err = errno;
        file.Reset();
    }
    if (err != 0) {
        file.Reset();
        // EINVAL carries the meaning this function gives it, also when it came from ENXIO above.
        errorText = err == EINVAL ? "Could not open '" + path + "': not a regular file"
                                  : ErrorText("Could not open", path, err);
        errno = err;
        return false;
    }
    return true;
}

// A single write: unlike WriteAll, a short write is not continued, so a record is never split
// around another writer's appended data; appended tells how many bytes landed (0 on error).
bool AppendRecord(int fd, std::string_view record, std::string& errorText, size_t* appended) {
    ssize_t written;
    do {
        written = ::write(fd, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    if (appended != nullptr) {
        *appended = written < 0 ? 0 : static_cast<size_t>(written);
    }
    if (written < 0) {
        errorText = SystemText(errno);
        return false;
    }
    if (static_cast<size_t>(written) < record.size()) {
        errorText = "only part of the record could be written";
        return false;
    }
    return true;
}

// Clears bytes first; Links::Refuse adds O_NOFOLLOW, so a link at the last name fails with ELOOP.
// ReadAll is called with its default bound.
bool ReadFile(const std::string& path, std::string& bytes, std::string& errorText, Links links) {
    bytes.clear();
    const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    SWFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | noFollow));
    if (!file.Valid()) {
        errorText = ErrorText("Could not open", path, errno);
        return false;
    }
    std::string error;
    if (!ReadAll(file.Get(), bytes, error)) {
        errorText = "Could not read '" + path + "': " + error;
        return false;
    }
    return true;
}

// Opens, then takes a non-blocking exclusive flock: a file already locked elsewhere fails at once
// and is closed again.
bool OpenExclusive(const std::string& path, int flags, SWFileDescriptor& file, std::string& errorText) {
    file.Reset(::open(path.c_str(), flags | O_CLOEXEC));
    if (!file.Valid()) {
        // errno is saved before ErrorText builds strings and restored for the caller.
        const int err = errno;
        errorText = ErrorText("Could not open", path, err);
        errno = err;
        return false;
    }
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        errorText = ErrorText("Could not lock", path, err);
        file.Reset();
        errno = err;
        return false;
    }
    return true;
}

// O_NONBLOCK keeps a FIFO from holding the open and O_NOFOLLOW refuses a final link with ELOOP;
// KeepRegularFileOnly then closes anything not regular. O_NONBLOCK stays set, which a regular file
// ignores.
bool OpenRegularFileAt(int folder, const std::string& name, const std::string& path, int flags,
                       SWFileDescriptor& file, std::string& errorText) {
    file.Reset(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int err = file.Valid() ? KeepRegularFileOnly(file) : errno;
    if (err != 0) {
        errorText = ErrorText("Could not open", path, err);
        errno = err;
        return false;
    }
    return true;
}

bool OpenRegularFile(const std::string& path, int flags, SWFileDescriptor& file, std::string& errorText) {
    return OpenRegularFileAt(AT_FDCWD, path, path, flags, file, errorText);
}

// Walks the path one name at a time from "/" or, for a relative path, the working folder, opening
// each step from the previous descriptor with O_NOFOLLOW, so no link on the way is followed. Each
// folder opened, the start included, must belong to root or owner, else EPERM. With createMode
// nonzero a missing step is made; EEXIST from mkdirat means another program made it first.
bool OpenFolderWithoutLinks(const std::string& folder, uid_t owner, SWFileDescriptor& dir,
                            std::string& errorText, mode_t createMode) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    dir.Reset(::open(!folder.empty() && folder[0] == '/' ? "/" : ".", kFlags));
    size_t start = 0;
    while (dir.Valid()) {
        struct stat info {};
        if (fstat(dir.Get(), &info) != 0) {
            break;
        }
        if (info.st_uid != 0 && info.st_uid != owner) {
            dir.Reset();
            errno = EPERM;
            break;
        }
        // Repeated slashes are skipped, so "/a//b/" opens "a" then "b"; a path of only slashes
        // ends at "/".
        while (start < folder.size() && folder[start] == '/') {
            ++start;
        }
        if (start >= folder.size()) {
            return true;
        }
        size_t end = folder.find('/', start);
        if (end == std::string::npos) {
            end = folder.size();
        }
        const std::string part = folder.substr(start, end - start);
        start = end;
        int next = ::openat(dir.Get(), part.c_str(), kFlags);
        if (next < 0 && errno == ENOENT && createMode != 0 &&
            (::mkdirat(dir.Get(), part.c_str(), createMode) == 0 || errno == EEXIST)) {
            next = ::openat(dir.Get(), part.c_str(), kFlags);
        }
        // The errno of the last openat is kept across Reset, whose close may change it, so the
        // text below names the right cause.
        const int err = errno;
        dir.Reset(next);
        errno = err;
    }
    // Reached when fstat or an openat failed, or on EPERM; dir is left closed.
    const int err = errno;
    dir.Reset();
    errorText = ErrorText("Could not open", folder, err);
    errno = err;
    return false;
}

namespace {

// "/", "/a", "/a/b" for "/a/b": each step of a path from the top down, the last name included.
std::vector<std::string> StepsOf(const std::string& path) {
    // A relative path starts from ".", e.g. "a/b" gives ".", "a", "a/b".
    std::vector<std::string> steps = {path.rfind('/', 0) == 0 ? "/" : "."};
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        steps.push_back(path.substr(0, slash));
    }
    steps.push_back(path);
    return steps;
}

}  // namespace

// Looks at each step with lstat and stops at the first missing one; reports the first link,
// whoever owns it, or the first folder owned by neither root nor owner. Files on the way are not
// judged by owner.
RefusedStep FindRefusedStep(const std::string& path, uid_t owner) {
    for (const std::string& step : StepsOf(path)) {
        struct stat info {};
        if (lstat(step.c_str(), &info) != 0) {
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            return {RefusedStep::Link, step, info.st_uid};
        }
        if (S_ISDIR(info.st_mode) && info.st_uid != 0 && info.st_uid != owner) {
            return {RefusedStep::OtherOwner, step, info.st_uid};
        }
    }
    return {};
}

// Unlike FindRefusedStep, a link is reported only when neither root nor owner owns it, and a
// folder any account may write without the sticky bit is reported as Shared. The path is checked
// as written and again as realpath resolves it, so an allowed link cannot lead into a foreign
// place.
RefusedStep FindForeignStep(const std::string& path, uid_t owner) {
    const auto foreign = [owner](const struct stat& info) -> RefusedStep::Kind {
        if ((S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)) && info.st_uid != 0 && info.st_uid != owner) {
            return S_ISLNK(info.st_mode) ? RefusedStep::Link : RefusedStep::OtherOwner;
        }
        // Without the sticky bit, any account may rename what such a folder holds and put its own in place.
        if (S_ISDIR(info.st_mode) && (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
            return RefusedStep::Shared;
        }
        return RefusedStep::None;
    };
    for (const std::string& step : StepsOf(path)) {
        struct stat info {};
        if (lstat(step.c_str(), &info) != 0) {
            break;
        }
        if (const RefusedStep::Kind kind = foreign(info); kind != RefusedStep::None) {
            return {kind, step, info.st_uid};
        }
    }
    // Where the links of root or the owner lead.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    // realpath fails when a step is missing; then only the written path was checked.
    for (const std::string& step : resolved ? StepsOf(resolved.get()) : std::vector<std::string>()) {
        struct stat info {};
        if (lstat(step.c_str(), &info) != 0) {
            break;
        }
        if (const RefusedStep::Kind kind = foreign(info); kind != RefusedStep::None) {
            return {kind, step, info.st_uid};
        }
    }
    return {};
}

// Links in the home itself are followed by realpath; only the part below goes through
// OpenFolderWithoutLinks. A missing home is no error here: the unresolved path is walked, and that
// walk decides.
bool OpenFolderBelowHome(const std::string& home, const std::string& below, uid_t owner,
                         SWFileDescriptor& dir, std::string& errorText, mode_t createMode) {
    std::unique_ptr<char, decltype(&free)> resolved(realpath(home.c_str(), nullptr), &free);
    if (!resolved && errno != ENOENT) {
        const int err = errno;
        dir.Reset();
        errorText = ErrorText("Could not open", home, err);
        errno = err;
        return false;
    }
    return OpenFolderWithoutLinks((resolved ? std::string(resolved.get()) : home) + "/" + below, owner, dir,
                                  errorText, createMode);
}

// The folder is walked without links and must belong to root or the effective user; the last name
// is then opened in it with O_NOFOLLOW and must be a regular file.
bool TruncateFile(const std::string& path, std::string& errorText) {
    const size_t slash = path.rfind('/');
    SWFileDescriptor folder;
    SWFileDescriptor file;
    // "log" opens "." and then "log"; "/var/x/log" opens "/var/x/" and then "log".
    if (!OpenFolderWithoutLinks(slash == std::string::npos ? "." : path.substr(0, slash + 1), geteuid(),
                                folder, errorText) ||
        !OpenRegularFileAt(folder.Get(), slash == std::string::npos ? path : path.substr(slash + 1), path,
                           O_WRONLY, file, errorText)) {
        return false;
    }
    // Checked on the file opened: a second name may be any file of ours that an account able to write the
    // folder linked here.
    struct stat info {};
    if (::fstat(file.Get(), &info) == 0 && info.st_nlink > 1) {
        errorText = "Could not empty '" + path + "': it is a second name of another file";
        errno = EMLINK;
        return false;
    }
    if (::ftruncate(file.Get(), 0) != 0) {
        const int err = errno;
        errorText = ErrorText("Could not empty", path, err);
        errno = err;
        return false;
    }
    return true;
}

// True only for a regular file this process can open for reading; the descriptor closes on return.
bool Readable(const std::string& path) {
    // Without O_NONBLOCK a FIFO at the name would hold the caller until some writer came.
    SWFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    return file.Valid() && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

// An fsync on the folder's own descriptor makes its entries durable, e.g. a name just given by a
// rename.
bool SyncFolder(const std::string& folder, std::string& errorText) {
    SWFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
        errorText = ErrorText("Could not sync", folder, errno);
        return false;
    }
    return true;
}

bool CreateNewFile(const std::string& path, mode_t mode, SWFileDescriptor& file, std::string& errorText) {
    return CreateNewFileAt(AT_FDCWD, path, path, mode, file, errorText);
}

// O_CREAT with O_EXCL fails with EEXIST when anything stands at the name, a link included, so an
// existing file is never opened or truncated. The mode is subject to the umask.
bool CreateNewFileAt(int folder, const std::string& name, const std::string& path, mode_t mode,
                     SWFileDescriptor& file, std::string& errorText) {
    file.Reset(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file.Valid()) {
        const int err = errno;
        errorText = ErrorText("Could not create", path, err);
        errno = err;
        return false;
    }
    return true;
}

namespace {

// Each candidate is shownFolder + prefix + hex + suffix with no separator added, so for
// CreateUniqueFile the slash must come from the caller; with a folder descriptor shownFolder is
// empty and candidates are bare names.
bool CreateUniqueIn(int folder, const std::string& shownFolder, const std::string& prefix,
                    const std::string& suffix, mode_t mode, SWFileDescriptor& file, std::string& path,
                    std::string& errorText) {
    return ClaimUniqueName(
        shownFolder, prefix, suffix, "Could not create a file in", path, errorText,
        [&](const std::string& candidate) {
            file.Reset(::openat(folder, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            return file.Valid();
        });
}

}  // namespace

bool CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      mode_t mode, SWFileDescriptor& file, std::string& path, std::string& errorText) {
    return CreateUniqueIn(AT_FDCWD, folder, prefix, suffix, mode, file, path, errorText);
}

bool CreateUniqueFileAt(int folder, const std::string& prefix, const std::string& suffix, mode_t mode,
                        SWFileDescriptor& file, std::string& name, std::string& errorText) {
    return CreateUniqueIn(folder, "", prefix, suffix, mode, file, name, errorText);
}

// Gives existing a second name in folder; link fails with EEXIST on a taken name and never
// replaces it, which lets ClaimUniqueName try again.
bool LinkUnique(const std::string& existing, const std::string& folder, const std::string& prefix,
                const std::string& suffix, std::string& path, std::string& errorText) {
    return ClaimUniqueName(
        folder, prefix, suffix, "Could not name a file in", path, errorText,
        [&](const std::string& candidate) { return ::link(existing.c_str(), candidate.c_str()) == 0; });
}

bool ExchangeNames(const std::string& from, const std::string& to, std::string& errorText) {
    return ExchangeNamesAt(AT_FDCWD, from, to, errorText);
}

// RENAME_EXCHANGE swaps both names in one step, so each name always names one of the two files;
// both must exist.
bool ExchangeNamesAt(int folder, const std::string& from, const std::string& to, std::string& errorText) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    int err = errno;
    // Only these two errors take the fallback; any other, e.g. ENOENT, is reported as it is.
    if (err == EINVAL || err == ENOSYS) {
        // A file system that cannot swap (NFS, CIFS): what stands at `to` moves into a new folder of ours
        // beside it, `from` takes its name and it takes `from`'s. A plain rename could not replace a folder,
        // and would lose what it replaced.
        std::string held;
        // The helper folder is made beside to and created from the same folder descriptor, mode
        // 0700; e.g. to "out/data" gives "out/.exchange.<hex>".
        if (!ClaimUniqueName(FolderOf(to) + "/", ".exchange.", "", "Could not create a folder in", held,
                             errorText, [&](const std::string& candidate) {
                                 return ::mkdirat(folder, candidate.c_str(), 0700) == 0;
                             })) {
            err = errno;
        } else {
            // What stood at to is parked as <held>/held, which frees the name to.
            const std::string inside = held + "/held";
            if (::renameat(folder, to.c_str(), folder, inside.c_str()) != 0) {
                err = errno;
            } else if (const int linked =
                           ::linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0 ? 0 : errno;
                       linked == EEXIST) {
                // Another program made a file at the free name: it keeps it, and `from` takes what stood
                // there.
                err = EEXIST;
                ::unlinkat(folder, from.c_str(), 0);  // a folder could not replace it
                ::renameat(folder, inside.c_str(), folder, from.c_str());
            } else if (linked != 0 && ::renameat(folder, from.c_str(), folder, to.c_str()) != 0) {
                // No second names here (some CIFS servers, a folder): a rename, which may replace a newcomer.
                err = errno;
                ::renameat(folder, inside.c_str(), folder, to.c_str());  // put back what stood there
            } else if ((linked != 0 || ::unlinkat(folder, from.c_str(), 0) == 0) &&  // `from` is at `to` now
                       ::renameat(folder, inside.c_str(), folder, from.c_str()) == 0) {
                ::unlinkat(folder, held.c_str(), AT_REMOVEDIR);
                // from's file now stands at to, the old file at from, and the empty helper folder
                // is gone.
                return true;
            } else {
                // The unlink of from's old name or the move back out of the helper folder failed;
                // errno holds its cause.
                err = errno;
            }
            // Only when empty: what stood at `to` may be in it.
            ::unlinkat(folder, held.c_str(), AT_REMOVEDIR);
        }
    }
    // err holds the failure that ended the attempt, so the text names it and not a later cleanup
    // call.
    errorText = ErrorText("Could not put a file at", to, err);
    errno = err;
    return false;
}

// fsync first, so the bytes reach the disk before the file counts as done; when fsync fails the
// descriptor is still closed, but only the fsync error is reported.
bool FlushAndClose(SWFileDescriptor& file, const std::string& path, std::string& errorText) {
    if (::fsync(file.Get()) != 0) {
        errorText = ErrorText("Could not flush", path, errno);
        file.Reset();
        return false;
    }
    // A delayed write error may only show at the close.
    if (!file.Close()) {
        errorText = ErrorText("Could not close", path, errno);
        return false;
    }
    return true;
}

// Commit is reached only after every byte was written to the temporary file; any earlier failure
// returns without it.
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string& errorText) {
    SWFileReplacement replacement(path);
    if (!replacement.Create(mode, errorText)) {
        return false;
    }
    std::string error;
    if (!WriteAll(replacement.Descriptor(), bytes, error)) {
        errorText = "Could not write '" + replacement.TemporaryPath() + "': " + error;
        return false;
    }
    return replacement.Commit(errorText);
}

// Names come back sorted, not in folder order; when the listing fails part-way, the names read so
// far are still filtered, sorted and returned, with false.
bool ListFolder(const std::string& folder, const ListFilter& filter, std::vector<std::string>& names,
                std::string& errorText) {
    names.clear();
    SWDirectory dir(folder);
    if (!dir.Valid()) {
        errorText = ErrorText("Could not open", folder, errno);
        return false;
    }
    std::vector<std::string> all;
    bool read = dir.Names(all);
    // errno is saved before IsRegularFile's fstatat can change it.
    const int readError = errno;
    for (std::string& name : all) {
        if (EndsWith(name, filter) && (!filter.regularFilesOnly || IsRegularFile(dir.Descriptor(), name))) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    if (!read) {
        errorText = ErrorText("Could not list", folder, readError);
    }
    return read;
}

bool DeleteFolderContents(const std::string& folder, std::string& errorText) {
    std::string path = folder;
    // A trailing '/' would make the kernel follow a final link, which O_NOFOLLOW must see.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // "///" trims to "/" and is refused, as is an empty string.
    if (path.empty() || path == "/") {
        errorText = "Will not empty '" + folder + "'";  // the whole file system is never what a caller meant
        return false;
    }
    // The folder is kept, only its contents go; O_NOFOLLOW refuses a link at its own name.
    SWFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        errorText = ErrorText("Could not open", path, errno);
        return false;
    }
    int lastError = 0;
    // lastError holds the last failure met anywhere in the tree, while removal went on past it.
    if (!EmptyFolder(fd.Release(), 0, lastError)) {
        errorText = ErrorText("Could not empty", path, lastError);
        return false;
    }
    return true;
}

}  // namespace SWFileOps
