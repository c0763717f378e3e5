#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SWFileDescriptor.h"

struct stat;

// The one place that reads, writes, lists and replaces files. Every function returns false on a failure and
// says why in errorText: functions on a descriptor give the system's message, functions on a path give
// "Could not <do> '<path>': <message>". Nothing here throws or logs.
namespace SWFileOps {

constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// "Could not open '/x': No such file or directory": the form of every error about a path here.
std::string ErrorText(const std::string& what, const std::string& path, int err);

// The folder a path names its file in: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path);

// A regular file of one name that this account owns: what a log, its lock or its older file must be, as any
// other name of the file, or any other owner, could read or change what is written there.
bool IsOwnFile(const struct stat& info);

// Writes every byte, going on after short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes, std::string& errorText);

// Appends what the descriptor holds up to its end, but no more than maxBytes; a caller that must tell a
// larger file from one that fits asks for one byte more than it accepts.
bool ReadAll(int fd, std::string& bytes, std::string& errorText, size_t maxBytes = kNoLimit);

// Opens the file for appending, creating it with exactly `mode`, whatever the umask, when it is missing. A
// link at the name is never followed: it fails with ELOOP in errno. Only a regular file is opened, without
// waiting: a folder fails with EISDIR, a FIFO, a device or a socket with EINVAL, each found by looking at the
// name before any open (a device's driver never runs), and confirmed on the opened descriptor.
bool OpenForAppend(const std::string& path, mode_t mode, SWFileDescriptor& file, std::string& errorText);
// OpenForAppend for a name in a folder open as `folder` (AT_FDCWD for a path); `path` names it in errors.
bool OpenForAppendAt(int folder, const std::string& name, const std::string& path, mode_t mode,
                     SWFileDescriptor& file, std::string& errorText);

// Appends one record with one write on a descriptor opened for appending, so that it lands whole at the
// file's current end beside other writers. A short write (a full disk) drops the rest rather than writing
// it as a second, separate piece; false then, and `appended` (when given) says how much of it is in the file.
bool AppendRecord(int fd, std::string_view record, std::string& errorText, size_t* appended = nullptr);

// Whether a path whose last part is a symbolic link is followed or refused (ELOOP).
enum class Links { Follow, Refuse };

// The whole file in place of `bytes`.
bool ReadFile(const std::string& path, std::string& bytes, std::string& errorText,
              Links links = Links::Follow);

// Opens an existing file with `flags` (O_RDONLY or O_RDWR, O_NOFOLLOW to refuse a link) and takes an
// exclusive advisory lock on it without waiting: a file another program holds under a lock counts as in use
// (EWOULDBLOCK in errno).
bool OpenExclusive(const std::string& path, int flags, SWFileDescriptor& file, std::string& errorText);

// Opens an existing regular file with `flags` (O_RDONLY, O_WRONLY or O_RDWR) without following a final link
// and without waiting on a FIFO or a device: anything but a regular file fails, a folder with EISDIR, any
// other kind with EINVAL. On failure errno holds the cause.
bool OpenRegularFile(const std::string& path, int flags, SWFileDescriptor& file, std::string& errorText);

// OpenRegularFile for a name in a folder open as `folder` (AT_FDCWD for a path); `path` names it in errors.
bool OpenRegularFileAt(int folder, const std::string& name, const std::string& path, int flags,
                       SWFileDescriptor& file, std::string& errorText);

// Opens a folder one step at a time from the root (or from the working folder for a relative path), each
// folder from the descriptor of its parent, so no link anywhere on the way is followed (ELOOP or ENOTDIR) and
// a folder swapped for a link meanwhile is never entered. A folder owned by anyone but root or `owner` is
// refused with EPERM: its owner could swap what it holds. With a createMode, a missing folder is made with
// it (mkdirat) and entered the same way. On failure errno holds the cause.
bool OpenFolderWithoutLinks(const std::string& folder, uid_t owner, SWFileDescriptor& dir,
                            std::string& errorText, mode_t createMode = 0);

// What OpenFolderWithoutLinks refuses on a path, looked for afterwards to tell a user: the first step from
// the top down, the last name included, that is a link or a folder owned by neither root nor `owner`. A step
// that is missing or cannot be looked at ends the search with none.
struct RefusedStep {
    // Shared: a folder every account may write without the sticky bit, where any of them may rename what it
    // holds.
    enum Kind { None, Link, OtherOwner, Shared } kind = None;
    std::string path;  // the path up to and including that step
    uid_t uid = 0;     // the folder's owner, for OtherOwner
};
RefusedStep FindRefusedStep(const std::string& path, uid_t owner);
// The first step that an account other than root and `owner` may change, on the path as written or where its
// links lead: a link or a folder owned by neither, or a folder every account may write that lacks the sticky
// bit (Shared). Links of root or `owner` are followed, the last name's too.
RefusedStep FindForeignStep(const std::string& path, uid_t owner);

// OpenFolderWithoutLinks for "<home>/<below>": the home, as the account database names it, is resolved
// first (a link there is the machine's, as /home may be); from it on no link is followed. A home that does
// not exist yet is taken as written and made, with a createMode, like the folders below it.
bool OpenFolderBelowHome(const std::string& home, const std::string& below, uid_t owner,
                         SWFileDescriptor& dir, std::string& errorText, mode_t createMode = 0);

// Empties an existing regular file in place (never a link, never created), reaching it through
// OpenFolderWithoutLinks with the caller's own account as owner. A file with a second name is left (EMLINK).
// A writer that appends keeps its descriptor and goes on at offset 0. On failure errno holds the cause.
bool TruncateFile(const std::string& path, std::string& errorText);

// True when the name is a regular file that opens for reading; never waits (a FIFO is no such file).
bool Readable(const std::string& path);

// Makes the names created, renamed or removed in the folder last across a crash. Callers whose change is
// done already ignore a failure: it cannot be undone then.
bool SyncFolder(const std::string& folder, std::string& errorText);

// Creates `path` as a new empty file with `mode`, open for writing. Anything holding the name already,
// a dangling link too, makes it fail with EEXIST in errno: an existing file is never opened or replaced.
bool CreateNewFile(const std::string& path, mode_t mode, SWFileDescriptor& file, std::string& errorText);
// CreateNewFile for a name in a folder open as `folder` (AT_FDCWD for a path); `path` names it in errors.
bool CreateNewFileAt(int folder, const std::string& name, const std::string& path, mode_t mode,
                     SWFileDescriptor& file, std::string& errorText);

// Creates a new empty file "<folder><prefix><16 hex digits><suffix>" under a name nothing else holds, open
// for writing. `folder` ends in '/'.
bool CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      mode_t mode, SWFileDescriptor& file, std::string& path, std::string& errorText);
// CreateUniqueFile in a folder open as `folder`: `name` is the new file's name there.
bool CreateUniqueFileAt(int folder, const std::string& prefix, const std::string& suffix, mode_t mode,
                        SWFileDescriptor& file, std::string& name, std::string& errorText);

// Gives the existing file a second name "<folder><prefix><16 hex digits><suffix>" that nothing else held: a
// hard link never replaces a file, so a reader sees the whole file under the new name or nothing.
bool LinkUnique(const std::string& existing, const std::string& folder, const std::string& prefix,
                const std::string& suffix, std::string& path, std::string& errorText);

// Swaps what the two names stand for, whatever each is (a folder too): in one step, so neither name is ever
// free for another account to take. Where the file system cannot swap (NFS, CIFS), what stands at `to` moves
// into a new hidden folder beside it, `from` gets `to` as a second name, which never replaces what another
// program made at the free name meanwhile, and what was moved takes `from`'s name. When something did take
// `to` meanwhile, `from` names what stood at `to` before, `to` keeps the newcomer and errno is EEXIST. `from`
// is best closed first: there, removing the name of an open file leaves it a hidden second name for as long
// as it stays open.
bool ExchangeNames(const std::string& from, const std::string& to, std::string& errorText);
// ExchangeNames for two names in a folder open as `folder`.
bool ExchangeNamesAt(int folder, const std::string& from, const std::string& to, std::string& errorText);

// Flushes a file written through `file` to disk and closes it, reporting the delayed write error that only
// the close may show; `path` names it in the error text.
bool FlushAndClose(SWFileDescriptor& file, const std::string& path, std::string& errorText);

// Writes a temporary file beside the target with `mode`, flushes it to disk and renames it over the target,
// which is replaced, never followed if it is a link; then syncs the folder. On failure the old file is
// untouched and no temporary file stays. Files written piece by piece use SWFileReplacement.
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string& errorText);

// Which names ListFolder keeps.
struct ListFilter {
    std::string suffix;              // kept names end in it; empty keeps every name
    bool suffixAnyCase = false;      // ".TMP" ends in ".tmp" too
    bool suffixAloneCounts = false;  // a name that is only the suffix (".tmp") is kept too
    bool regularFilesOnly = false;   // decided without following links: a link to a file is left out
};

// The names in the folder that pass the filter, never "." or "..", in name order. False when the folder
// cannot be opened or read (the names read until a read error stay).
bool ListFolder(const std::string& folder, const ListFilter& filter, std::vector<std::string>& names,
                std::string& errorText);

// Deletes everything inside the folder, which stays. Links are removed, never followed, and a folder that is
// itself a link is refused. False when the folder cannot be opened or anything in it stays.
bool DeleteFolderContents(const std::string& folder, std::string& errorText);

}  // namespace SWFileOps
