#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/SWLogger.h"

// Levels of event lines: a line is written when its level is not above the program's logging level, so 0
// (the default) writes none.
enum SWLogLevel : int {
    LOGLEVEL_PROGRESS = 1,  // normal progress
    LOGLEVEL_DETAIL = 2,    // per-device detail
};

// The event and error logs of one program: "<prefix>_Event.log" and "<prefix>_Error.log" in its Logs folder.
// Each logger is created by the first line written to it; the event log only takes lines whose level is not
// above the logging level. Each file is capped by the setting LogFileSizeLimit (megabytes, read when the
// object is built; default 20, at most kMaxSizeLimit) and rolls over to "<prefix>_Event.old.log" and
// "<prefix>_Error.old.log". The files are created readable by every account; one that cannot be opened is
// reported once on standard error.
//
// A service's confinement lets it write only the logs folder its unit named when it was last brought up to
// date: a LogPath changed since then cannot be written until the unit is. Built with fallBack, a log whose
// folder cannot take new files (read-only, refused or missing) goes to the default Logs folder instead, which
// every unit lets its service write; a line in the error log there, and standard error (the journal), name
// the folder and why. So does a folder that another account could change: one owned by neither root nor this
// account, reached through another account's link (a LogPath below a folder every account may write), or
// below or at a folder every account may write that lacks the sticky bit; and a folder where this account's
// new files belong to another (root's on an NFS share that squashes root). A log whose name holds another
// account's file that its sticky folder keeps there moves to the default Logs folder alone, with a line; so
// does one whose roll-over lock cannot be had for what another account keeps at the lock's names.
class SWProgramLog {
  public:
    static constexpr const char* kSizeLimitSetting = "LogFileSizeLimit";
    // A gigabyte: far more history than any diagnosis needs, and a program's two logs with their older
    // files stay within 4 GB however large the setting (8 GB while one of their writers holds their
    // roll-over locks).
    static constexpr uint32_t kMaxSizeLimit = 1024;

    SWProgramLog(std::string logsFolder, std::string prefix, int loggingLevel = 0, bool fallBack = false);
    ~SWProgramLog();

    SWProgramLog(const SWProgramLog&) = delete;
    SWProgramLog& operator=(const SWProgramLog&) = delete;

    // The message is data: it is written as it stands.
    void LogEvent(const std::string& message, int level);
    void LogError(const std::string& message);
    void Close();

    void SetLoggingLevel(int level) { mintLoggingLevel.store(level); }
    int LoggingLevel() const { return mintLoggingLevel.load(); }
    // The folder the logs go to: the default Logs folder after a fall-back.
    const std::string& LogsFolder() const { return mstrLogsFolder; }
    // The size in bytes at which each file rolls over.
    uint64_t MaxFileSize() const { return mMaxFileSize == 0 ? SWLogger::kDefaultMaxFileSize : mMaxFileSize; }
    std::string EventLogPath() const { return mstrLogsFolder + mstrPrefix + "_Event.log"; }
    std::string ErrorLogPath() const { return mstrLogsFolder + mstrPrefix + "_Error.log"; }

    // The Logs folder of the programs, ending in '/': "Korvane Inc/Dalmoor/2.0/Logs/" under the common
    // application data folder, else under the personal folder, else directly under TEMP. A non-empty logPath
    // (the LogPath setting) replaces it. The folder is created with its missing parents.
    static std::string PrepareLogsFolder(const std::string& logPath = std::string());
    // That default folder, not created.
    static std::string DefaultLogsFolder();

    // The log that the free functions LogEvent and LogError below write to, and that the settings store
    // reports unreadable lines to; none by default.
    static void Install(std::shared_ptr<SWProgramLog> log);
    static std::shared_ptr<SWProgramLog> Installed();

  private:
    std::string mstrLogsFolder;      // ends in '/'
    std::string mstrFallbackFolder;  // the default Logs folder, while the logs are elsewhere
    std::string mstrPrefix;
    std::atomic<int> mintLoggingLevel;
    uint64_t mMaxFileSize;
    std::mutex mLock;  // makes sure one file gets one logger
    std::unique_ptr<SWLogger> mEventLogger;
    std::unique_ptr<SWLogger> mErrorLogger;
};

// For code shared by every program: formats the message once and hands it to the installed program log.
void LogEvent(const char* format, int level, ...) __attribute__((format(printf, 1, 3)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
