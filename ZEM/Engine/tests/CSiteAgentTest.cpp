/*
 * Tests CSiteAgent's Main as a console run, as a one-shot discovery run and as a start after a
 * killed scan. Every folder root is redirected into a temporary folder, and FakeScanCycle is built
 * through the agent's factory. The constructor writes the settings store file before any agent
 * reads it. Main runs on std::async, so a test can PostQuit, wait with a 30-second bound, and then
 * check the exit code, the scans asked of the cycle, the files left in the config folder and the
 * event log. A last test checks the systemd drop-in text.
 */
#include "ZEM/Engine/cycle/CSiteAgent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ZEM/Engine/tests/FakeScanCycle.h"
#include "common/CProcessingLock.h"
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/MachineRoots.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// Any stat failure counts as absent.
bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Every root of the agent points into a folder of the test.
class CSiteAgentTest : public ::testing::Test {
  protected:
    // mRoots is built from Roots(), which reads mFolder. mFolder is declared first, so it already
    // exists at that point.
    CSiteAgentTest() : mRoots(Roots()) {
        SWSettingsStore store(mFolder / "ZEM.reg");
        store.WriteNumber("LoggingLevel", 1);
        store.WriteString("Version", "2.0.1.0");
    }
    SWFolders::Roots Roots() { return MachineRoots(mFolder.Path()); }
    std::unique_ptr<CSiteAgent> MakeAgent() {
        // The factory keeps a raw pointer to the cycle it hands over. The agent owns the cycle, so
        // mpCycle is usable only while the agent lives.
        auto agent = std::make_unique<CSiteAgent>([this](CSiteAgent&) {
            auto cycle = std::make_unique<FakeScanCycle>();
            mpCycle = cycle.get();
            return cycle;
        });
        // The run folder set here is also where the lock test takes its CProcessingLock.
        agent->SetWorkerSettings(std::chrono::minutes(10), mFolder / "run");
        return agent;
    }
    std::string Product(const std::string& root) const {
        return mFolder / (root + "/Korvane Inc/Dalmoor/2.0/");
    }
    std::string EventLog() const { return ReadAll(Product("common") + "Logs/ZEMENGINE_Event.log"); }

    TempFolder mFolder;
    SWFolders::ScopedOverride mRoots;
    FakeScanCycle* mpCycle = nullptr;
};

}  // namespace

TEST_F(CSiteAgentTest, ConsoleRunClearsTempFilesAndLogsItsSettings) {
    auto agent = MakeAgent();
    EXPECT_EQ(agent->GetConfigFolder(), Product("common") + "Config/");
    EXPECT_EQ(agent->GetLogsFolder(), Product("common") + "Logs/");
    EXPECT_EQ(agent->GetWalksFolder(), Product("home") + "Walks/");
    struct stat info {};
    ASSERT_EQ(stat(agent->GetConfigFolder().c_str(), &info), 0);
    // Only the owner may read, write or enter the config folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Both .tmp spellings, lower and upper case, must be removed; the XML file must stay.
    for (const char* name : {"ZEM1A2B.tmp", "OLD.TMP", "ZEMConfig.xml"}) {
        std::ofstream(agent->GetConfigFolder() + name) << "x";
    }
    auto result =
        std::async(std::launch::async, [&] { return agent->Main(std::vector<std::string>{"zemengine"}); });
    // The temporary files go in the start hook; after that a quit ends the run.
    for (int i = 0; i < 1000 && Exists(agent->GetConfigFolder() + "OLD.TMP"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(Exists(agent->GetConfigFolder() + "ZEM1A2B.tmp"));
    EXPECT_FALSE(Exists(agent->GetConfigFolder() + "OLD.TMP"));
    EXPECT_TRUE(Exists(agent->GetConfigFolder() + "ZEMConfig.xml"));
    agent->PostQuit();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(agent->CommandLineMode(), 0);
    // The quit comes long before the first ten-minute tick, so the cycle is never asked for a
    // scan.
    EXPECT_TRUE(mpCycle->Scans().empty());
    // The agent is destroyed before the log is read, and the log must by then contain the shutdown
    // line.
    agent.reset();

    std::string log = EventLog();
    EXPECT_NE(log.find("ZEM (version 2.0.1.0) has loaded its settings."), std::string::npos) << log;
    EXPECT_NE(log.find("ZEM service shutting down."), std::string::npos) << log;
}

TEST_F(CSiteAgentTest, DiscoveryWordRunsOneFullScanAndEnds) {
    auto agent = MakeAgent();
    std::ofstream(agent->GetConfigFolder() + "ZEM1A2B.tmp") << "x";
    // A discovery run ends by itself, so no PostQuit is sent.
    auto result = std::async(std::launch::async, [&] {
        return agent->Main(std::vector<std::string>{"zemengine", "/discovery"});
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(agent->CommandLineMode(), CSiteAgentThread::ModeDiscovery);
    EXPECT_EQ(mpCycle->Scans(), std::vector<int>{IScanCycle::ScanFull});
    // A one-shot run may share the folder with the running service: its files stay.
    EXPECT_TRUE(Exists(agent->GetConfigFolder() + "ZEM1A2B.tmp"));
    std::string log = EventLog();
    EXPECT_NE(log.find("Full scan mode called from the command-line."), std::string::npos) << log;
    EXPECT_NE(log.find("Scan successfully completed."), std::string::npos) << log;
}

// A full scan killed while it wrote its last-scanned list leaves the list's work file, which holds
// communities: a start removes it, a one-shot start too, unless a run holds the processing lock.
TEST_F(CSiteAgentTest, AStartRemovesTheListAKilledFullScanWasWriting) {
    // lockHeld decides whether the test holds the processing lock during the start. removed tells
    // whether the work file must be gone afterwards.
    const struct {
        const char* name;
        std::vector<std::string> words;
        bool lockHeld;
        bool removed;
    } cases[] = {
        {"service start", {"zemengine"}, false, true},
        {"one-shot start", {"zemengine", "/discovery"}, false, true},
        {"one-shot start beside a run", {"zemengine", "/discovery"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto agent = MakeAgent();
        const std::string config = agent->GetConfigFolder();
        for (const char* name : {"LastScanned.dat", "LastScanned.dat.newAb12Cd"}) {
            std::ofstream(config + name) << "public";
        }
        CProcessingLock run(mFolder / "run");
        // The lock is taken only when the case asks for it. The || skips Lock otherwise.
        ASSERT_TRUE(!c.lockHeld || run.Lock(0));
        auto result = std::async(std::launch::async, [&] { return agent->Main(c.words); });
        // A service start runs until it is told to quit; a one-shot start ends on its own.
        if (c.words.size() == 1) {
            // The clean-up is the start hook's; a quit ends the run after it.
            for (int i = 0; i < 1000 && Exists(config + "LastScanned.dat.newAb12Cd"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            agent->PostQuit();
        }
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(result.get(), 0);
        EXPECT_EQ(Exists(config + "LastScanned.dat.newAb12Cd"), !c.removed);
        // In every case, the finished list itself stays.
        EXPECT_TRUE(Exists(config + "LastScanned.dat"));
    }
}

// The engine's unit lets a stop wait for the cycle's upload, and keeps raw ICMP and reading a print-tracking
// database as its only rights.
TEST(CSiteAgentServiceTest, UnitWaitsForTheCycleAndKeepsTwoRights) {
    std::string text = SWService::SystemdDropIn(CSiteAgent::EngineTexts().systemd);
    for (const char* line : {"TimeoutStopSec=900\n", "KillMode=mixed\n",
                             "CapabilityBoundingSet=CAP_NET_RAW CAP_DAC_READ_SEARCH\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}
