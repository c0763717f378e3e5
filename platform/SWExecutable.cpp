/*
 * Finds the running program's folder by reading the kernel's /proc/self/exe link and keeping it up
 * to its last slash, e.g. "/usr/bin/tool" gives "/usr/bin/".
 */
#include "platform/SWExecutable.h"

#include <unistd.h>

#include <climits>
#include <vector>

std::string SWExecutable::Folder() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return {};
    }
    const std::string exe(buffer.data(), static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}
