#include "common/SWFileVersion.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace {

// Taken from the marker itself, so the search text is no second copy in the binary.
constexpr std::string_view kPrefix{kZemFileVersionMarker, 1 + std::string_view("KRFILEVERSION=").size()};
// Four numbers of at most five digits, three full stops and the closing NUL.
constexpr size_t kMaxVersionBytes = 4 * 5 + 3 + 1;
constexpr size_t kChunkBytes = 64 * 1024;

// The version after a prefix; nothing when the bytes are no well-formed version closed by a NUL.
std::optional<std::string> ParseVersion(std::string_view bytes) {
    unsigned parts[4] = {};
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= bytes.size() || bytes[pos] != '.') {
                return std::nullopt;
            }
            ++pos;
        }
        size_t digits = 0;
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && digits < 5) {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(bytes[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || parts[part] > 0xFFFF) {
            return std::nullopt;
        }
    }
    if (pos >= bytes.size() || bytes[pos] != '\0') {
        return std::nullopt;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

}  // namespace

bool mblnGetFileVersionText(const std::string& path, std::string& text) {
    std::error_code ec;
    // A device or pipe could be endless.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    // Unsearched bytes; a tail long enough for a marker straddling two chunks is carried over.
    std::string buffer;
    const size_t keep = kPrefix.size() + kMaxVersionBytes;
    bool end = false;
    while (!end) {
        const size_t old = buffer.size();
        buffer.resize(old + kChunkBytes);
        file.read(buffer.data() + old, kChunkBytes);
        if (file.bad()) {
            return false;
        }
        buffer.resize(old + static_cast<size_t>(file.gcount()));
        end = file.eof();
        // Matches starting before the limit have all the bytes they need.
        const size_t limit = end ? buffer.size() : (buffer.size() > keep ? buffer.size() - keep : 0);
        const std::string_view view(buffer);
        for (size_t pos = view.find(kPrefix); pos != std::string_view::npos && pos < limit;
             pos = view.find(kPrefix, pos + 1)) {
            if (auto version = ParseVersion(view.substr(pos + kPrefix.size()))) {
                text = *version;
                return true;
            }
        }
        buffer.erase(0, limit);
    }
    return false;
}
