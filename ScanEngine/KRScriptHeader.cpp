/*
 * Reads the key and version lines at the top of a device script, from a stream or from a string
 * wrapped in one, and turns CR LF into LF so stored text matches what is run.
 */
#include "ScanEngine/KRScriptHeader.h"

#include <sstream>

namespace {

constexpr const char* kKeyMarker = "--Key:";
constexpr const char* kVersionMarker = "--Ver:";
constexpr size_t kMarkerLength = 6;

// The line without its LF or CR LF; false at the end of the text.
bool ReadLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace

bool KRScriptHeader::Read(std::istream& in) {
    Keys.clear();
    Version.clear();
    std::string line;
    while (ReadLine(in, line)) {
        // The length is checked after the CR is removed, so a 1023-character line ending in CR LF
        // still passes.
        if (line.size() > kMaxLine) {
            return false;
        }
        if (line.find(kKeyMarker) != std::string::npos) {
            // Any line containing the marker counts, and the key is whatever follows its first six
            // characters; a line of six or fewer gives an empty key.
            Keys.push_back(line.size() > kMarkerLength ? line.substr(kMarkerLength) : std::string());
            continue;
        }
        // A version line ends the header only after at least one key; any other line rejects the
        // whole header.
        if (Keys.empty() || line.find(kVersionMarker) == std::string::npos) {
            return false;
        }
        Version = line.size() > kMarkerLength ? line.substr(kMarkerLength) : std::string();
        return true;
    }
    return false;
}

bool KRScriptHeader::Read(const std::string& text) {
    std::istringstream in(text);
    return Read(in);
}

std::string KRWithoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly followed by LF is dropped, so "a\r\r\nb" becomes "a\r\nb" and a lone
        // CR stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out.push_back(text[i]);
        }
    }
    return out;
}
