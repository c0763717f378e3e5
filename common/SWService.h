#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SWLocalEvent.h"
#include "platform/SWServiceManager.h"

// How systemd runs one service program; each program gives its own, with its texts.
struct SWServiceSystemdSettings {
    std::string stopTimeoutSec = "120";
    std::string killMode = "mixed";  // which processes a stop ends
    std::string capabilities;        // the capability bounding set; empty keeps none
};

// The texts of one service program.
struct SWServiceTexts {
    std::string serviceName;
    std::string displayName;  // shown by the service manager
    std::string description;  // kept; the service manager is not given it
    std::string windowTitle;  // a console run's monitor window; none opens here, kept with the other texts
    std::string shutdownMessage;
    SWServiceSystemdSettings systemd;
};

// Base of the module object of a service program: runs the command words that install, remove, start,
// stop and restart the service through the machine's service manager, and runs the program's main loop,
// either as the service or in console mode.
//
// The main loop is one thread (the caller of Run): it runs the start hook, waits until a quit is asked for
// (PostQuit from any thread, SIGTERM or SIGINT, read through a signalfd), then runs the stop hook. SIGHUP is
// ignored. Crash signals keep their default action.
//
// Service mode needs both the "Service" word, which Install puts on the service's command line, and a
// service manager: under systemd, readiness and the stop are reported over $NOTIFY_SOCKET; under our own
// process backend there is nobody to report to. Without the word the program runs in console mode, where a
// lock named by the service name followed by "RUNNING" keeps a second console instance from starting.
class SWService {
  public:
    // Results of the service operations besides 0 and 1.
    static constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

    // The word on the service's own command line that marks a start by the service manager.
    static constexpr std::string_view kServiceWord = "Service";
    // systemd starts a service that failed again after this pause, and gives up once it has been started this
    // often within the window. Every start counts, an administrator's and an update's too: the burst is well
    // above what they do in a minute, and a program that fails at once reaches it in under a minute.
    static constexpr int kRestartPauseSec = 5;
    static constexpr int kRestartBurst = 10;
    static constexpr int kRestartWindowSec = 60;

    enum class Operation { None, Install, Uninstall, Start, Stop, Restart };
    struct Command {
        Operation operation = Operation::None;
        bool console = false;
        bool service = false;
        std::vector<size_t> extraWords;  // indexes into the program's own words, in command-line order
    };

    explicit SWService(SWServiceTexts texts);
    virtual ~SWService();

    SWService(const SWService&) = delete;
    SWService& operator=(const SWService&) = delete;

    // The entry of the program: reads the words of the argument list (argv[0] first) and runs the first
    // operation found at once, else the main loop. Returns the program's result.
    int Main(std::span<const std::string> arguments);

    // Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts), so that only the main
    // loop's signalfd sees them. Programs call it first thing in main, before any thread exists.
    static void BlockQuitSignals();

    // The words of an argument list. "Console" and the program's own words mark console mode; the first
    // operation word ends the scan.
    static Command ParseCommandLine(std::span<const std::string> arguments,
                                    std::span<const std::string> extraWords);

    int32_t Install();
    int32_t Uninstall();
    int32_t Start();
    int32_t Stop();
    // Stop, then (unless that failed) waits until the service has stopped before it starts it again.
    int32_t Restart();

    int RunAsService();
    int RunAsConsole();
    int Run();
    // Asks the main loop to end; any thread, any time after Run has begun.
    void PostQuit();

    bool IsServiceMode() const { return mblnServiceMode.load(); }
    const SWServiceTexts& Texts() const { return mTexts; }
    // The program's folder, ending in '/'.
    const std::string& ProgramFolder() const { return mstrProgramFolder; }

    // The service manager for the operations. By default SWServiceManager::Create(), or the process backend
    // when ZEM_SERVICE_BACKEND is "process". unitFolder is where systemd units live.
    void SetServiceManager(std::shared_ptr<SWServiceManager> manager,
                           std::string unitFolder = "/etc/systemd/system");
    void SetWaitLimits(std::chrono::milliseconds startLimit, std::chrono::milliseconds stopLimit);

    // The drop-in that completes the unit the systemd backend writes for a service: notify readiness,
    // the service's stop time-out and kill mode, and its confinement (writableFolders: what it may write).
    static std::string SystemdDropIn(const SWServiceSystemdSettings& settings,
                                     const std::vector<std::string>& writableFolders = {});

    virtual void LogEvent(const std::string& message, int level) = 0;
    virtual void LogError(const std::string& message) = 0;
    virtual long mlngStartServiceCode() = 0;
    virtual long mlngStopServiceCode() = 0;

  protected:
    // Words of the program besides the common ones; each marks console mode and is handed to
    // mOnExtraWord before anything runs.
    void SetExtraWords(std::vector<std::string> words) { mExtraWords = std::move(words); }
    // The folders the confined service writes: the product's data folder, the settings file's folder and
    // the logs folder. Install and Start create them (the logs folder open to every reader, the others
    // private) and bring the unit's confinement up to date.
    void SetWritableFolders(const std::string& settingsFile, const std::string& logsFolder);
    virtual void mOnExtraWord(size_t /*index*/) {}

  private:
    SWServiceManager& mManager();
    bool mblnIsInstalled();
    bool mblnWaitWhile(SWServiceState state, std::chrono::milliseconds limit, SWServiceState& last);
    std::string mstrDropInPath() const;
    // Writes the drop-in when its text changed; true when it is up to date.
    bool mblnWriteDropIn(bool& changed);
    void mRefreshDropIn();

    SWServiceTexts mTexts;
    std::vector<std::string> mExtraWords;
    std::vector<std::string> mWritableFolders;
    std::string mstrProgramFolder;
    std::shared_ptr<SWServiceManager> mpManager;
    bool mblnSystemd = false;
    std::string mstrUnitFolder = "/etc/systemd/system";
    std::chrono::milliseconds mStartLimit = std::chrono::seconds(120);
    std::chrono::milliseconds mStopLimit = std::chrono::seconds(900);
    std::atomic<bool> mblnServiceMode{false};
    bool mblnStartedByManager = false;  // the "Service" word was on the command line
    SWLocalEvent mQuit;
};
