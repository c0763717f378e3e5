#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// The header of a device script: one or more lines holding "--Key:" and a key, then a line holding "--Ver:"
// and the version. The engine's lookup and the script database builder both read it here.
struct KRScriptHeader {
    static constexpr size_t kMaxLine = 1023;

    std::vector<std::string> Keys;
    std::string Version;

    // Reads from the start of a script (LF or CR LF lines). False when there is no such header, or a line of
    // it is longer than kMaxLine.
    bool Read(std::istream& in);
    bool Read(const std::string& text);
};

// The text with every CR LF turned into LF, as scripts are run and stored.
std::string KRWithoutCarriageReturns(const std::string& text);
