#pragma once

#include <sys/types.h>

#include <string>

// Whole small files: read at once, written through a temporary file and rename so that a reader sees the old
// or the new text, never half of one. The work is SWFileOps's; this keeps the name its callers know.
class SWTextFile {
  public:
    static bool Read(const std::string& path, std::string& text);
    // Writes a temporary file beside the target with `mode`, flushes it to disk and renames it over the
    // target, which is replaced, never followed if it is a link. On failure the old file is untouched, no
    // temporary file stays, and errorText says what went wrong.
    static bool WriteAtomic(const std::string& path, const std::string& text, mode_t mode,
                            std::string& errorText);
    static bool WriteAtomic(const std::string& path, const std::string& text, mode_t mode);
};
