#pragma once

#include <string>

// The running program's own file, as the kernel names it. Holds no state, so a plug-in library may link it
// and still see the same program as its host.
namespace SWExecutable {

// The folder of the running program, ending with '/'; empty when it cannot be found.
std::string Folder();

}  // namespace SWExecutable
