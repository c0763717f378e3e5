#include "common/SWService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/SWMemoryMap.h"
#include "platform/SWNamedMutex.h"
#include "platform/SWProcessServiceManager.h"
#include "platform/SWSystemdServiceManager.h"
#include "platform/tests/PlantedSharedMemory.h"
#include "platform/tests/TempFolder.h"

namespace {

constexpr const char* kName = "ZEMTESTSVC";

// A service whose hooks record what happened and can act from a thread of their own.
class TestService : public SWService {
  public:
    TestService() : SWService({kName, "Zem test service", "", "", "", {}}) {}
    using SWService::SetWritableFolders;

    void LogEvent(const std::string& message, int) override { Record("event: " + message); }
    void LogError(const std::string& message) override { Record("error: " + message); }
    long mlngStartServiceCode() override {
        Record("start");
        if (onStart) {
            mWorker = std::thread(onStart);
        }
        return 0;
    }
    long mlngStopServiceCode() override {
        if (mWorker.joinable()) {
            mWorker.join();
        }
        if (onStop) {
            onStop();
        }
        Record("stop");
        return 0;
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mLock);
        return mLines;
    }
    size_t Count(const std::string& line) {
        auto lines = Lines();
        return std::count(lines.begin(), lines.end(), line);
    }

    std::function<void()> onStart;
    std::function<void()> onStop;

  private:
    void Record(const std::string& line) {
        std::lock_guard<std::mutex> guard(mLock);
        mLines.push_back(line);
    }
    std::mutex mLock;
    std::vector<std::string> mLines;
    std::thread mWorker;
};

// Named objects and the shared block of these tests live in a folder of their own.
class SWServiceRunTest : public ::testing::Test {
  protected:
    SWServiceRunTest() : mRoots(Roots()) {}
    SWFolders::Roots Roots() {
        SWFolders::Roots roots;
        roots.runFolder = mFolder / "run";
        return roots;
    }
    uint32_t SharedWord(size_t index) {
        SWMemoryMap map;
        if (!map.Create(std::string(kName) + "SHARED", 32)) {
            return 0xFFFFFFFF;
        }
        return static_cast<uint32_t*>(map.GetPointer())[index];
    }

    TempFolder mFolder;
    SWFolders::ScopedOverride mRoots;
    TestService mService;
};

// Gives the service a systemd backend with its units in `folder`/units and a stand-in systemctl that reads
// every unit as inactive. The units folder.
std::string UseInactiveSystemd(TestService& service, const TempFolder& folder) {
    std::string systemctl = folder / "systemctl";
    std::string error;
    EXPECT_TRUE(SWFileOps::ReplaceFile(
        systemctl, "#!/bin/sh\nfor a; do [ \"$a\" = show ] && echo ActiveState=inactive; done\nexit 0\n",
        0700, error))
        << error;
    std::string units = folder / "units";
    EXPECT_EQ(mkdir(units.c_str(), 0755), 0);
    service.SetServiceManager(std::make_shared<SWSystemdServiceManager>(units, systemctl), units);
    return units;
}

}  // namespace

TEST(SWServiceCommandLineTest, WordsAreWholeArgumentsInAnyCase) {
    using Op = SWService::Operation;
    struct Case {
        std::vector<std::string> arguments;
        Op operation;
        bool console;
        bool service;
        std::vector<size_t> extra;
    };
    const std::vector<std::string> extraWords = {"Discovery", "Quick"};
    const std::vector<Case> cases = {
        {{"/usr/bin/zem"}, Op::None, false, false, {}},
        {{"/Install"}, Op::None, false, false, {}},  // argv[0] is never a word
        {{"zem", "-install"}, Op::Install, false, false, {}},
        {{"zem", "/INSTALL"}, Op::Install, false, false, {}},
        {{"zem", "-RegServer"}, Op::Install, false, false, {}},
        {{"zem", "-install now"}, Op::None, false, false, {}},
        {{"zem", "install"}, Op::None, false, false, {}},
        {{"zem", "-UnregServer"}, Op::Uninstall, false, false, {}},
        {{"zem", "/uninstall"}, Op::Uninstall, false, false, {}},
        {{"zem", "-start"}, Op::Start, false, false, {}},
        {{"zem", "-Stop"}, Op::Stop, false, false, {}},
        {{"zem", "-restart"}, Op::Restart, false, false, {}},
        {{"zem", "-console", "-stop"}, Op::Stop, true, false, {}},
        {{"zem", "-stop", "-start"}, Op::Stop, false, false, {}},
        {{"zem", "/Console"}, Op::None, true, false, {}},
        {{"zem", "-Service"}, Op::None, false, true, {}},
        {{"zem", "-quick", "/DISCOVERY"}, Op::None, true, false, {1, 0}},
        {{"zem", "/usr/bin/zem", "-Quick"}, Op::None, true, false, {1}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) {
            shown += a + " ";
        }
        SWService::Command command = SWService::ParseCommandLine(c.arguments, extraWords);
        EXPECT_EQ(command.operation, c.operation) << shown;
        EXPECT_EQ(command.console, c.console) << shown;
        EXPECT_EQ(command.service, c.service) << shown;
        EXPECT_EQ(command.extraWords, c.extra) << shown;
    }
}

// Records only: no operation here starts a process.
TEST(SWServiceOperationsTest, InstallAndRemoveThroughTheProcessBackend) {
    TempFolder folder;
    auto manager = std::make_shared<SWProcessServiceManager>(folder / "services");
    TestService service;
    service.SetServiceManager(manager);

    // Not installed: every operation but Install succeeds without doing anything.
    EXPECT_EQ(service.Start(), 0);
    EXPECT_EQ(service.Stop(), 0);
    EXPECT_EQ(service.Restart(), 0);
    EXPECT_EQ(service.Uninstall(), 0);

    EXPECT_EQ(service.Install(), 0);
    EXPECT_EQ(service.Install(), 0);
    EXPECT_EQ(service.Count("event: Service installed."), 1u);
    std::string record;
    std::string error;
    ASSERT_TRUE(SWFileOps::ReadFile(folder / ("services/" + std::string(kName) + ".service"), record, error))
        << error;
    EXPECT_NE(record.find("Argument=-Service\n"), std::string::npos) << record;
    EXPECT_NE(record.find("StartType=Automatic\n"), std::string::npos) << record;
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_NE(record.find(std::string("Program=") + exe + "\n"), std::string::npos) << record;

    EXPECT_EQ(service.Stop(), 1);  // installed but not running: refused
    EXPECT_EQ(service.Uninstall(), 0);
    EXPECT_EQ(service.Count("event: Service uninstalled."), 1u);
    EXPECT_EQ(service.Uninstall(), 0);
    EXPECT_EQ(service.Count("event: Service uninstalled."), 1u);
}

TEST(SWServiceOperationsTest, WithoutAServiceManagerOnlyInstallFails) {
    TempFolder folder;
    std::ofstream(folder / "services") << "not a folder";
    TestService service;
    service.SetServiceManager(std::make_shared<SWProcessServiceManager>(folder / "services"));
    EXPECT_EQ(service.Start(), 0);
    EXPECT_EQ(service.Stop(), 0);
    EXPECT_EQ(service.Restart(), 0);
    EXPECT_EQ(service.Uninstall(), 0);
    EXPECT_EQ(service.Install(), SWService::kEFail);
    EXPECT_TRUE(service.Lines().empty());
}

TEST(SWServiceOperationsTest, SystemdUnitGetsQuotedCommandAndDropIn) {
    TempFolder folder;
    TestService service;
    std::string units = UseInactiveSystemd(service, folder);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::string error;

    ASSERT_EQ(service.Install(), 0);
    std::string unit, dropIn;
    ASSERT_TRUE(SWFileOps::ReadFile(units + "/" + kName + ".service", unit, error)) << error;
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_NE(unit.find("ExecStart=" + SWSystemdServiceManager::ExecWord(exe) + " \"-Service\"\n"),
              std::string::npos)
        << unit;
    ASSERT_TRUE(SWFileOps::ReadFile(units + "/" + kName + ".service.d/zem.conf", dropIn, error)) << error;
    EXPECT_EQ(dropIn, SWService::SystemdDropIn({}));  // no writable folders given

    ASSERT_EQ(service.Uninstall(), 0);
    EXPECT_NE(access((units + "/" + kName + ".service").c_str(), F_OK), 0);
    EXPECT_NE(access((units + "/" + kName + ".service.d").c_str(), F_OK), 0);
}

TEST(SWServiceOperationsTest, DropInsFitEachService) {
    struct Case {
        const char* name;
        SWServiceSystemdSettings settings;
        const char* timeout;
        const char* killMode;
        const char* capabilities;
    };
    for (const Case& c : {Case{"defaults", {}, "120", "mixed", ""},
                          Case{"long stop, two rights",
                               {"900", "mixed", "CAP_NET_RAW CAP_DAC_READ_SEARCH"},
                               "900",
                               "mixed",
                               "CAP_NET_RAW CAP_DAC_READ_SEARCH"},
                          Case{"main process only", {"120", "process", ""}, "120", "process", ""}}) {
        std::string text = SWService::SystemdDropIn(c.settings, {"/var/lib/Korvane Inc/Dalmoor/2.0"});
        for (std::string line :
             {"[Service]", "Type=notify", "ProtectSystem=strict", "ProtectHome=read-only",
              "NoNewPrivileges=yes", "RuntimeDirectory=korvane", "RuntimeDirectoryPreserve=yes",
              "Restart=on-failure", "RestartSec=5", "StartLimitIntervalSec=60", "StartLimitBurst=10"}) {
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << c.name << ": " << line;
        }
        EXPECT_NE(text.find(std::string("TimeoutStopSec=") + c.timeout + "\n"), std::string::npos) << c.name;
        EXPECT_NE(text.find(std::string("KillMode=") + c.killMode + "\n"), std::string::npos) << c.name;
        EXPECT_NE(text.find(std::string("CapabilityBoundingSet=") + c.capabilities + "\n"), std::string::npos)
            << c.name;
        EXPECT_NE(text.find("ReadWritePaths=\"-/var/lib/Korvane Inc/Dalmoor/2.0\"\n"), std::string::npos)
            << c.name;
    }
}

TEST(SWServiceOperationsTest, WritableFoldersFromTheSettingsNeverAddALine) {
    struct Case {
        std::string folder;
        std::string line;  // empty: left out
    };
    for (const Case& c :
         {Case{"/srv/zem logs/100%", "ReadWritePaths=\"-/srv/zem logs/100%%\""},
          Case{"/srv/a\"b\\c", "ReadWritePaths=\"-/srv/a\\\"b\\\\c\""},
          Case{"/srv/$HOME", "ReadWritePaths=\"-/srv/$HOME\""},
          Case{"/srv/logs\nExecStartPre=/bin/false", ""}, Case{"relative/logs", ""}, Case{"", ""}}) {
        std::string text = SWService::SystemdDropIn({}, {c.folder});
        size_t paths = 0;
        for (size_t at = text.find("ReadWritePaths="); at != std::string::npos;
             at = text.find("ReadWritePaths=", at + 1)) {
            ++paths;
        }
        EXPECT_EQ(paths, c.line.empty() ? 0u : 1u) << c.folder;
        EXPECT_EQ(text.find("ExecStartPre"), std::string::npos) << c.folder;
        if (!c.line.empty()) {
            EXPECT_NE(text.find(c.line + "\n"), std::string::npos) << text;
        }
    }
}

// A unit installed by an earlier version, or whose logs folder has moved since, gets the current drop-in
// with the next Install or Start, and systemd reads it again.
TEST(SWServiceOperationsTest, InstallAndStartBringTheConfinementUpToDate) {
    TempFolder folder;
    std::string calls = folder / "calls";
    std::string systemctl = folder / "systemctl";
    std::string error;
    ASSERT_TRUE(SWFileOps::ReplaceFile(
        systemctl,
        "#!/bin/sh\necho \"$*\" >>'" + calls +
            "'\nfor a; do [ \"$a\" = show ] && echo ActiveState=inactive; done\nexit 0\n",
        0700, error))
        << error;
    std::string units = folder / "units";
    ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
    SWFolders::Roots roots;
    roots.commonAppData = folder / "common";
    ASSERT_EQ(mkdir(roots.commonAppData->c_str(), 0755), 0);
    SWFolders::ScopedOverride scoped(roots);
    TestService service;
    service.SetServiceManager(std::make_shared<SWSystemdServiceManager>(units, systemctl), units);
    std::string logs = folder / "logs/zem";
    service.SetWritableFolders(folder / "settings/ZEM.reg", logs);
    ASSERT_EQ(service.Install(), 0);

    std::string dropInPath = units + "/" + kName + ".service.d/zem.conf";
    std::string dropIn;
    ASSERT_TRUE(SWFileOps::ReadFile(dropInPath, dropIn, error)) << error;
    for (const std::string& writable :
         {*roots.commonAppData + "/Korvane Inc/Dalmoor/2.0", folder / "settings", logs}) {
        EXPECT_NE(dropIn.find("ReadWritePaths=" + SWSystemdServiceManager::PathWord("-" + writable) + "\n"),
                  std::string::npos)
            << dropIn;
        struct stat info {};
        EXPECT_EQ(stat(writable.c_str(), &info), 0) << writable << " was not created";
        // The logs are for every reader (the log viewer runs as the user), the rest stays private.
        EXPECT_EQ(info.st_mode & 0777, writable == logs ? 0755u : 0700u) << writable;
    }

    // The drop-in of an earlier version, without confinement.
    std::string old = "[Service]\nType=notify\nNotifyAccess=main\nTimeoutStopSec=120\nKillMode=process\n";
    ASSERT_TRUE(SWFileOps::ReplaceFile(dropInPath, old, 0644, error)) << error;
    unlink(calls.c_str());
    ASSERT_EQ(service.Install(), 0);
    ASSERT_TRUE(SWFileOps::ReadFile(dropInPath, dropIn, error)) << error;
    EXPECT_EQ(dropIn, SWService::SystemdDropIn({}, {*roots.commonAppData + "/Korvane Inc/Dalmoor/2.0",
                                                    folder / "settings", logs}));
    std::string called;
    ASSERT_TRUE(SWFileOps::ReadFile(calls, called, error)) << error;
    EXPECT_NE(called.find("daemon-reload\n"), std::string::npos) << called;

    // The logs folder moved (LogPath): Start writes it into the drop-in before it starts the service.
    std::string moved = folder / "elsewhere";
    service.SetWritableFolders(folder / "settings/ZEM.reg", moved);
    unlink(calls.c_str());
    service.Start();
    ASSERT_TRUE(SWFileOps::ReadFile(dropInPath, dropIn, error)) << error;
    EXPECT_NE(dropIn.find(SWSystemdServiceManager::PathWord("-" + moved)), std::string::npos) << dropIn;
    ASSERT_TRUE(SWFileOps::ReadFile(calls, called, error)) << error;
    EXPECT_LT(called.find("daemon-reload"), called.find("start")) << called;

    // Unchanged, nothing is written and systemd is left alone.
    unlink(calls.c_str());
    ASSERT_EQ(service.Install(), 0);
    called.clear();
    SWFileOps::ReadFile(calls, called, error);
    EXPECT_EQ(called.find("daemon-reload"), std::string::npos) << called;
}

// An earlier version kept the logs root's alone (folders 0700, logs 0600); Install and Start open them to
// every reader, and nothing beyond the product's own folders and logs, nor a log with a second name.
TEST(SWServiceOperationsTest, InstallAndStartOpenTheLogsAnEarlierVersionClosed) {
    TempFolder folder;
    TestService service;
    UseInactiveSystemd(service, folder);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::string error;
    SWFolders::Roots roots;
    roots.commonAppData = folder / "common";
    SWFolders::ScopedOverride scoped(roots);
    const std::string common = *roots.commonAppData;
    const std::string data = common + "/Korvane Inc/Dalmoor/2.0";
    const std::string outside = folder / "outside.log";

    struct Entry {
        std::string path;  // a folder when it ends in '/'
        mode_t before;
        mode_t after;
        bool otherOwner = false;  // only where the test runs as root
        bool secondName = false;  // a hard link elsewhere: maybe a private file
    };
    const std::vector<Entry> entries = {
        {common + "/", 0700, 0700},  // the special folder is the system's
        {common + "/Korvane Inc/", 0700, 0755},
        {common + "/Korvane Inc/Dalmoor/", 0700, 0755},
        {data + "/", 0700, 0755},
        {data + "/Spool/", 0700, 0700},
        {data + "/Spool/ZEMENGINE_Event.log", 0600, 0600},
        {data + "/Logs/", 0700, 0755},
        {data + "/Logs/ZEMENGINE_Event.log", 0600, 0644},
        {data + "/Logs/ZAVIVidive_Error.old.log", 0600, 0644},
        {data + "/Logs/CanonPlugin.log", 0600, 0644},
        {data + "/Logs/ZEMENGINE_Event.log.1.gz", 0600, 0644},
        {data + "/Logs/ZEMENGINE_Event.log.lock", 0600, 0600},  // the writers' roll-over lock
        {data + "/Logs/ZEMENGINE_Events.log/", 0700, 0700},
        {data + "/Logs/other.log", 0600, 0600},
        {data + "/Logs/ZEMENGINEUpdater_Event.log", 0600, 0600, true},
        {outside, 0600, 0600},  // reached through a link at a log's name
        // A LogPath folder: the one named, not its parents; a shared one keeps its mode.
        {folder / "site/", 0700, 0700},
        {folder / "site/zem/", 0700, 0755},
        {folder / "site/zem/CanonPlugin.old.log", 0600, 0644},
        {folder / "shared/", 01777, 01777},
        {folder / "shared/ZEMENGINE_Error.log", 0600, 0644},
        {folder / "shared/ZEMENGINE_Event.log", 0600, 0600, false, true},
    };
    auto skipped = [](const Entry& entry) { return entry.otherOwner && geteuid() != 0; };
    for (const Entry& entry : entries) {
        if (skipped(entry)) {
            continue;
        }
        if (entry.path.back() == '/') {
            ASSERT_EQ(mkdir(entry.path.c_str(), 0700), 0) << entry.path;
        } else {
            ASSERT_TRUE(SWFileOps::ReplaceFile(entry.path, "line\n", 0600, error)) << error;
        }
        ASSERT_EQ(chmod(entry.path.c_str(), entry.before), 0) << entry.path;
        if (entry.otherOwner) {
            ASSERT_EQ(chown(entry.path.c_str(), 65534, 65534), 0) << entry.path;
        }
        if (entry.secondName) {
            ASSERT_EQ(link(entry.path.c_str(), (folder / "private").c_str()), 0) << entry.path;
        }
    }
    ASSERT_EQ(symlink(outside.c_str(), (data + "/Logs/ZAVIVidive_Event.log").c_str()), 0);

    service.SetWritableFolders(folder / "settings/ZEM.reg", data + "/Logs");
    ASSERT_EQ(service.Install(), 0);
    service.SetWritableFolders(folder / "settings/ZEM.reg", folder / "site/zem");
    service.Start();
    service.SetWritableFolders(folder / "settings/ZEM.reg", folder / "shared");
    ASSERT_EQ(service.Install(), 0);
    for (const Entry& entry : entries) {
        struct stat info {};
        if (!skipped(entry)) {
            ASSERT_EQ(lstat(entry.path.c_str(), &info), 0) << entry.path;
            EXPECT_EQ(info.st_mode & 07777, entry.after) << entry.path;
        }
    }
    const std::vector<std::string> lines = service.Lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "error: Log file " + folder / "shared/ZEMENGINE_Event.log" +
                       " has 2 names: its mode is left as it is, as another name may be a private file."),
        1)
        << ::testing::PrintToString(lines);
}

TEST_F(SWServiceRunTest, ConsoleRunsTheHooksAroundTheLoopAndPublishesTheBlock) {
    std::atomic<uint32_t> runningWord{0}, pidWord{0};
    mService.onStart = [this] { mService.PostQuit(); };
    mService.onStop = [&] {
        runningWord = SharedWord(0);
        pidWord = SharedWord(1);
    };
    EXPECT_EQ(mService.Main(std::vector<std::string>{"zem", "-Console"}), 0);
    EXPECT_FALSE(mService.IsServiceMode());
    EXPECT_EQ(mService.Lines(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(runningWord.load(), 1u);
    EXPECT_EQ(pidWord.load(), static_cast<uint32_t>(getpid()));

    // A quit asked for outside a run does not end the next one before its start hook.
    mService.PostQuit();
    mService.onStart = [this] { mService.PostQuit(); };
    mService.onStop = nullptr;
    EXPECT_EQ(mService.RunAsConsole(), 0);
    EXPECT_EQ(mService.Count("start"), 2u);
}

// Another account that made the block's name first wherever it could (in /dev/shm) keeps nothing away: the
// block is published. A block that cannot be made at all says why in the error log, and the loop runs on.
TEST_F(SWServiceRunTest, TheSharedBlockIsTheServicesOwnOrAnErrorWithItsReason) {
    const bool root = geteuid() == 0;
    std::optional<PlantedSharedMemory> planted;
    if (root) {
        planted.emplace(std::string(kName) + "SHARED", mFolder / "run");
        ASSERT_TRUE(planted->Planted());
    }
    std::atomic<uint32_t> runningWord{0};
    mService.onStart = [this] { mService.PostQuit(); };
    // The start hook runs on a thread of its own, maybe before the block says "running": the stop hook is
    // the moment it surely does.
    mService.onStop = [&] { runningWord = SharedWord(0); };
    EXPECT_EQ(mService.RunAsConsole(), 0);
    EXPECT_EQ(mService.Lines(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(runningWord.load(), 1u);
    if (planted) {
        EXPECT_TRUE(planted->Untouched());
    }

    // No folder for named objects at all (a link stands at its name).
    std::filesystem::create_directory(mFolder / "elsewhere");
    std::filesystem::create_directory_symlink(mFolder / "elsewhere", mFolder / "link");
    SWFolders::Roots roots;
    roots.runFolder = mFolder / "link";
    SWFolders::ScopedOverride unusable(roots);
    mService.onStop = nullptr;
    EXPECT_EQ(mService.RunAsConsole(), 0);
    const std::vector<std::string> lines = mService.Lines();
    const auto at = std::find(lines.begin(), lines.end(), "error: Failed to open map.");
    ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(at[1], "error: SWService::Run - The shared memory " + std::string(kName) +
                         "SHARED could not be created: Permission denied");
    EXPECT_EQ(mService.Count("start"), 2u);
}

TEST_F(SWServiceRunTest, SecondConsoleInstanceDoesNotStart) {
    SWNamedMutex other(std::string(kName) + "RUNNING");
    ASSERT_EQ(other.Wait(0), SWNamedMutex::WaitResult::Obtained);
    EXPECT_EQ(mService.Main(std::vector<std::string>{"zem"}), 0);  // no words from a prompt: console mode
    EXPECT_EQ(mService.Lines(),
              (std::vector<std::string>{"error: An instance of this service is already running."}));
}

TEST_F(SWServiceRunTest, TermEndsTheLoopAndHangUpDoesNot) {
    mService.onStart = [] {
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGTERM);
    };
    EXPECT_EQ(mService.RunAsConsole(), 0);
    EXPECT_EQ(mService.Lines(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(SWServiceRunTest, ServiceModeReportsReadyAndStoppingToSystemd) {
    std::string socketPath = mFolder / "notify";
    int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);

    // The console lock is somebody else's: a service runs beside a console instance all the same.
    SWNamedMutex console(std::string(kName) + "RUNNING");
    ASSERT_EQ(console.Wait(0), SWNamedMutex::WaitResult::Obtained);
    std::atomic<uint32_t> runningWord{0};
    mService.onStart = [&] {
        runningWord = SharedWord(0);  // set right after the start hook
        mService.PostQuit();
    };
    EXPECT_EQ(mService.Main(std::vector<std::string>{"zem", "-service"}), 0);
    unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(mService.IsServiceMode());
    EXPECT_EQ(mService.Lines(), (std::vector<std::string>{"start", "stop"}));

    std::vector<std::string> messages;
    char buffer[256];
    ssize_t size;
    while ((size = recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        messages.emplace_back(buffer, static_cast<size_t>(size));
    }
    close(receiver);
    EXPECT_EQ(messages, (std::vector<std::string>{"READY=1", "STOPPING=1"}));
}
