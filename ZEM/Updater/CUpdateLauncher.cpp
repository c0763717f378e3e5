/*
 * Starts a verified download as a program of its own. It is first made owner-executable, then
 * either handed to systemd-run as a transient unit with a fresh name, or spawned detached with
 * this process's environment when systemd is not running the machine or ZEM_SERVICE_BACKEND is set
 * to "process". Failures return false with a text naming the path.
 */
#include "ZEM/Updater/CUpdateLauncher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/SWLogger.h"
#include "common/ZEMProductNames.h"
#include "platform/SWChildProcess.h"

extern char** environ;

namespace {

// ZEM_SERVICE_BACKEND set to "process" forces the detached path; otherwise a /run/systemd/system
// directory is the usual sign that systemd booted the machine.
bool SystemdRunsTheMachine() {
    const char* backend = getenv("ZEM_SERVICE_BACKEND");
    if (backend != nullptr && std::strcmp(backend, "process") == 0) {
        return false;
    }
    struct stat info {};
    return stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

// Copies environ up to its terminating null; a null environ gives an empty list.
std::vector<std::string> OurEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    return env;
}

}  // namespace

std::vector<std::string> CUpdateLauncher::SystemdRunArguments(const std::string& unitName,
                                                              const std::string& path) {
    return {"/usr/bin/systemd-run",
            "--unit=" + unitName,
            "--collect",
            "--quiet",
            "--service-type=exec",
            std::string("--description=") + ZEMProductNames::kProductName + " update",
            path};
}

bool CUpdateLauncher::Start(const std::string& path, std::string& errorText) {
    // Downloads are written owner-only and not executable.
    if (chmod(path.c_str(), 0700) != 0) {
        errorText = SWFormat("Could not make '%s' executable: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    if (SystemdRunsTheMachine()) {
        // The unit name joins the helper service name, the time in seconds and our pid, so two
        // starts get different names unless the same pid repeats within one second.
        std::string unit = SWFormat("%s-%lld-%d", ZEMProductNames::kUpdateHelperService,
                                    static_cast<long long>(time(nullptr)), static_cast<int>(getpid()));
        SWChildProcess::Result result =
            SWChildProcess::Run(SystemdRunArguments(unit, path), {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                                std::chrono::seconds(60));
        if (!result.started || result.exitCode != 0) {
            errorText = SWFormat("systemd-run did not start '%s' (exit code %d): %s", path.c_str(),
                                 result.exitCode, result.output.c_str());
            return false;
        }
        return true;
    }
    int error = 0;
    // SpawnDetached returns 0 on failure and puts the errno value in error.
    if (SWChildProcess::SpawnDetached({path}, OurEnvironment(), SWChildProcess::Identity(), error) == 0) {
        errorText = SWFormat("Could not start '%s': %s", path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}
