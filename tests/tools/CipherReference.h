#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/SWChildProcess.h"

// Runs the independent cipher reference (tests/tools/cipher_kat.py: pycryptodome, gzip, base64) on pairs of
// input and output files: action "encipher" or "decipher", profile "settings", "upload" or "script". Returns
// its exit status, -1 when it did not run to the end. Needs ZEM_SOURCE_DIR, which every test program gets.
inline int RunCipherReference(const std::string& action, const std::string& profile,
                              const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(ZEM_SOURCE_DIR) + "/tests/tools/cipher_kat.py", action, profile};
    for (const auto& [in, out] : files) {
        argv.push_back(in);
        argv.push_back(out);
    }
    SWChildProcess::Result result =
        SWChildProcess::Run(argv, {"PATH=/usr/bin:/bin"}, std::chrono::seconds(60));
    return result.started && !result.timedOut ? result.exitCode : -1;
}
