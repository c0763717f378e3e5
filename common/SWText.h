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

// Without blanks, tabs, CR and LF at both ends.
inline std::string SWTrim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}
