#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ZEM/Engine/config/ZEMLocalConfig.h"
#include "ZEM/Engine/cycle/CSiteAgentThread.h"
#include "ZEM/Engine/cycle/IScanCycle.h"
#include "common/SWProgramLog.h"
#include "common/SWService.h"

// The module object of zemengine: its folders, its logs, its local settings, the scan cycle, and the
// worker thread that the start hook starts and the stop hook stops.
class CSiteAgent : public SWService {
  public:
    using ScanCycleFactory = std::function<std::unique_ptr<IScanCycle>(CSiteAgent&)>;

    static SWServiceTexts EngineTexts();

    // Prepares the folders and the logs and builds the scan cycle with the factory (none: nothing scans).
    explicit CSiteAgent(const ScanCycleFactory& factory = nullptr);
    ~CSiteAgent() override;

    void LogEvent(const std::string& message, int level) override;
    void LogError(const std::string& message) override;
    long mlngStartServiceCode() override;
    long mlngStopServiceCode() override;

    // Reloads the local settings and the logging level (the level also when the load failed).
    bool LoadSettings();
    ZEMLocalConfig LocalSettings() const;

    // 0 normal run, 1 one-shot quick scan ("Quick"), 2 one-shot full scan ("Discovery").
    int CommandLineMode() const { return mintCommandLineMode; }
    // The folders, each ending in '/'.
    const std::string& GetConfigFolder() const { return mstrConfigFolder; }
    const std::string& GetLogsFolder() const { return mstrLogsFolder; }
    const std::string& GetWalksFolder() const { return mstrWalksFolder; }
    const std::string& GetModuleFolder() const { return ProgramFolder(); }
    IScanCycle* ScanCycle() const { return mpCycle.get(); }

    // The tick's period and the folder of named objects for the worker thread (tests shorten and move
    // them).
    void SetWorkerSettings(std::chrono::milliseconds period, std::string objectsFolder = std::string());

    // The error line for a failed call of a COM-style object: context, its code, description and source.
    static void LogComError(const std::string& context, uint32_t code, const std::string& description,
                            const std::string& source);

  protected:
    void mOnExtraWord(size_t index) override;

  private:
    void mDeleteTempFiles();
    void mDeleteWorkFilesOfKilledRuns();

    int mintCommandLineMode = CSiteAgentThread::ModeNormal;  // written before any thread starts
    std::string mstrLogsFolder;
    std::string mstrConfigFolder;
    std::string mstrWalksFolder;
    std::shared_ptr<SWProgramLog> mpLog;
    mutable std::mutex mSettingsLock;
    ZEMLocalConfig mLocalConfig;
    std::chrono::milliseconds mPeriod = CSiteAgentThread::kDefaultPeriod;
    std::string mstrObjectsFolder;
    std::unique_ptr<IScanCycle> mpCycle;
    std::unique_ptr<CSiteAgentThread> mpThread;  // after the cycle: it goes first
};
