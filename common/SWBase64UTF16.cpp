/*
 * Converts UTF-16 text to and from Base64 of its little-endian bytes through SWCipher's Base64
 * codec: encoding appends one zero unit, and decoding stops at the first zero unit.
 */
#include "common/SWBase64UTF16.h"

#include "common/SWCipher.h"

bool mblnBase64EncodeUTF16(const std::u16string& text, std::string& out) {
    std::string bytes;
    // Two bytes per unit plus two for the terminating zero unit; for example "A" (U+0041) becomes
    // the bytes 41 00 00 00.
    bytes.reserve(2 * text.size() + 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    bytes.append(2, '\0');
    out = SWCipher::Base64Encode(bytes, true);
    return true;
}

bool mblnBase64DecodeUTF16(const std::string& text, std::u16string& out) {
    out.clear();
    std::string bytes = SWCipher::Base64Decode(text);
    if (bytes.empty()) {
        return false;
    }
    // A trailing odd byte is not a whole unit and is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8));
        // The zero unit the encoder appends ends the text, and anything after it is ignored.
        if (unit == 0) {
            break;
        }
        out.push_back(unit);
    }
    return true;
}
