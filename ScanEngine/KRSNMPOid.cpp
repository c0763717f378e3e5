/*
 * Converts object identifiers between dotted text and sub-identifier arrays, and tests prefixes
 * and order on those arrays. Parsing fills a vector that the formatting, prefix and comparison
 * functions then take back as a pointer and a count.
 */
#include "ScanEngine/KRSNMPOid.h"

#include <cstdint>

bool KRSNMPParseOid(const std::string& text, KRSNMPOidValue& value) {
    value.clear();
    // One leading dot is skipped, so an empty text and a text of only "." both fail the next test.
    size_t pos = (!text.empty() && text[0] == '.') ? 1 : 0;
    if (pos >= text.size()) {
        return false;
    }
    uint64_t part = 0;
    bool digits = false;
    // The loop runs one position past the end so the last part is stored as if a dot followed it:
    // "1.3" stores 1 at the dot and 3 at the end.
    for (; pos <= text.size(); ++pos) {
        if (pos == text.size() || text[pos] == '.') {
            // An empty part, as in "1..3" or "1.", fails, and so does a part beyond MAX_OID_LEN;
            // clearing first means a failure never leaves a partial OID behind.
            if (!digits || value.size() >= MAX_OID_LEN) {
                value.clear();
                return false;
            }
            value.push_back(static_cast<oid>(part));
            part = 0;
            digits = false;
            continue;
        }
        const char c = text[pos];
        if (c < '0' || c > '9') {
            value.clear();
            return false;
        }
        part = part * 10 + static_cast<uint64_t>(c - '0');
        // The check follows every digit, so part cannot overflow 64 bits; "4294967296" fails.
        if (part > 0xFFFFFFFFull) {
            value.clear();
            return false;
        }
        digits = true;
    }
    return true;
}

std::string KRSNMPFormatOid(const oid* parts, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(static_cast<unsigned long>(parts[i]));
    }
    return text;
}

bool KRSNMPOidStartsWith(const oid* parts, size_t count, const KRSNMPOidValue& prefix) {
    if (count < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (parts[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

int KRSNMPCompareOid(const oid* a, size_t aCount, const oid* b, size_t bCount) {
    const size_t common = aCount < bCount ? aCount : bCount;
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (aCount == bCount) {
        return 0;
    }
    return aCount < bCount ? -1 : 1;
}
