#include "ZEM/LogViewer/LogFileText.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/SWLogger.h"
#include "platform/SWFileOps.h"

namespace {

std::string AccountName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    return "account " + std::to_string(uid);
}

// "The file belongs to <account> and has mode 0600: this account may not read it."
std::string ReadAccessText(const struct stat& info) {
    return SWFormat("The file belongs to %s and has mode %04o: this account may not read it.",
                    AccountName(info.st_uid).c_str(), static_cast<unsigned>(info.st_mode & 07777));
}

// The first link, or folder of another account, on the way to the file, as Clear meets them; empty when there
// is none.
std::string WhatStandsInTheWay(const std::string& path) {
    const SWFileOps::RefusedStep step = SWFileOps::FindRefusedStep(path, geteuid());
    switch (step.kind) {
        case SWFileOps::RefusedStep::Link:
            return "'" + step.path +
                   "' is a link: a log is emptied where it lies, never through a link. Refresh List of Log "
                   "Files lists it there.";
        case SWFileOps::RefusedStep::OtherOwner:
            return "The folder '" + step.path + "' belongs to " + AccountName(step.uid) +
                   ": a log in another account's folder is not emptied, as that account could put another "
                   "file in its place meanwhile.";
        case SWFileOps::RefusedStep::Shared:  // FindRefusedStep does not look for it
        case SWFileOps::RefusedStep::None:
            break;
    }
    return {};
}

}  // namespace

LogFileText ReadLogFileText(const std::string& path, size_t maxBytes) {
    LogFileText shown;
    SWFileDescriptor file;
    std::string error;
    if (!SWFileOps::OpenRegularFile(path, O_RDONLY, file, error)) {
        shown.error = errno;
        struct stat info {};
        if ((shown.error == EACCES || shown.error == EPERM) && lstat(path.c_str(), &info) == 0) {
            // The viewer runs as the user who starts it; a log another account made private says so here.
            shown.why = ReadAccessText(info);
        }
        return shown;
    }
    shown.opened = true;
    struct stat info {};
    const off_t size = fstat(file.Get(), &info) == 0 ? info.st_size : 0;
    std::string bytes;
    bool cut = false;
    if (size > 0 && static_cast<size_t>(size) > maxBytes) {
        // One byte before the part shown tells whether it begins with a whole line.
        cut = lseek(file.Get(), size - static_cast<off_t>(maxBytes) - 1, SEEK_SET) >= 0;
    }
    if (!SWFileOps::ReadAll(file.Get(), bytes, error, cut ? maxBytes + 1 : maxBytes)) {
        bytes += "\r\nError reading file:\r\n" + error;
    }
    if (cut) {
        const size_t lineEnd = bytes.find('\n');
        bytes.erase(0, lineEnd == std::string::npos ? 1 : lineEnd + 1);
        shown.text =
            SWFormat("[Earlier lines are left out: the log holds %lld bytes, the last lines follow.]\r\n",
                     static_cast<long long>(size));
    }
    shown.text += bytes;
    return shown;
}

CLogFileClear ClearLogFile(const std::string& path) {
    CLogFileClear result;
    std::string error;
    // Emptied in place: the writers append, so they go on at the start of the emptied file.
    if (SWFileOps::TruncateFile(path, error)) {
        result.cleared = true;
        return result;
    }
    result.error = errno;
    // Only what Clear itself refuses is explained; the system's text alone tells any other failure.
    if (result.error == EMLINK) {
        result.why = "'" + path +
                     "' is a second name of another file: a log is emptied only under its one name, as the "
                     "other may be any file of this account's.";
    } else {
        result.why = WhatStandsInTheWay(path);
    }
    return result;
}
