#include "common/SWService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/CommandLine.h"
#include "common/FileUtils.h"
#include "common/SWProgramLog.h"
#include "common/SWServiceConfinement.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/SWMemoryMap.h"
#include "platform/SWNamedMutex.h"
#include "platform/SWProcessServiceManager.h"
#include "platform/SWQuitSignals.h"
#include "platform/SWSystemdNotify.h"
#include "platform/SWSystemdServiceManager.h"

namespace {

constexpr size_t kSharedSize = 32;
constexpr auto kPollPause = std::chrono::milliseconds(100);

// The common words, in the order ParseCommandLine maps them.
constexpr std::string_view kWords[] = {"Console", "RegServer", "Install", "UnregServer",          "Uninstall",
                                       "Start",   "Stop",      "Restart", SWService::kServiceWord};

SWService::Operation OperationOf(size_t word) {
    switch (word) {
        case 1:
        case 2:
            return SWService::Operation::Install;
        case 3:
        case 4:
            return SWService::Operation::Uninstall;
        case 5:
            return SWService::Operation::Start;
        case 6:
            return SWService::Operation::Stop;
        case 7:
            return SWService::Operation::Restart;
        default:
            return SWService::Operation::None;
    }
}

std::string ProgramPath() {
    char buffer[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

void StoreWord(void* block, size_t index, uint32_t value) {
    if (block) {
        __atomic_store_n(static_cast<uint32_t*>(block) + index, value, __ATOMIC_SEQ_CST);
    }
}

}  // namespace

SWService::SWService(SWServiceTexts texts)
    : mTexts(std::move(texts)), mstrProgramFolder(SWFolders::ProgramFolder()) {}

SWService::~SWService() = default;

void SWService::BlockQuitSignals() {
    SWQuitSignals::Block();
}

SWService::Command SWService::ParseCommandLine(std::span<const std::string> arguments,
                                               std::span<const std::string> extraWords) {
    std::vector<std::string_view> words(std::begin(kWords), std::end(kWords));
    words.insert(words.end(), extraWords.begin(), extraWords.end());
    constexpr size_t kCommon = std::size(kWords);

    Command command;
    // argv[0] is the program itself, never a word.
    for (auto found = CommandLine::FindCommandSwitch(arguments, 1, words); found;
         found = CommandLine::FindCommandSwitch(arguments, found->argument + 1, words)) {
        if (found->word >= kCommon) {
            command.console = true;
            command.extraWords.push_back(found->word - kCommon);
        } else if (found->word == 0) {
            command.console = true;
        } else if (found->word == kCommon - 1) {
            command.service = true;
        } else {
            command.operation = OperationOf(found->word);
            break;
        }
    }
    return command;
}

int SWService::Main(std::span<const std::string> arguments) {
    BlockQuitSignals();
    Command command = ParseCommandLine(arguments, mExtraWords);
    switch (command.operation) {
        case Operation::Install:
            return Install();
        case Operation::Uninstall:
            return Uninstall();
        case Operation::Start:
            return Start();
        case Operation::Stop:
            return Stop();
        case Operation::Restart:
            return Restart();
        case Operation::None:
            break;
    }
    for (size_t word : command.extraWords) {
        mOnExtraWord(word);
    }
    if (command.console) {
        return RunAsConsole();
    }
    mblnStartedByManager = command.service;
    return RunAsService();
}

void SWService::SetServiceManager(std::shared_ptr<SWServiceManager> manager, std::string unitFolder) {
    mpManager = std::move(manager);
    mblnSystemd = dynamic_cast<SWSystemdServiceManager*>(mpManager.get()) != nullptr;
    mstrUnitFolder = std::move(unitFolder);
}

void SWService::SetWaitLimits(std::chrono::milliseconds startLimit, std::chrono::milliseconds stopLimit) {
    mStartLimit = startLimit;
    mStopLimit = stopLimit;
}

SWServiceManager& SWService::mManager() {
    if (!mpManager) {
        const char* backend = std::getenv("ZEM_SERVICE_BACKEND");
        if (backend && std::strcmp(backend, "process") == 0) {
            SetServiceManager(std::make_shared<SWProcessServiceManager>(std::string(), mStopLimit),
                              mstrUnitFolder);
        } else {
            SetServiceManager(SWServiceManager::Create(), mstrUnitFolder);
        }
    }
    return *mpManager;
}

bool SWService::mblnIsInstalled() {
    SWServiceStatus status;
    return mManager().Query(mTexts.serviceName, status) == SWServiceError::None;
}

std::string SWService::SystemdDropIn(const SWServiceSystemdSettings& settings,
                                     const std::vector<std::string>& writableFolders) {
    // A site agent nobody watches comes back after a crash; a program that fails at once gives up after a few
    // tries instead of spinning.
    return "[Unit]\nStartLimitIntervalSec=" + std::to_string(kRestartWindowSec) +
           "\nStartLimitBurst=" + std::to_string(kRestartBurst) +
           "\n\n[Service]\nType=notify\nNotifyAccess=main\nRestart=on-failure\nRestartSec=" +
           std::to_string(kRestartPauseSec) + "\nTimeoutStopSec=" + settings.stopTimeoutSec +
           "\nKillMode=" + settings.killMode + "\n" +
           SWServiceConfinement(settings.capabilities, writableFolders);
}

std::string SWService::mstrDropInPath() const {
    return mstrUnitFolder + "/" + mTexts.serviceName + ".service.d/zem.conf";
}

void SWService::SetWritableFolders(const std::string& settingsFile, const std::string& logsFolder) {
    auto withoutSlash = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        return path;
    };
    mWritableFolders = {withoutSlash(FileUtils::GetProductFolder({SWFolders::CommonAppData}, "")),
                        withoutSlash(settingsFile.substr(0, settingsFile.rfind('/') + 1)),
                        withoutSlash(logsFolder)};
}

bool SWService::mblnWriteDropIn(bool& changed) {
    changed = false;
    // A read-only system would keep the service from creating them. The logs are for every account to
    // read (the log viewer runs as the user who starts it), so their folder and its parents are open; it
    // goes first, so that a data folder holding it is open too. Everything else stays private. An earlier
    // version made them root's alone: this runs at every configuration of the package, which opens them.
    if (!mWritableFolders.empty()) {
        FileUtils::CreateDirectoryTree(mWritableFolders.back() + "/", 0755);
        for (const std::string& line : FileUtils::OpenLogsToReaders(mWritableFolders.back())) {
            LogError(line);
        }
    }
    for (const std::string& folder : mWritableFolders) {
        FileUtils::CreateDirectoryTree(folder + "/", 0700);
    }
    std::string text = SystemdDropIn(mTexts.systemd, mWritableFolders);
    std::string current;
    std::string ignored;  // errno tells the result
    if (SWFileOps::ReadFile(mstrDropInPath(), current, ignored) && current == text) {
        return true;
    }
    std::string folder = mstrUnitFolder + "/" + mTexts.serviceName + ".service.d";
    if ((mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) ||
        !SWFileOps::ReplaceFile(mstrDropInPath(), text, 0644, ignored)) {
        return false;
    }
    changed = true;
    return true;
}

// A service installed by an earlier version, or whose folders have moved since, gets the current drop-in.
void SWService::mRefreshDropIn() {
    bool changed = false;
    if (mblnSystemd && mblnWriteDropIn(changed) && changed) {
        static_cast<SWSystemdServiceManager&>(mManager()).Reload();
    }
}

int32_t SWService::Install() {
    if (mblnIsInstalled()) {
        mRefreshDropIn();
        return 0;
    }
    SWServiceConfig config;
    config.name = mTexts.serviceName;
    config.displayName = mTexts.displayName;
    config.programPath = ProgramPath();
    config.arguments = {"-" + std::string(kServiceWord)};
    config.startType = SWServiceStartType::Automatic;

    bool dropIn = mblnSystemd && SWServiceManager::IsValidServiceName(config.name);
    bool changed = false;
    if (dropIn && !mblnWriteDropIn(changed)) {
        return errno == EACCES || errno == EPERM ? kEFail : 1;
    }
    uint32_t result = mManager().Install(config);
    if (result == SWServiceError::None || result == SWServiceError::Exists) {
        if (result == SWServiceError::None) {
            LogEvent("Service installed.", LOGLEVEL_PROGRESS);
        }
        return 0;
    }
    if (dropIn) {
        unlink(mstrDropInPath().c_str());
    }
    return result == SWServiceError::AccessDenied ? kEFail : 1;
}

int32_t SWService::Uninstall() {
    if (!mblnIsInstalled()) {
        return 0;
    }
    mManager().Stop(mTexts.serviceName);  // the answer does not matter: removal ends it anyway
    if (mManager().Uninstall(mTexts.serviceName) != SWServiceError::None) {
        return 1;
    }
    if (mblnSystemd) {
        unlink(mstrDropInPath().c_str());
        rmdir((mstrUnitFolder + "/" + mTexts.serviceName + ".service.d").c_str());
    }
    LogEvent("Service uninstalled.", LOGLEVEL_PROGRESS);
    return 0;
}

bool SWService::mblnWaitWhile(SWServiceState state, std::chrono::milliseconds limit, SWServiceState& last) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        SWServiceStatus status;
        if (mManager().Query(mTexts.serviceName, status) != SWServiceError::None) {
            return false;
        }
        last = status.state;
        if (status.state != state) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

int32_t SWService::Start() {
    if (!mblnIsInstalled()) {
        return 0;
    }
    mRefreshDropIn();
    if (mManager().Start(mTexts.serviceName) != SWServiceError::None) {
        return kEFail;
    }
    SWServiceStatus status;
    if (mManager().Query(mTexts.serviceName, status) != SWServiceError::None) {
        return kEFail;
    }
    SWServiceState state = status.state;
    if (state == SWServiceState::StartPending) {
        mblnWaitWhile(SWServiceState::StartPending, mStartLimit, state);
    }
    return state == SWServiceState::Running ? 0 : 1;
}

int32_t SWService::Stop() {
    if (!mblnIsInstalled()) {
        return 0;
    }
    if (mManager().Stop(mTexts.serviceName) != SWServiceError::None) {
        return 1;
    }
    LogEvent("Service stopping.", LOGLEVEL_PROGRESS);
    return 0;
}

int32_t SWService::Restart() {
    int32_t stopped = Stop();
    if (stopped < 0) {
        return stopped;
    }
    if (stopped == 0 && mblnIsInstalled()) {
        // A start while the old process still finishes its cycle would be refused as already running.
        auto deadline = std::chrono::steady_clock::now() + mStopLimit;
        for (;;) {
            SWServiceStatus status;
            if (mManager().Query(mTexts.serviceName, status) != SWServiceError::None ||
                status.state == SWServiceState::Stopped) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return 1;
            }
            std::this_thread::sleep_for(kPollPause);
        }
    }
    return Start();
}

int SWService::RunAsService() {
    if (!mblnStartedByManager) {
        return RunAsConsole();  // started by hand: there is no service manager to talk to
    }
    mblnServiceMode.store(true);
    return Run();
}

int SWService::RunAsConsole() {
    mblnServiceMode.store(false);
    return Run();
}

void SWService::PostQuit() {
    mQuit.Set();
}

int SWService::Run() {
    const bool service = mblnServiceMode.load();
    std::unique_ptr<SWNamedMutex> running;
    if (!service) {
        running = std::make_unique<SWNamedMutex>(mTexts.serviceName + "RUNNING");
        switch (running->Wait(0)) {
            case SWNamedMutex::WaitResult::Obtained:
                break;
            case SWNamedMutex::WaitResult::TimedOut:
                LogError("An instance of this service is already running.");
                return 0;
            case SWNamedMutex::WaitResult::Failed:
                LogError("SWService::Run - The single-instance lock is not available: " +
                         running->LastError());
                running.reset();
                break;
        }
    }

    // A quit asked for before this run must not end it.
    mQuit.Reset();

    SWQuitSignals signals;
    if (!signals.Valid()) {
        LogError("SWService::Run - Cannot watch for stop signals: " + signals.LastError());
    }

    SWMemoryMap shared;
    void* block = nullptr;
    if (shared.Create(mTexts.serviceName + "SHARED", kSharedSize) &&
        shared.GetSize() >= 2 * sizeof(uint32_t)) {
        block = shared.GetPointer();
    } else {
        LogError("Failed to open map.");
        LogError("SWService::Run - The shared memory " + mTexts.serviceName +
                 "SHARED could not be created: " +
                 std::strerror(shared.GetLastError() != 0 ? shared.GetLastError() : EINVAL));
    }

    mlngStartServiceCode();
    if (service) {
        StoreWord(block, 0, 1);
        SWSystemdNotify("READY=1");
    } else {
        // There is no monitor window here; the pid is what ends a console instance (SIGTERM).
        StoreWord(block, 1, static_cast<uint32_t>(getpid()));
        StoreWord(block, 0, 1);
    }

    std::string waitError;
    if (!signals.Wait(mQuit, waitError)) {
        LogError("SWService::Run - The main loop cannot wait: " + waitError);
    }
    mQuit.Reset();
    if (service) {
        SWSystemdNotify("STOPPING=1");
    }

    mlngStopServiceCode();
    StoreWord(block, 0, 0);
    shared.Close();

    return 0;
}
