#pragma once

#include <algorithm>
#include <cctype>
#include <string>

// Small text helpers shared by the parsers of headers, proxy lists and settings.

// ASCII letters in lower case; other bytes unchanged.
inline std::string SWLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// ASCII letters in upper case; other bytes unchanged.
inline std::string SWUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Without blanks, tabs, CR and LF at both ends.
inline std::string SWTrim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// At most maxBytes of a UTF-8 text, never ending inside a character.
inline std::string SWCutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}
