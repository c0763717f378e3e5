#pragma once

#include <string>
#include <vector>

// Starts a downloaded program so that it outlives the updater: where systemd runs the machine, in a
// transient service unit of its own (systemd-run), so that stopping the updater's unit never ends it;
// elsewhere in a session of its own outside our process tree (our process backend stops a service by its
// pid only). The program gets no command line and does not inherit our files.
class CUpdateLauncher {
  public:
    // False with an error text when it could not be started.
    static bool Start(const std::string& path, std::string& errorText);

    // The argument list of systemd-run for the program; unitName must be a valid unit name.
    static std::vector<std::string> SystemdRunArguments(const std::string& unitName, const std::string& path);
};
