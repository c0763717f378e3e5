#pragma once

#include <spawn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// The machine a test runs the zemengine program on, inside one folder of the test's own: the common data
// folder
// ("common"), the home that is also TEMP ("home"), the run folder ("run"), each 0700, and the settings file
// "ZEM.reg". The program finds them through its environment and keeps its service records with the process
// backend, so nothing of the machine's own is read or changed.
namespace ZemengineMachine {

// Makes the three folders; false when one could not be made.
inline bool Make(const std::string& folder) {
    for (const char* name : {"common", "home", "run"}) {
        if (mkdir((folder + "/" + name).c_str(), 0700) != 0) {
            return false;
        }
    }
    return true;
}

inline std::string SettingsFile(const std::string& folder) {
    return folder + "/ZEM.reg";
}

inline std::vector<std::string> Environment(const std::string& folder) {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + folder + "/home",
            "TMPDIR=" + folder + "/home",
            "ZEM_COMMON_APPDATA=" + folder + "/common",
            "ZEM_SETTINGS_FILE=" + SettingsFile(folder),
            "ZEM_RUN_DIR=" + folder + "/run",
            "ZEM_SERVICE_BACKEND=process"};
}

// Starts argv[0] with the arguments in the machine's environment, not waited for; 0 when it could not start.
inline pid_t Spawn(const std::string& folder, std::vector<std::string> argv) {
    std::vector<std::string> environment = Environment(folder);
    std::vector<char*> args;
    std::vector<char*> vars;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    for (std::string& var : environment) {
        vars.push_back(var.data());
    }
    args.push_back(nullptr);
    vars.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), vars.data()) == 0 ? pid : 0;
}

}  // namespace ZemengineMachine
