// Walks of the simulated site's printers into walk files, compared with the recordings they serve.
#include <filesystem>
#include <fstream>

#include "ScanEngine/IScanProgress.h"
#include "ScanEngine/tests/integration/FakeAgent.h"
#include "ZEM/Administrator/CDeviceWalker.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "ZEM/Administrator/tests/WalkSite.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "tests/peers/SimulatedSite.h"

namespace {

// Counts the values reported and cancels the walk at one of them.
struct CancellingProgress : IScanProgress {
    CDeviceWalker* walker = nullptr;
    int cancelAt = 0;
    int values = 0;
    std::vector<int> progress;
    // Every report must carry the walking text. Each value is kept so the test can check that the
    // counter wraps.
    void ScanProgress(const std::string&, int value, const std::string& text, int) override {
        EXPECT_EQ(text, "Walking...");
        progress.push_back(value);
        // The counter is incremented before the check, so cancelAt 125 cancels during the 125th
        // report, and 0 never cancels.
        if (++values == cancelAt) {
            walker->Cancel();
        }
    }
};

class CDeviceWalkerTest : public AdminGuiTest {
  protected:
    void SetUp() override {
        // Without the simulated site there are no printers to walk, so every test of this fixture
        // is skipped.
        if (!InSimulatedSite()) {
            GTEST_SKIP() << "runs inside the simulated site (tests/peers/simsite.py)";
        }
        std::filesystem::create_directories(mWalks);
        // A single retry with a one-second timeout keeps a failing probe short.
        mConfig.SNMPRetries = 1;
        mConfig.SNMPRequestTimeout = 1000;
    }
    int Walk(const std::string& address, const char* start = nullptr, bool stop = false,
             IScanProgress* progress = nullptr) {
        // The result is one of CDeviceWalker's WALK_ codes. A null or empty start walks from the
        // beginning.
        return mWalker.mlngWalk(mConfig, address, start, stop, progress);
    }
    std::vector<std::string> Written(const std::string& address) {
        // The file name comes from the walker for this address, so the test reads exactly what the
        // walker wrote.
        return WalkFileLines(mWalks + CDeviceWalker::FileName(address));
    }
    // The first line where two walks differ, for a readable failure.
    static void ExpectSameLines(const std::vector<std::string>& got,
                                const std::vector<std::string>& expected) {
        // The common lines are compared first, so a mismatch names its line before any size
        // difference shows.
        const size_t common = std::min(got.size(), expected.size());
        for (size_t i = 0; i < common; ++i) {
            // ASSERT_EQ returns from this helper only, not from the calling test.
            ASSERT_EQ(got[i], expected[i]) << "line " << i + 1;
        }
        EXPECT_EQ(got.size(), expected.size());
    }

    std::string mWalks = mFolder / "walks/";
    ZEMSiteConfig mConfig{mFolder / "settings"};
    std::vector<std::pair<std::string, int>> mEvents;
    // The walker's log callback records each line with its level for the level check.
    CDeviceWalker mWalker{mFolder.Path(), mWalks,
                          [this](const std::string& line, int level) { mEvents.emplace_back(line, level); }};
};

// Every value of each recording, in order; the one recording whose OIDs go backwards somewhere ends there
// with the walk error line and 7.
TEST_F(CDeviceWalkerTest, WalkFileHoldsTheValuesOfTheRecordingInOrderOnV2cAndV1) {
    ASSERT_FALSE(SimulatedPrinters().empty());
    int goingBack = 0;
    for (const auto& [printer, address] : SimulatedPrinters()) {
        SCOPED_TRACE(printer);
        // The expected file is derived from the same recording the simulated printer serves.
        const ExpectedWalkFile walk = ExpectedWalk(RecordingOf(printer));
        ASSERT_GT(walk.Records.size(), 100u);
        goingBack += walk.GoesBack ? 1 : 0;
        // A recording whose OIDs go backwards makes the walk fail at that point; any other
        // recording completes.
        const int result = walk.GoesBack ? CDeviceWalker::WALK_FAILED : CDeviceWalker::WALK_DONE;
        mConfig.SNMPv1Only = false;
        ASSERT_EQ(Walk(address), result);
        // The walk file is named "<address>Walk.txt" inside the walks folder.
        EXPECT_EQ(mWalker.FilePath(), mWalks + address + "Walk.txt");
        ExpectSameLines(Written(address), LinesOf(walk.Records, walk.GoesBack));
        // The same address again replaces the file; get-next on SNMPv1 gives the same walk.
        mConfig.SNMPv1Only = true;
        ASSERT_EQ(Walk(address), result);
        ExpectSameLines(Written(address), LinesOf(walk.Records, walk.GoesBack));
    }
    EXPECT_EQ(goingBack, 1);  // hp-lj500's table 1.3.6.1.4.1.11.2.4.3.6.16 is recorded row by row
    // Of the probe's log, only levels 1 and 2 reach the event log.
    for (const auto& [line, level] : mEvents) {
        EXPECT_LE(level, 2) << line;
    }
}

TEST_F(CDeviceWalkerTest, FromAnOidWithAndWithoutTheStopBox) {
    const auto [printer, address] = SimulatedPrinters().front();
    const ExpectedWalkFile walk = ExpectedWalk(RecordingOf(printer));
    // The start is 1.3.6.1.2.1.1.
    const std::vector<unsigned> start = {1, 3, 6, 1, 2, 1, 1};
    std::vector<WalkRecord> subtree;
    std::vector<WalkRecord> onwards;
    for (const WalkRecord& record : walk.Records) {
        // This vector comparison is strictly greater, so the start itself is excluded while
        // 1.3.6.1.2.1.1.1.0 is kept.
        if (record.Oid > start) {
            onwards.push_back(record);
            // When the first seven numbers equal the start's, the record lies in its subtree.
            if (std::equal(start.begin(), start.end(), record.Oid.begin())) {
                subtree.push_back(record);
            }
        }
    }
    ASSERT_FALSE(subtree.empty());
    // With the stop box, the walk ends once the OIDs leave the subtree, and it still completes.
    ASSERT_EQ(Walk(address, "1.3.6.1.2.1.1", true), CDeviceWalker::WALK_DONE);
    ExpectSameLines(Written(address), LinesOf(subtree));
    // Without the box, the walk carries on to the end of the agent's values. The result is not
    // checked, since the recording may go backwards.
    Walk(address, "1.3.6.1.2.1.1", false);
    ExpectSameLines(Written(address), LinesOf(onwards, walk.GoesBack));
    // An empty start walks from the beginning; the stop box has no effect then.
    Walk(address, "", true);
    ExpectSameLines(Written(address), LinesOf(walk.Records, walk.GoesBack));
}

TEST_F(CDeviceWalkerTest, CancelStopsAtTheNextValueAndKeepsWhatWasWritten) {
    const auto [printer, address] = SimulatedPrinters().front();
    const std::vector<std::string> expected = LinesOf(ExpectedWalk(RecordingOf(printer)).Records);
    CancellingProgress progress;
    progress.walker = &mWalker;
    progress.cancelAt = 125;
    // A cancelled walk still reports WALK_DONE, and the file keeps the 125 values written before
    // the cancel.
    ASSERT_EQ(Walk(address, nullptr, false, &progress), CDeviceWalker::WALK_DONE);
    ExpectSameLines(Written(address), std::vector<std::string>(expected.begin(), expected.begin() + 125));
    // The counter runs 1 to 100 and starts again.
    ASSERT_EQ(progress.progress.size(), 125u);
    // Index 99 is the 100th report, at 100; the 101st report starts again at 1.
    EXPECT_EQ(progress.progress[99], 100);
    EXPECT_EQ(progress.progress[100], 1);
}

TEST_F(CDeviceWalkerTest, NoAgentGivesTheProbeLine) {
    // With no retries and a 200 ms discovery timeout, the probe of an address that never answers
    // stays short.
    mConfig.SNMPRetries = 0;
    mConfig.SNMPDiscoveryTimeout = 200;
    // The simulated site gives this address in ZEM_SIM_BLACKHOLE, and the test expects the probe
    // of it to fail.
    const std::string silent = std::getenv("ZEM_SIM_BLACKHOLE");
    ASSERT_EQ(Walk(silent), CDeviceWalker::WALK_FAILED);
    EXPECT_EQ(Written(silent), std::vector<std::string>{
                                   "Error occurred during walk: Address not valid or not an SNMP device."});
}

TEST_F(CDeviceWalkerTest, RefusesWhatIsNotADottedAddressAndAFolderItCannotWriteTo) {
    // Each of these fails before any file is made: a missing part, path signs, a host name and an
    // IPv6 address.
    for (const char* address : {"10.0.1", "../10.0.1.212", "10.0.1.212/x", "localhost", "::1"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(Walk(address), CDeviceWalker::WALK_FAILED);
        EXPECT_TRUE(mWalker.FilePath().empty());
    }
    // A plain file stands where the walker expects its folder.
    std::ofstream(mFolder / "file") << "not a folder";
    CDeviceWalker nowhere(mFolder.Path(), mFolder / "file/", nullptr);
    EXPECT_EQ(nowhere.mlngWalk(mConfig, SimulatedPrinters().front().second, nullptr, false, nullptr),
              CDeviceWalker::WALK_NO_FILE);
    // A 300-character folder name exceeds the 255 bytes Linux file systems usually allow for one
    // name, so the file cannot be created.
    CDeviceWalker tooLong(mFolder.Path(), mWalks + std::string(300, 'w') + "/", nullptr);
    EXPECT_EQ(tooLong.mlngWalk(mConfig, SimulatedPrinters().front().second, nullptr, false, nullptr),
              CDeviceWalker::WALK_NO_FILE);
}

// An agent whose OIDs go backwards: the values before it and the walk error line with 7.
TEST_F(CDeviceWalkerTest, AnAgentWhoseOidsGoBackwardsEndsTheWalk) {
    using namespace fakeagent;
    // Every request gets the same two values, the second OID before the first. So the walk meets a
    // backward OID right after its first value.
    FakeAgent agent([](unsigned char) {
        Reply reply;
        reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 43, 5, 2}, Integer(3));
        reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 43, 5, 1}, Integer(4));
        return reply;
    });
    // The last argument points the walker at the fake agent's port.
    CDeviceWalker walker(mFolder.Path(), mWalks, nullptr, agent.Port());
    ASSERT_EQ(walker.mlngWalk(mConfig, "127.0.0.1", nullptr, false, nullptr), CDeviceWalker::WALK_FAILED);
    // Only the first value is written, followed by the error line ending in 7.
    EXPECT_EQ(Written("127.0.0.1"),
              (std::vector<std::string>{
                  "1.3.6.1.2.1.43.5.2, Integer, RO, fixed(3)",
                  "Error occurred during walk. Timeout occurred or device is not a valid SNMP device: 7"}));
}

}  // namespace
