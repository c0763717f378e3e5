/*
 * Small checks on update files: parsing announced sizes, comparing SHA-256 digests, deriving local
 * names from locations and accepting plain names only.
 */
#include "ZEM/Updater/UpdateFileChecks.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "common/SWCipher.h"

int64_t UpdateParseSize(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // errno is cleared because strtoll sets it only on error; "12abc" gives 12, "abc" gives 0, a
    // 20-digit number gives -1.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (errno == ERANGE) {
        return -1;
    }
    return end == text ? 0 : static_cast<int64_t>(value);
}

bool UpdateChecksumMatches(const std::string& digest, const std::string& expected) {
    constexpr size_t kDigits = 64;
    // The comparison is case-sensitive, so a lower-case expected digest fails.
    return digest.size() == kDigits && expected.size() >= kDigits &&
           expected.compare(0, kDigits, digest) == 0;
}

bool UpdateFileChecksumMatches(const std::string& path, const std::string& expected) {
    std::string digest;
    std::string error;
    return SWCipher::Sha256File(path, digest, error) && UpdateChecksumMatches(digest, expected);
}

std::string UpdateLocalFileName(const std::string& location) {
    size_t slash = location.rfind('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

bool UpdateIsPlainFileName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') {
        return false;
    }
    // Each byte passes through unsigned char, so isalnum never gets a negative value.
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}
