/*
 * Finds the processes that run a given program by scanning a proc-style folder. Each numeric entry
 * is examined, except the helper's own process and processes in state Z or X. An entry matches
 * when its exe link points to the program, or to the program with " (deleted)" appended.
 */
#include "ZEM/UpdateHelper/ProcessUtils.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/SWFileOps.h"

namespace ProcessUtils {

namespace {

bool IsPid(const std::string& name) {
    // Example: "1234" is a pid; "self" and "" are not.
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The state from "<pid>/stat": "pid (name) S ...", the name may hold ")" itself.
bool ReadState(const std::string& folder, char& state) {
    // The last ')' is used because the name may contain one: in "7 (a) b) S 1" it is the one after
    // b, and the state is 'S', two characters later. The size check keeps that index inside the
    // text.
    std::string stat;
    std::string error;
    if (!SWFileOps::ReadFile(folder + "/stat", stat, error)) {
        return false;
    }
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) {
        return false;
    }
    state = stat[close + 2];
    return true;
}

std::string ProgramPath(const std::string& folder) {
    char target[4096];
    // readlink adds no NUL, so the string is built from the returned length. An unreadable link,
    // such as that of a process already gone, gives empty and never matches.
    ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
    return length <= 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

}  // namespace

std::vector<pid_t> FindProcessIds(const std::string& program, const std::string& procRoot) {
    std::vector<pid_t> found;
    std::vector<std::string> entries;
    std::string error;
    if (program.empty() || !SWFileOps::ListFolder(procRoot, SWFileOps::ListFilter(), entries, error)) {
        return found;
    }
    for (const std::string& entry : entries) {
        pid_t pid = static_cast<pid_t>(std::atol(entry.c_str()));
        // The helper's own process is never listed.
        if (!IsPid(entry) || pid == getpid()) {
            continue;
        }
        std::string folder = procRoot + "/" + entry;
        char state = 0;
        // A zombie has ended already: ending it again would succeed for ever.
        if (!ReadState(folder, state) || state == 'Z' || state == 'X') {
            continue;
        }
        // A program replaced by an update (dpkg's rename) shows as deleted and still counts.
        std::string path = ProgramPath(folder);
        if (path == program || path == program + " (deleted)") {
            found.push_back(pid);
        }
    }
    return found;
}

pid_t FindProcessId(const std::string& program, const std::string& procRoot) {
    std::vector<pid_t> found = FindProcessIds(program, procRoot);
    // The first match in listing order, or 0 when there is none.
    return found.empty() ? 0 : found.front();
}

}  // namespace ProcessUtils
