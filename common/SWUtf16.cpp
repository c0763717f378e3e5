/*
 * Converts between UTF-8 and UTF-16, and between UTF-16 units and little-endian bytes. Each
 * ill-formed piece becomes U+FFFD instead of failing the conversion. ReadTextFileAsUtf8 reads the
 * whole file, then TextBytesToUtf8 picks the decoder from the leading bytes. Every path goes
 * through UTF-16 and back, so the UTF-8 that comes out is always well-formed. SWUtf16Writer
 * collects text as UTF-16 through Append and only turns it into LE bytes when SaveToFile passes
 * them to SWFileOps::ReplaceFile.
 */
#include "common/SWUtf16.h"

#include "platform/SWFileOps.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <filesystem>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// A code point from U+10000 up becomes a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600;
// its top ten bits (0x3D) give 0xD83D and its low ten bits (0x200) give 0xDE00. Callers pass only
// values up to U+10FFFF.
void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Writes the 1- to 4-byte UTF-8 form, chosen by range. Example: U+00E9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9. Lone surrogates never arrive here, because Utf16ToUtf8 replaces them first.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Output never has more units than the input has bytes, since every unit costs at least one
    // byte.
    out.reserve(utf8.size());
    const size_t size = utf8.size();
    size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, which rules out overlong forms, encoded
        // surrogates and values above U+10FFFF.
        int length = 0;
        // low and high bound only the second byte; the loop resets them to 80..BF for the bytes
        // after it. E0 needs A0 or above, so the overlong E0 80 80 fails. ED stops at 9F, which
        // keeps out D800..DFFF. F4 stops at 8F, which keeps values at or below U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            // C0, C1, F5..FF and stray continuation bytes 80..BF never start a valid sequence.
            // Each one costs one U+FFFD and one byte.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Keeps only the lead byte's payload bits. A 3-byte lead keeps its low four bits (0xFF >>
        // 4 = 0x0F); a 2-byte lead keeps five.
        char32_t cp = lead & (0xFF >> (length + 1));
        size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            if (j >= size) {
                complete = false;
                break;
            }
            const auto c = static_cast<unsigned char>(utf8[j]);
            if (c < low || c > high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (!complete) {
            // The valid prefix counts as one ill-formed sequence; the offending byte starts afresh.
            out.push_back(kReplacement);
            // j points at the byte that failed, or at the end of the input, not past it. Example:
            // "E2 82 41" gives U+FFFD followed by 'A'.
            i = j;
            continue;
        }
        AppendCodePoint(out, cp);
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    const size_t size = utf16.size();
    for (size_t i = 0; i < size; ++i) {
        const char16_t unit = utf16[i];
        // Two units form a pair only when a high surrogate is directly followed by a low one.
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and ++i skips the low
        // unit.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            const char32_t cp =
                0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string Utf16ToBytesLE(std::u16string_view utf16) {
    std::string bytes;
    bytes.reserve(utf16.size() * 2);
    for (char16_t unit : utf16) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::u16string BytesLEToUtf16(std::string_view bytes) {
    std::u16string out;
    // The extra slot holds the U+FFFD for an odd trailing byte.
    out.reserve(bytes.size() / 2 + 1);
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (i < bytes.size()) {
        out.push_back(kReplacement);
    }
    return out;
}

std::string TextBytesToUtf8(std::string_view bytes) {
    // After the FF FE mark, the remaining bytes are decoded as UTF-16LE pairs.
    if (bytes.starts_with("\xFF\xFE")) {
        return Utf16ToUtf8(BytesLEToUtf16(bytes.substr(2)));
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        return Utf16ToUtf8(Utf8ToUtf16(bytes));
    }
    // Without a mark, "A\0B\0" reads as UTF-16LE, because ASCII text in that encoding has a zero
    // high byte. A text that starts with a NUL, or is shorter than two bytes, stays UTF-8.
    if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
        return Utf16ToUtf8(BytesLEToUtf16(bytes));
    }
    // Round trip so that ill-formed UTF-8 reaches the parser as U+FFFD, as in the UTF-16 paths.
    return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

bool ReadTextFileAsUtf8(const std::string& path, std::string& utf8, std::string& errorText) {
    std::error_code ec;
    // Also false for a missing path or a folder. ec absorbs the filesystem error, so nothing
    // throws. utf8 is written only on success.
    if (!std::filesystem::is_regular_file(path, ec)) {
        errorText = "Not a readable file: '" + path + "'";
        return false;
    }
    std::string bytes;
    if (!SWFileOps::ReadFile(path, bytes, errorText)) {
        return false;
    }
    utf8 = TextBytesToUtf8(bytes);
    return true;
}

SWUtf16Writer::SWUtf16Writer(bool withByteOrderMark) {
    if (withByteOrderMark) {
        // The mark is stored as the first unit, so Bytes() starts with FF FE.
        mstrText.push_back(u'\xFEFF');
    }
}

void SWUtf16Writer::Append(std::string_view utf8) {
    mstrText += Utf8ToUtf16(utf8);
}

void SWUtf16Writer::Append(std::u16string_view utf16) {
    mstrText.append(utf16);
}

bool SWUtf16Writer::SaveToFile(const std::string& path, std::string& errorText, mode_t mode) const {
    return SWFileOps::ReplaceFile(path, Bytes(), mode, errorText);
}
