#pragma once

#include <cstddef>
#include <string>

// What the log viewer shows of one log file. A log may have grown to hundreds of megabytes, and the end is
// what is looked for: past kMaxShownBytes only the last lines are read, after a first line saying that the
// earlier ones are left out.
struct LogFileText {
    static constexpr size_t kMaxShownBytes = 4 * 1024 * 1024;

    bool opened = false;
    int error = 0;     // errno of a failed open
    std::string why;   // for an open refused to this account: whose the file is and its mode
    std::string text;  // the bytes as the file holds them (CR LF line ends)
};

// Opens the file for reading only when it is a regular file (no link, FIFO or device) and reads at most
// maxBytes of it, from the start of a line. Safe on any thread.
LogFileText ReadLogFileText(const std::string& path, size_t maxBytes = LogFileText::kMaxShownBytes);

// What came of emptying one log file.
struct CLogFileClear {
    bool cleared = false;
    int error = 0;    // errno of a failure
    std::string why;  // for what Clear itself refuses: what stands in the way; empty for a system failure
};

// Empties the file in place, reaching it without following a link and through no folder of another account
// (root's aside), which could put another file in its place meanwhile, and never a file with a second name.
// Such a refusal names the link, the folder and its owner, or the second name.
CLogFileClear ClearLogFile(const std::string& path);
