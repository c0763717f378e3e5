/*
 * Drives CScheduleThread through whole runs against the fake scan engine FakeSite, records every
 * progress report in RecordingProgress, and then compares the handed-out addresses, the engine
 * calls and the log lines with what each case expects. The fixture installs a program log in a
 * temporary folder, so a test can search the event and error logs that a run writes. RunScan
 * starts a run and then checks its frame. The cases cover expanding ranges with network, broadcast
 * and duplicate addresses skipped, the scan threads' count and names, quick lists, empty and
 * threadless runs, the engine's outcomes, and cancelling before or during a run.
 */
#include "ZEM/Engine/cycle/CScheduleThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "ScanEngine/IScanProgress.h"
#include "ZEM/Engine/tests/FakeScanEngine.h"
#include "common/SWProgramLog.h"
#include "platform/tests/TempFolder.h"

namespace {

// Ip parses dotted text into a number so that addresses can be ordered and counted. A parse
// failure fails the current test and names the text, and the function returns whatever address
// then holds.
uint32_t Ip(const std::string& text) {
    uint32_t address = 0;
    EXPECT_TRUE(ZEMSiteConfigIPRange::mblnParseAddress(text, address)) << text;
    return address;
}

// Range builds a range from three dotted strings, in the order first address, last address, mask.
ZEMSiteConfigIPRange Range(const std::string& from, const std::string& to, const std::string& mask) {
    return ZEMSiteConfigIPRange(Ip(from), Ip(to), Ip(mask));
}

// Every report of a run, in order, with checks that the run's own order holds.
class RecordingProgress : public IScanProgress {
  public:
    // Each override stores a (kind, value) pair. Scan threads call these concurrently, so every
    // store goes through mAdd's lock.
    void ScanStarted() override { mAdd("start", ""); }
    void IPStarted(const std::string& address) override { mAdd("ip", address); }
    // onDone runs after the report is stored, on the reporting scan thread, so a test can act in
    // the middle of a run, as the cancel test does.
    void IPDone(const std::string& address, const CKRLuaScannedDevices* devices) override {
        mAdd("done", address);
        if (onDone) {
            onDone(address, devices);
        }
    }
    // The value joins the address and the text with one space, which is the form the outcomes test
    // compares against.
    void Error(const std::string& address, const std::string& text) override {
        mAdd("error", address + " " + text);
    }
    void IPCancelled(const std::string& address) override { mAdd("cancelled", address); }
    void ScanCompleted() override { mAdd("end", ""); }

    // Of returns the values of one kind in the order they were stored. Across threads, that is the
    // order in which each report took the lock.
    std::vector<std::string> Of(const std::string& kind) const {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> found;
        for (const auto& [k, v] : mReports) {
            if (k == kind) {
                found.push_back(v);
            }
        }
        return found;
    }
    // Kinds returns only the sequence of kinds, which RunScan uses for its frame checks.
    std::vector<std::string> Kinds() const {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> kinds;
        for (const auto& report : mReports) {
            kinds.push_back(report.first);
        }
        return kinds;
    }

    // onDone is empty by default. It is called after mAdd has released mLock, so the hook may call
    // Of or Kinds without deadlocking.
    std::function<void(const std::string&, const CKRLuaScannedDevices*)> onDone;

  private:
    void mAdd(const std::string& kind, const std::string& value) {
        std::lock_guard<std::mutex> guard(mLock);
        mReports.emplace_back(kind, value);
    }
    // mLock is mutable so that the const readers can lock it.
    mutable std::mutex mLock;
    std::vector<std::pair<std::string, std::string>> mReports;
};

class CScheduleThreadTest : public ::testing::Test {
  protected:
    // Install makes this log the process-wide one, so the schedule's lines land in files under
    // mFolder. The destructor uninstalls it in its body, before mLog and mFolder are destroyed.
    CScheduleThreadTest() : mLog(std::make_shared<SWProgramLog>(mFolder.Path() + "/", "Test", 2)) {
        SWProgramLog::Install(mLog);
    }
    ~CScheduleThreadTest() override { SWProgramLog::Install(nullptr); }

    // One whole run; the schedule is waited for, with a bound only against a hang.
    void RunScan(CScheduleThread& schedule, const ZEMSiteConfig& config,
                 const std::vector<CScanDevice>* quickList = nullptr) {
        // StartScan must accept the run. It is given the fixture's progress and cancel token,
        // which outlive the run.
        ASSERT_TRUE(schedule.StartScan(config, &mProgress, mCancel, quickList));
        // Stop(true) runs on its own thread so that the wait can carry a 60-second bound.
        auto ended = std::async(std::launch::async, [&] { schedule.Stop(true); });
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the run never ended";
        // The run's frame: one start first, one end last.
        std::vector<std::string> kinds = mProgress.Kinds();
        // This assert comes first because front and back cannot be called on an empty vector.
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), "start");
        EXPECT_EQ(kinds.back(), "end");
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "start"), 1);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "end"), 1);
    }

    // Events and Errors read the whole file. A file that cannot be opened yields an empty string,
    // so any find on it fails the check.
    std::string Events() { return Read(mLog->EventLogPath()); }
    std::string Errors() { return Read(mLog->ErrorLogPath()); }
    static std::string Read(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static std::vector<std::string> Sorted(std::vector<std::string> items) {
        std::sort(items.begin(), items.end(),
                  [](const std::string& a, const std::string& b) { return Ip(a) < Ip(b); });
        return items;
    }

    static std::vector<std::string> Addresses(const std::string& from, const std::string& to) {
        std::vector<std::string> list;
        for (uint32_t a = Ip(from); a <= Ip(to); ++a) {
            list.push_back(ZEMSiteConfigIPRange::FormatAddress(a));
        }
        return list;
    }

    // mFolder is declared first, so it exists before the initializer list builds mLog inside it.
    TempFolder mFolder;
    std::shared_ptr<SWProgramLog> mLog;
    FakeSite mSite;
    RecordingProgress mProgress;
    CCancelToken mCancel;  // the runs' stop
};

// expected is the sorted list of addresses that must be handed out. logged holds substrings that
// must each appear somewhere in the event log.
struct RangeCase {
    const char* name;
    std::vector<ZEMSiteConfigIPRange> ranges;
    std::vector<std::string> expected;
    std::vector<std::string> logged;
};

TEST_F(CScheduleThreadTest, HandsOutEveryUsableAddressOfTheRangesOnce) {
    // join concatenates several address lists in order.
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const std::vector<RangeCase> cases = {
        {"network and broadcast skipped",
         {Range("10.0.0.0", "10.0.0.255", "255.255.255.0")},
         Addresses("10.0.0.1", "10.0.0.254"),
         {"Potential broadcast/network address 10.0.0.0 detected. Ignoring.",
          "Potential broadcast/network address 10.0.0.255 detected. Ignoring."}},
        {"a /23 keeps its middle",
         {Range("10.0.0.0", "10.0.1.255", "255.255.254.0")},
         Addresses("10.0.0.1", "10.0.1.254"),
         {"10.0.1.255 detected"}},
        {"point-to-point mask keeps both",
         {Range("10.0.0.4", "10.0.0.5", "255.255.255.254")},
         {"10.0.0.4", "10.0.0.5"},
         {}},
        {"overlapping ranges",
         {Range("10.0.0.1", "10.0.0.10", "255.255.255.0"), Range("10.0.0.5", "10.0.0.12", "255.255.255.0")},
         Addresses("10.0.0.1", "10.0.0.12"),
         {"IP 10.0.0.5 already scanned. Skipping.", "IP 10.0.0.10 already scanned. Skipping."}},
        {"a range bridging two earlier ones",
         {Range("10.0.0.20", "10.0.0.30", "255.255.255.0"), Range("10.0.0.1", "10.0.0.10", "255.255.255.0"),
          Range("10.0.0.5", "10.0.0.25", "255.255.255.0")},
         Addresses("10.0.0.1", "10.0.0.30"),
         {"IP 10.0.0.5 already scanned. Skipping.", "IP 10.0.0.25 already scanned. Skipping."}},
        {"inverted and empty ranges pass on to the next",
         {Range("10.0.0.1", "10.0.0.3", "255.255.255.0"), Range("10.0.0.9", "10.0.0.5", "255.255.255.0"),
          ZEMSiteConfigIPRange(0, 0, 0xFFFFFF00u), Range("10.0.0.20", "10.0.0.21", "255.255.255.0")},
         join({Addresses("10.0.0.1", "10.0.0.3"), {"10.0.0.20", "10.0.0.21"}}),
         {}},
        {"a host mask yields nothing",
         {ZEMSiteConfigIPRange(Ip("10.0.0.1"), Ip("10.0.0.3"), 0xFFFFFFFFu)},
         {},
         {}},
    };
    // Each case gets its own site, progress, token and schedule, so no handed-out address carries
    // over between cases. The event log belongs to the fixture and grows across the cases.
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSite site;
        RecordingProgress progress;
        CCancelToken cancel;
        CScheduleThread schedule(site.Factory());
        ZEMSiteConfig config;
        config.ScanRanges = c.ranges;
        ASSERT_TRUE(schedule.StartScan(config, &progress, cancel));
        schedule.Stop(true);
        // Both lists are sorted because the threads finish in any order.
        EXPECT_EQ(Sorted(progress.Of("ip")), c.expected);
        EXPECT_EQ(Sorted(site.Addresses()), c.expected);
        std::string events = Events();
        for (const std::string& line : c.logged) {
            EXPECT_NE(events.find(line), std::string::npos) << line;
        }
    }
}

TEST_F(CScheduleThreadTest, TwentyFiveThreadsNeverHandOutAnAddressTwice) {
    ZEMSiteConfig config;
    config.ScanRanges = {Range("10.0.0.0", "10.0.15.255", "255.255.240.0")};
    // Yielding in every scan lets the threads interleave while they take addresses.
    mSite.onScan = [](const std::string&, const std::function<bool()>&) { std::this_thread::yield(); };
    CScheduleThread schedule(mSite.Factory());
    RunScan(schedule, config);

    const std::vector<std::string> expected = Addresses("10.0.0.1", "10.0.15.254");
    EXPECT_EQ(Sorted(mProgress.Of("ip")), expected);
    std::vector<FakeSite::Call> calls = mSite.Calls();
    std::vector<std::string> scanned = mSite.Addresses();
    EXPECT_EQ(Sorted(scanned), expected);
    std::set<std::thread::id> threads;
    std::set<std::string> names;
    for (const auto& call : calls) {
        threads.insert(call.thread);
        names.insert(call.threadName);
        EXPECT_EQ(call.config.Community, "public");
        EXPECT_EQ(call.config.ScanSteps, 255);
    }
    // More than one thread shows that the work was spread out; at most 25 threads may take part.
    EXPECT_GT(threads.size(), 1u);
    EXPECT_LE(threads.size(), 25u);
    // Each scan thread carries its number in its name: "zem-scan-01" to "zem-scan-25".
    EXPECT_EQ(names.size(), threads.size());
    for (const std::string& name : names) {
        // 11 characters means the 9-character prefix plus a two-digit number.
        ASSERT_EQ(name.size(), 11u) << name;
        EXPECT_EQ(name.substr(0, 9), "zem-scan-");
        int number = std::stoi(name.substr(9));
        EXPECT_TRUE(number >= 1 && number <= 25) << name;
    }
}

TEST_F(CScheduleThreadTest, QuickListSkipsEdgeAndEmptyEntriesAndKeepsEachCommunity) {
    auto device = [](const std::string& address, const std::string& community, int version) {
        CScanDevice d;
        d.SetIPAddress(address);
        d.Community = community;
        d.SNMPVersion = version;
        return d;
    };
    CScanDevice empty;  // no address: NumericAddress 0
    std::vector<CScanDevice> quick = {device("10.0.0.7", "c7", 1), empty, device("10.1.1.255", "x", 1),
                                      device("10.1.1.0", "x", 1), device("10.0.0.8", "c8", 2)};
    ZEMSiteConfig config;
    config.ScanRanges = {Range("10.9.9.1", "10.9.9.9", "255.255.255.0")};  // not used by a quick scan
    config.SetPingDevice(false);
    CScheduleThread schedule(mSite.Factory(), 3);
    RunScan(schedule, config, &quick);

    // The calls are keyed by address, so a second call for the same address would overwrite the
    // first. The size check therefore counts distinct addresses.
    std::map<std::string, FakeSite::Call> calls;
    for (const auto& call : mSite.Calls()) {
        calls[call.address] = call;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls["10.0.0.7"].config.Community, "c7");
    EXPECT_EQ(calls["10.0.0.8"].config.Community, "c8");
    // The version recorded last time is not forced on the device.
    EXPECT_EQ(calls["10.0.0.7"].config.SNMPVersions, config.mintGetSNMPVersionFlags(0));
    // A quick-list entry is scanned with 6 steps, against the 255 steps of a range scan in the
    // test above.
    EXPECT_EQ(calls["10.0.0.7"].config.ScanSteps, 6);
    EXPECT_NE(Events().find("10.1.1.255 detected"), std::string::npos);
}

TEST_F(CScheduleThreadTest, EmptyListReportsOnlyStartAndEnd) {
    CScheduleThread schedule(mSite.Factory());
    // A default configuration has no ranges, so the run hands out no address.
    RunScan(schedule, ZEMSiteConfig());
    EXPECT_EQ(mProgress.Kinds(), (std::vector<std::string>{"start", "end"}));
}

// A run whose scan threads could not start still ends, with only its frame reported.
TEST_F(CScheduleThreadTest, RunWithoutScanThreadsNeverWaits) {
    ZEMSiteConfig config;
    config.ScanRanges = {Range("10.0.0.1", "10.0.0.40", "255.255.255.0")};
    // Constructed with 0 as the second argument, the run has to end on its own. The error log
    // records why.
    CScheduleThread schedule(mSite.Factory(), 0);
    RunScan(schedule, config);
    EXPECT_TRUE(mProgress.Of("ip").empty());
    EXPECT_NE(Errors().find("Every scan thread ended before the address list was done."), std::string::npos);
}

TEST_F(CScheduleThreadTest, OutcomesOfTheEngineReachTheReports) {
    ZEMSiteConfig config;
    config.ScanRanges = {Range("10.0.0.1", "10.0.0.5", "255.255.255.0")};
    // .1 answers as a printer but reports a /16 mask against the configured /24. That only logs a
    // warning, and the address is still reported as done.
    mSite.AddPrinter("10.0.0.1", "00-00-00-00-00-01");
    mSite.answers["10.0.0.1"].subnetMask = "255.255.0.0";
    // .2 and .3 fail and reach the Error reports. .4 is not a printer, which is only logged. .5
    // has no answer set and appears in neither list.
    mSite.answers["10.0.0.2"] = {
        SCANENGINE_TIMEOUT, "A timeout occurred while trying to scan the device.", "", {}};
    mSite.answers["10.0.0.3"] = {SCANENGINE_UNEXPECTED, "Script failed at 50%", "", {}};
    mSite.answers["10.0.0.4"] = {SCANENGINE_NOT_A_PRINTER, "not a printer", "", {}};
    CScheduleThread schedule(mSite.Factory());
    RunScan(schedule, config);

    EXPECT_EQ(mProgress.Of("done"), std::vector<std::string>{"10.0.0.1"});
    std::vector<std::string> errors = mProgress.Of("error");
    // The errors are sorted because the scan threads report in any order.
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors,
              (std::vector<std::string>{"10.0.0.2 A timeout occurred while trying to scan the device.",
                                        "10.0.0.3 Script failed at 50%"}));
    std::string events = Events();
    EXPECT_NE(events.find("10.0.0.1 - CScanThread::Run - Warning, "
                          "the configured subnet mask (255.255.255.0) does not match the one found "
                          "in the device's mib (255.255.0.0)."),
              std::string::npos);
    EXPECT_NE(events.find("CScanThread::Run - Failed to scan 10.0.0.4. not a printer"), std::string::npos);
}

TEST_F(CScheduleThreadTest, CancelEndsTheRunAndLaterFindsAreReportedAsCancelled) {
    ZEMSiteConfig config;
    config.ScanRanges = {Range("10.0.0.1", "10.0.0.200", "255.255.255.0")};
    for (uint32_t a = Ip("10.0.0.1"); a <= Ip("10.0.0.200"); ++a) {
        mSite.AddPrinter(ZEMSiteConfigIPRange::FormatAddress(a), "mac-" + std::to_string(a));
    }
    CScheduleThread schedule(mSite.Factory());
    std::atomic<int> done{0};
    std::atomic<bool> askedToStop{false};
    // The tenth done report cancels the run from the scan thread that made it.
    mProgress.onDone = [&](const std::string&, const CKRLuaScannedDevices*) {
        if (++done == 10) {
            mCancel.Cancel();
        }
    };
    // Scans in flight see the cancel through the engine's progress callback; the scan of .20 is surely in
    // flight when it comes.
    mSite.onScan = [&](const std::string& address, const std::function<bool()>& progress) {
        // .20 waits up to 10 seconds for the cancel, and every other address sleeps 2 ms, so the
        // run is still going when the cancel comes.
        if (address == "10.0.0.20") {
            for (int waited = 0; waited < 10000 && !mCancel.IsCancelled(); ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (progress()) {
            askedToStop = true;
        }
    };
    RunScan(schedule, config);
    EXPECT_TRUE(askedToStop) << "a scan in flight was asked to stop";

    size_t started = mProgress.Of("ip").size();
    size_t finished = mProgress.Of("done").size();
    size_t cancelled = mProgress.Of("cancelled").size();
    // At least 10 addresses finish, because the cancel comes only with the tenth. Fewer than 200
    // start. Every address that started must end either as done or as cancelled, so for example 14
    // started means 14 done plus cancelled.
    EXPECT_GE(finished, 10u);
    EXPECT_LT(started, 200u);
    EXPECT_EQ(started, finished + cancelled);  // every handed-out address is accounted for
    EXPECT_TRUE(mCancel.IsCancelled());
}

TEST_F(CScheduleThreadTest, CancelBeforeTheRunBeginsStillEndsIt) {
    ZEMSiteConfig config;
    config.ScanRanges = {Range("10.0.0.1", "10.0.0.200", "255.255.255.0")};
    CScheduleThread schedule(mSite.Factory());
    // Cancelled before StartScan: the run is still accepted and still ends, reporting only its
    // frame.
    mCancel.Cancel();
    RunScan(schedule, config);
    EXPECT_TRUE(mProgress.Of("ip").empty());
}

}  // namespace
