#pragma once

#include <sys/types.h>

#include <string>

// Whole small files: read at once, written through a temporary file and rename so that a reader sees the old
// or the new text, never half of one.
class SWTextFile {
  public:
    static bool Read(const std::string& path, std::string& text);
    // The file gets `mode` (before umask); links are not followed.
    static bool WriteAtomic(const std::string& path, const std::string& text, mode_t mode);
};
