#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ZEM/Updater/CServiceThread.h"
#include "common/SWProgramLog.h"
#include "common/SWService.h"

// The module object of zemupdate: its logs, its private download folder, and the worker that the start
// hook starts and the stop hook stops. zemupdate never touches the collection service.
class CUpdaterWatcher : public SWService {
  public:
    static SWServiceTexts UpdaterTexts();

    CUpdaterWatcher();
    ~CUpdaterWatcher() override;

    void LogEvent(const std::string& message, int level) override;
    void LogError(const std::string& message) override;
    long mlngStartServiceCode() override;
    long mlngStopServiceCode() override;

    // The file's SHA-256 against the expected text (UpdateFileChecksumMatches).
    static bool mblnVerifyFileChecksum(const std::string& path, const std::string& expected);

    // "Korvane Inc/Dalmoor/2.0/Updates/" under the common application data folder (root-only, 0700),
    // else under the personal folder; never in the shared temporary folder.
    static std::string DownloadFolderPath();
    const std::string& DownloadFolder() const { return mstrDownloadFolder; }
    const std::string& LogsFolder() const { return mstrLogsFolder; }
    // True once a start hook could not start the worker; the program then ends with a failure.
    bool StartFailed() const { return mblnStartFailed.load(); }

    // The worker's settings without its check (tests shorten the period and move the named events).
    void SetWorkerSettings(CServiceThread::Settings settings) { mWorkerSettings = std::move(settings); }

  private:
    bool mblnCheckForUpdates(const SWLocalEvent& stop);

    std::string mstrLogsFolder;
    std::string mstrDownloadFolder;
    std::shared_ptr<SWProgramLog> mpLog;
    CServiceThread::Settings mWorkerSettings;
    std::unique_ptr<CServiceThread> mpThread;
    std::atomic<bool> mblnStartFailed{false};
};
