#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Finding running programs by name, for the update helper.
namespace ProcessUtils {

// Live processes (zombies left out, this process too) whose program name contains the text, without regard
// to case, in the order the process folder lists them. The name is the kernel's command name or the last
// part of the program's path. procRoot is the process folder (tests give their own).
std::vector<pid_t> FindProcessIds(const std::string& text, const std::string& procRoot = "/proc");

// The first of them, 0 when none.
pid_t FindProcessId(const std::string& text, const std::string& procRoot = "/proc");

}  // namespace ProcessUtils
