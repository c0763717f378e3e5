// zemengine itself: installed, started, queried, stopped and removed through the process backend, and run in
// console mode, all with folders of the test's own; the program is zemengine built around the idle scan
// cycle (tests/fixtures/zemengine_idle.cpp), so nothing scans.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/ZEMProductNames.h"
#include "platform/SWChildProcess.h"
#include "platform/SWMemoryMap.h"
#include "platform/SWNamedEvent.h"
#include "platform/SWProcessServiceManager.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"
#include "tests/support/ZemengineMachine.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(30);

class ZemengineProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ZemengineMachine::Make(mFolder.Path()));
        SWSettingsStore store(mFolder / "ZEM.reg");
        ASSERT_TRUE(store.WriteNumber("LoggingLevel", 1));
        ASSERT_TRUE(store.WriteString("Version", "2.0.1.0"));
        mManager = std::make_unique<SWProcessServiceManager>(Services(), std::chrono::seconds(10));
    }

    void TearDown() override {
        mManager->Uninstall(ZEMProductNames::kEngineService);  // ends a service a failed test left running
        if (mConsole > 0) {
            kill(mConsole, SIGKILL);
            waitpid(mConsole, nullptr, 0);
        }
    }

    std::vector<std::string> Environment() const { return ZemengineMachine::Environment(mFolder.Path()); }

    // One run of the program with a word; its exit code.
    int Engine(const std::string& word) {
        SWChildProcess::Result result = SWChildProcess::Run({ZEM_ENGINE, word}, Environment(), kLimit);
        EXPECT_TRUE(result.started) << word;
        EXPECT_FALSE(result.timedOut) << word;
        return result.exitCode;
    }

    pid_t SpawnConsole() {
        const pid_t pid = ZemengineMachine::Spawn(mFolder.Path(), {ZEM_ENGINE, "-Console"});
        EXPECT_NE(pid, 0);
        return pid;
    }

    std::string Services() const { return mFolder / "common/Korvane Inc/Dalmoor/2.0/Services"; }
    std::string Log(const char* kind) const {
        return ReadAll(mFolder /
                       ("common/Korvane Inc/Dalmoor/2.0/Logs/ZEMENGINE_" + std::string(kind) + ".log"));
    }

    // How often the log holds the text.
    size_t CountInLog(const char* kind, const std::string& text) const {
        const std::string log = Log(kind);
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        return found;
    }

    // Waits (bounded) until the log holds the text `count` times.
    bool WaitForLog(const char* kind, const std::string& text, size_t count = 1) const {
        return WaitUntil([&] { return CountInLog(kind, text) >= count; });
    }

    SWServiceState State() {
        SWServiceStatus status;
        mManager->Query(ZEMProductNames::kEngineService, status);
        return status.state;
    }

    // Waits (bounded) until the condition holds; false when it never did.
    static bool WaitUntil(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    bool WaitForState(SWServiceState state) {
        return WaitUntil([&] { return State() == state; });
    }

    TempFolder mFolder;
    std::unique_ptr<SWProcessServiceManager> mManager;
    pid_t mConsole = 0;
};

}  // namespace

TEST_F(ZemengineProgramTest, ServiceLifeThroughTheProcessBackend) {
    EXPECT_EQ(Engine("-Start"), 0);  // not installed: nothing to do
    ASSERT_EQ(Engine("-Install"), 0);
    EXPECT_EQ(Engine("/install"), 0);
    EXPECT_EQ(State(), SWServiceState::Stopped);

    ASSERT_EQ(Engine("-Start"), 0);
    EXPECT_EQ(State(), SWServiceState::Running);
    ASSERT_TRUE(WaitForLog("Event", "ZEM (version 2.0.1.0) has loaded its settings."));

    // The running service publishes its block and answers Scan Now with a full (idle) scan. It publishes once
    // its start has returned, which may be after the agent's first lines.
    SWMemoryMap shared(mFolder / "run");
    ASSERT_TRUE(shared.Create("ZEMENGINESHARED", 32));
    std::atomic_ref<uint32_t> running(static_cast<uint32_t*>(shared.GetPointer())[0]);
    EXPECT_TRUE(WaitUntil([&] { return running.load() == 1u; }));
    shared.Close();
    SWNamedEvent scanNow(ZEMProductNames::kScanNowEvent, mFolder / "run");
    ASSERT_TRUE(scanNow.Set());
    EXPECT_TRUE(WaitForLog("Event", "Manual scan event was triggered. Doing full scan."));
    EXPECT_TRUE(WaitForLog("Event", "Scan successfully completed."));

    // Restart waits for the old process before it starts the new one.
    const std::string loaded = "ZEM (version 2.0.1.0) has loaded its settings.";
    const size_t loadedBefore = CountInLog("Event", loaded);  // every scan cycle loads them again too
    EXPECT_EQ(Engine("-restart"), 0);
    EXPECT_EQ(State(), SWServiceState::Running);
    EXPECT_TRUE(WaitForLog("Event", "ZEM service shutting down."));
    // A stop that reaches the new process before it handles signals ends it without its closing line: wait
    // for the new process's own line, which it writes once its stop signals are blocked.
    ASSERT_TRUE(WaitForLog("Event", loaded, loadedBefore + 1));

    EXPECT_EQ(Engine("-Stop"), 0);
    EXPECT_TRUE(WaitForState(SWServiceState::Stopped));
    EXPECT_TRUE(WaitForLog("Event", "ZEM service shutting down.", 2));
    EXPECT_EQ(Engine("-Stop"), 1);  // not running: refused

    EXPECT_EQ(Engine("-Uninstall"), 0);
    SWServiceStatus status;
    EXPECT_EQ(mManager->Query(ZEMProductNames::kEngineService, status), SWServiceError::DoesNotExist);
    EXPECT_EQ(Log("Error"), "");
}

TEST_F(ZemengineProgramTest, ConsoleModeAllowsOneInstance) {
    mConsole = SpawnConsole();
    ASSERT_GT(mConsole, 0);
    ASSERT_TRUE(WaitForLog("Event", "ZEM (version 2.0.1.0) has loaded its settings."));

    EXPECT_EQ(Engine("-console"), 0);
    EXPECT_NE(Log("Error").find("An instance of this service is already running."), std::string::npos);

    ASSERT_EQ(kill(mConsole, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(mConsole, &status, 0), mConsole);
    mConsole = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(Log("Event").find("ZEM service shutting down."), std::string::npos);

    // With the first instance gone a console run starts again; a one-shot scan ends by itself.
    EXPECT_EQ(Engine("-Discovery"), 0);
    EXPECT_TRUE(WaitForLog("Event", "Full scan mode called from the command-line."));
    EXPECT_TRUE(WaitForLog("Event", "Scan successfully completed."));
}
