#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/SWFileDescriptor.h"

// Appends time-stamped lines to one log file. Each line goes out in a single write on a descriptor opened for
// appending, so lines of several threads or processes never interleave, and a file emptied by another program
// is continued at its new end. A file that a line would take past the size limit rolls over first: it becomes
// the one older file (OldLogPath, replacing the one before) and the line starts a new file, so a log holds at
// most twice the limit on disk however long the program runs. The roll-over lock ("<log>.lock", which only
// the writers' account may open) is never waited for long: while another writer holds it, the file goes on
// past its limit (one line says so), and at twice the limit its lines are dropped until the lock is free
// (standard error says so once), so the two files then hold at most four times the limit. A log never rolls
// over without the lock for what another account keeps at the lock's names (its own, or the folder writers
// remove a file there under): the log moves to the fallback folder, or, with none, is kept as while the lock
// is held, its line naming what stands where. Only a regular file of one name that the writers' account owns
// is a log: a link at the name, hard or symbolic, another account's file, a FIFO, socket, device node or
// folder is replaced by a new file, at the log's name as at the older file's; writers that meet there take
// turns under the roll-over lock, so they agree on one file.
// Every name is opened in the folder as it was when the logger was made, whatever has been renamed since.
// After each line the logger looks whether the log's name still leads to its file: one removed or moved away
// (its folder removed too, and made again) is made again at its name, with a line that says so, and the
// line that went into the removed file is written there again; another writer's roll-over is only followed.
//
// No line is lost without a word: a log that cannot be opened (a folder missing for a moment, no free
// inode) is tried again at a later line, at most once a reopen interval, and the first line that reaches the
// log again is preceded by one that says how many were lost and why; so are lines a failed write or a held
// roll-over lock dropped. After a line cut short (a full disk), that line starts on a line of its own. At the
// close, lines lost since the last that reached the log are counted there (or on standard error) all the
// same.
class SWLogger {
  public:
    static constexpr uint64_t kDefaultMaxFileSize = 20 * 1024 * 1024;
    static constexpr std::chrono::seconds kDefaultReopenInterval{60};

    // An empty path gives a logger that writes nothing. The exclusive flag has no effect here: other programs
    // may always read the file, and nobody but an appender should write it.
    SWLogger(const std::string& filePath, bool moduleName, bool timeStamp, bool exclusive = false);
    virtual ~SWLogger();

    SWLogger(const SWLogger&) = delete;
    SWLogger& operator=(const SWLogger&) = delete;

    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Writes the text as it is: no format characters are interpreted.
    void WriteText(const std::string& message);
    void Close();
    bool IsOpen() const;
    // Why the file could not be opened ("Could not open '<path>': <reason>"); empty while it is open.
    std::string OpenError() const;
    // 0 keeps the default.
    void SetMaxFileSize(uint64_t bytes);
    void SetReopenInterval(std::chrono::steady_clock::duration interval);
    // Where the log goes, under its own name, when what stands at one of its names (the log's, the older
    // file's, the lock's) cannot be replaced in its folder, as where a sticky folder of another account keeps
    // another account's file: the log's first line there names the folder and why. At once when that is so
    // already. `prepare` makes the folder before it is first used.
    void SetFallbackFolder(const std::string& folder, std::function<void()> prepare = {});
    // The file lines go to: in the fallback folder after a move.
    std::string FilePath() const;

    // "ZEMENGINE_Event.old.log" for "ZEMENGINE_Event.log": still a ".log" to the log viewer; other names get
    // ".old" appended.
    static std::string OldLogPath(const std::string& path);

    // "Mar 05, 2009 14:07:33" for the given local time.
    static std::string FormatStamp(const struct tm& localTime);

  private:
    // Under mLock.
    std::string mstrFormatLine(const std::string& message) const;
    bool mblnRollOver(size_t lineSize);
    bool mblnOpen();
    bool mblnMoveToFallback();
    void mLose(const std::string& reason);
    bool mblnAppend(const std::string& record, std::string& error);
    std::string mstrLostCount() const;
    void mRememberFile();
    bool mblnNameLeadsToFile() const;
    void mFollowName(const std::string& written, bool counted);

    std::string mstrFilePath;  // under mLock: it changes with a move to the fallback folder
    std::string mstrFolder;    // under mLock: ends in '/', or empty for a bare name
    std::string mstrName;
    SWFileDescriptor mFolder;        // under mLock: the folder every name is opened in
    bool mblnFolderOpened = false;   // under mLock: once, at the start; later opens check the folder first
    std::string mstrFallbackFolder;  // under mLock
    std::function<void()> mPrepareFallback;  // under mLock
    std::string mstrModule;
    bool mblnModuleName;
    bool mblnTimeStamp;
    uint64_t mMaxFileSize = kDefaultMaxFileSize;  // under mLock
    SWFileDescriptor mFile;
    dev_t mFileDevice = 0;      // under mLock: which file mFile is
    ino_t mFileInode = 0;       // under mLock
    std::string mstrOpenError;  // under mLock
    bool mblnRefused = false;   // under mLock: the open failed at something it may not replace
    bool mblnClosed = false;    // under mLock
    std::chrono::steady_clock::duration mReopenInterval = kDefaultReopenInterval;  // under mLock
    std::chrono::steady_clock::time_point mNextOpen;                               // under mLock
    uint64_t mLostLines = 0;       // under mLock: since the last line that reached the log
    std::string mstrLostReason;    // under mLock: why the first of them was lost
    bool mblnLockRefused = false;  // under mLock: another writer held the roll-over lock at the last try
    bool mblnDropping = false;     // under mLock: lines are dropped at twice the limit until the lock is free
    bool mblnTorn = false;         // under mLock: the file ends in a piece of a line cut short
    mutable std::mutex mLock;
};

// printf-style formatting into a growable text.
std::string SWFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string SWFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
