#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Finding running programs, for the update helper.
namespace ProcessUtils {

// Live processes (zombies left out, this process too) that run the program at this absolute path (their
// "exe" link names it, also when an update has replaced the file since), in the order the process folder
// lists them. A name alone proves nothing: any program may call itself anything. procRoot is the process
// folder (tests give their own).
std::vector<pid_t> FindProcessIds(const std::string& program, const std::string& procRoot = "/proc");

// The first of them, 0 when none.
pid_t FindProcessId(const std::string& program, const std::string& procRoot = "/proc");

}  // namespace ProcessUtils
