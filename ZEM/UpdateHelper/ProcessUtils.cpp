#include "ZEM/UpdateHelper/ProcessUtils.h"

#include <unistd.h>

#include <cstdlib>

#include "common/SWText.h"
#include "platform/SWFileOps.h"

namespace ProcessUtils {

namespace {

bool IsPid(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The command name and state from "<pid>/stat": "pid (name) S ...", the name may hold ")" itself.
bool ReadStat(const std::string& folder, std::string& name, char& state) {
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
    name = stat.substr(open + 1, close - open - 1);
    state = stat[close + 2];
    return true;
}

std::string ProgramFileName(const std::string& folder) {
    char target[4096];
    ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string path(target, static_cast<size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::vector<pid_t> FindProcessIds(const std::string& text, const std::string& procRoot) {
    std::vector<pid_t> found;
    std::vector<std::string> entries;
    std::string error;
    if (text.empty() || !SWFileOps::ListFolder(procRoot, SWFileOps::ListFilter(), entries, error)) {
        return found;
    }
    const std::string wanted = SWLower(text);
    for (const std::string& entry : entries) {
        pid_t pid = static_cast<pid_t>(std::atol(entry.c_str()));
        if (!IsPid(entry) || pid == getpid()) {
            continue;
        }
        std::string folder = procRoot + "/" + entry;
        std::string name;
        char state = 0;
        // A zombie has ended already: ending it again would succeed for ever.
        if (!ReadStat(folder, name, state) || state == 'Z' || state == 'X') {
            continue;
        }
        if (SWLower(name).find(wanted) != std::string::npos ||
            SWLower(ProgramFileName(folder)).find(wanted) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

pid_t FindProcessId(const std::string& text, const std::string& procRoot) {
    std::vector<pid_t> found = FindProcessIds(text, procRoot);
    return found.empty() ? 0 : found.front();
}

}  // namespace ProcessUtils
