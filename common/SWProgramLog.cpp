#include "common/SWProgramLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <system_error>

#include "common/FileUtils.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"

namespace {
std::mutex gInstalledLock;
std::shared_ptr<SWProgramLog> gInstalled;

// The LogFileSizeLimit setting in bytes, at most kMaxSizeLimit megabytes; 0 (the logger's default) when it
// is missing or 0.
uint64_t SizeLimitSetting() {
    const uint32_t megabytes =
        SWRegistryHelpers()
            .mReadBoundedDWORD(SWProgramLog::kSizeLimitSetting, 1, SWProgramLog::kMaxSizeLimit)
            .value_or(0);
    return static_cast<uint64_t>(megabytes) * 1024 * 1024;
}

// Why no new file can be made in the folder; 0 when one can. A missing folder (it could not be made) is
// judged by the nearest folder above it that exists.
int FolderFault(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat info {};
    bool missing = false;
    while (stat(path.c_str(), &info) != 0 && errno == ENOENT && path.size() > 1) {
        path = SWFileOps::FolderOf(path);
        missing = true;
    }
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno;
    }
    return missing ? ENOENT : 0;
}

// The owner a new file of this account gets in the folder, which is not always this account: root's files
// belong to nobody on an NFS share that squashes root. None when no file can be made there.
std::optional<uid_t> NewFileOwner(const std::string& folder) {
    SWFileDescriptor probe;
    std::string path;
    std::string ignored;
    if (!SWFileOps::CreateUniqueFile(folder, ".probe.", "", 0600, probe, path, ignored)) {
        return std::nullopt;
    }
    struct stat info {};
    const bool known = fstat(probe.Get(), &info) == 0;
    unlink(path.c_str());
    return known ? std::optional<uid_t>(info.st_uid) : std::nullopt;
}

std::unique_ptr<SWLogger> NewLogger(const std::string& path, uint64_t maxFileSize,
                                    const std::string& fallback) {
    auto logger = std::make_unique<SWLogger>(path, false, true, false);
    logger->SetMaxFileSize(maxFileSize);
    if (!fallback.empty()) {
        logger->SetFallbackFolder(fallback, [] { SWProgramLog::PrepareLogsFolder(); });
    }
    // Once per file, where a service's standard error goes (the journal): the log itself can only say so
    // once it opens.
    if (const std::string error = logger->OpenError(); !error.empty()) {
        std::fprintf(stderr, "%s; its lines are counted as lost until it opens again.\n", error.c_str());
    }
    return logger;
}
}  // namespace

SWProgramLog::SWProgramLog(std::string logsFolder, std::string prefix, int loggingLevel, bool fallBack)
    : mstrLogsFolder(std::move(logsFolder)),
      mstrPrefix(std::move(prefix)),
      mintLoggingLevel(loggingLevel),
      mMaxFileSize(SizeLimitSetting()) {
    if (!mstrLogsFolder.empty() && mstrLogsFolder.back() != '/') {
        mstrLogsFolder += '/';
    }
    if (!fallBack || mstrLogsFolder.empty()) {
        return;
    }
    // A folder another account made first (below a folder every account may write), or reaches through a
    // link of its own, would hand it every line.
    if (const std::string fallback = DefaultLogsFolder(); fallback != mstrLogsFolder) {
        mstrFallbackFolder = fallback;  // also for a log whose name another account holds in a sticky folder
    }
    std::string refusal;
    std::optional<uid_t> owner;
    if (const SWFileOps::RefusedStep step = SWFileOps::FindForeignStep(mstrLogsFolder, geteuid());
        step.kind == SWFileOps::RefusedStep::Shared) {
        refusal = "is not used (" + step.path + " may be changed by every account: it is writable by all, " +
                  "without the sticky bit)";
    } else if (step.kind != SWFileOps::RefusedStep::None) {
        refusal = "is not used (" + step.path +
                  (step.kind == SWFileOps::RefusedStep::Link ? " is a link of another account, uid "
                                                             : " belongs to another account, uid ") +
                  std::to_string(step.uid) + ")";
    } else if (const int fault = FolderFault(mstrLogsFolder); fault != 0) {
        refusal = "cannot be written (" + std::system_category().message(fault) + ")";
    } else if (owner = NewFileOwner(mstrLogsFolder); owner && *owner != geteuid()) {
        // Its own logs would look like another account's files there, and be replaced at every start.
        refusal = "is not used (a new file there belongs to uid " + std::to_string(*owner) +
                  ", not to this account)";
    } else {
        return;
    }
    const std::string fallback = mstrFallbackFolder;
    if (fallback.empty() || PrepareLogsFolder() != fallback || FolderFault(fallback) != 0) {
        return;
    }
    const std::string notice =
        "Logs folder " + mstrLogsFolder + " " + refusal + ": the logs are in " + fallback + " instead.";
    std::fprintf(stderr, "%s\n", notice.c_str());
    mstrLogsFolder = fallback;
    mstrFallbackFolder.clear();
    LogError(notice);
}

SWProgramLog::~SWProgramLog() {
    Close();
}

void SWProgramLog::LogEvent(const std::string& message, int level) {
    if (level > mintLoggingLevel.load()) {
        return;
    }
    SWLogger* logger;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mEventLogger) {
            mEventLogger = NewLogger(EventLogPath(), mMaxFileSize, mstrFallbackFolder);
        }
        logger = mEventLogger.get();
    }
    logger->WriteText(message);
}

void SWProgramLog::LogError(const std::string& message) {
    SWLogger* logger;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mErrorLogger) {
            mErrorLogger = NewLogger(ErrorLogPath(), mMaxFileSize, mstrFallbackFolder);
        }
        logger = mErrorLogger.get();
    }
    logger->WriteText(message);
}

void SWProgramLog::Close() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mEventLogger) {
        mEventLogger->Close();
    }
    if (mErrorLogger) {
        mErrorLogger->Close();
    }
}

std::string SWProgramLog::DefaultLogsFolder() {
    std::string folder;
    std::string root;
    if (FileUtils::GetSpecialFolderPath(SWFolders::CommonAppData, root) ||
        FileUtils::GetSpecialFolderPath(SWFolders::Personal, root)) {
        folder = FileUtils::ProductFolderIn(root, "Logs");
    } else {
        folder = SWFolders::TempPath();
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string SWProgramLog::PrepareLogsFolder(const std::string& logPath) {
    std::string folder = logPath.empty() ? DefaultLogsFolder() : logPath;
    if (folder.back() != '/') {
        folder += '/';
    }
    FileUtils::CreateDirectoryTree(folder);
    return folder;
}

void SWProgramLog::Install(std::shared_ptr<SWProgramLog> log) {
    bool installed = log != nullptr;
    {
        std::lock_guard<std::mutex> guard(gInstalledLock);
        gInstalled = std::move(log);
    }
    // Unreadable lines of the settings file go to the error log of whichever program reads it.
    SWSettingsStore::SetErrorSink(installed
                                      ? [](const std::string& message) { ::LogError("%s", message.c_str()); }
                                      : SWSettingsStore::ErrorSink());
}

std::shared_ptr<SWProgramLog> SWProgramLog::Installed() {
    std::lock_guard<std::mutex> guard(gInstalledLock);
    return gInstalled;
}

void LogEvent(const char* format, int level, ...) {
    if (format == nullptr) {
        return;
    }
    std::shared_ptr<SWProgramLog> log = SWProgramLog::Installed();
    if (!log || level > log->LoggingLevel()) {
        return;
    }
    va_list args;
    va_start(args, level);
    std::string message = SWFormatV(format, args);
    va_end(args);
    log->LogEvent(message, level);
}

void LogError(const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    std::shared_ptr<SWProgramLog> log = SWProgramLog::Installed();
    if (!log) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = SWFormatV(format, args);
    va_end(args);
    log->LogError(message);
}
