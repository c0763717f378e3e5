#pragma once

#include <cstdint>
#include <string>

// The checks one file of an update answer passes before it is fetched and before it may run.

// The announced size: leading decimal digits after optional blanks and a sign; no digits give 0, a number out
// of range gives -1. A missing attribute reads as 0 too.
int64_t UpdateParseSize(const char* text);

// The digest (64 upper-case hex digits) against the expected text: its first 64 characters must equal the
// digest, letter case included; characters after the 64th are ignored, a shorter text fails.
bool UpdateChecksumMatches(const std::string& digest, const std::string& expected);

// The file's SHA-256 against the expected text (UpdateChecksumMatches); false also when it cannot be read.
// The update checks a download with it, the update helper its package.
bool UpdateFileChecksumMatches(const std::string& path, const std::string& expected);

// The local name of a file: the part of its location after the last '/'.
std::string UpdateLocalFileName(const std::string& location);

// A name the server may give a file in the download folder: letters, digits, '.', '_' and '-' only, not
// starting with '.', at most 200 characters. Nothing else can leave the folder or hide there.
bool UpdateIsPlainFileName(const std::string& name);
