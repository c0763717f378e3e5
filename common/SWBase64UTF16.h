#pragma once

#include <string>

// Documents that travel inside SOAP parameters: the text's UTF-16LE bytes with a terminating NUL unit, as
// Base64 in 72-character lines, each ended by LF. A byte-order mark is only there when the text starts with
// U+FEFF. Always true.
bool mblnBase64EncodeUTF16(const std::u16string& text, std::string& out);

// Skips characters outside the Base64 alphabet and reads the bytes as UTF-16LE up to the first NUL unit.
// False when nothing decodes.
bool mblnBase64DecodeUTF16(const std::string& text, std::u16string& out);
