#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/tests/FakeKRSNMP.h"

namespace {

const char* const kAddress = "10.0.0.5";
// The text that unexpected failures fall back to, both from the printer check and from a script
// that supplies none.
const char* const kGeneric = "An unexpected error occurred trying to scan the device.";

struct LogLine {
    std::string address;
    std::string message;
    int level;
};

// userData must point at a std::vector<LogLine>; each call appends one line exactly as received.
void RecordLog(const char* address, const char* message, int level, void* userData) {
    static_cast<std::vector<LogLine>*>(userData)->push_back({address, message, level});
}

// Resolves only kAddress and gives a MAC only for the value it writes on resolve, so the ARP
// fallback succeeds for that address alone.
class FixedArp : public IKRArpLookup {
  public:
    bool ResolveAddress(const std::string& address, uint32_t& ipv4) override {
        ipv4 = 0x0500000A;
        return address == kAddress;
    }
    bool GetMACFromARP(uint32_t ipv4, std::array<uint8_t, 6>& mac) override {
        mac = {0x0a, 0xbc, 0x00, 0x01, 0xfe, 0x7f};
        return ipv4 == 0x0500000A;
    }
};

// A script stand-in: adds one device, or fails with an optional text; logs a line through its context when
// given one.
class ScriptStub : public IKRDeviceScriptRunner {
  public:
    ScriptStub(ScanEngineResult result, std::string text, std::string logLine = "")
        : mResult(result), mText(std::move(text)), mLogLine(std::move(logLine)) {}
    ScanEngineResult mintRunDeviceScript(const KRDeviceScriptContext& context, CKRLuaScannedDevices& devices,
                                         int32_t, std::string& errorText) override {
        if (!mLogLine.empty()) {
            // Logs at level 1 through the context's callback, so the line passes through the
            // engine's own log path.
            context.mLogText(1, mLogLine);
        }
        if (mResult == SCANENGINE_SCANNED) {
            CKRLuaScannedDevice d;
            d.SerialNumber = "SN1";
            devices.AddDevice(d);
        }
        // The text is handed back whatever the result, so the tests can check whether the engine
        // keeps it.
        errorText = mText;
        return mResult;
    }

  private:
    ScanEngineResult mResult;
    std::string mText;
    std::string mLogLine;
};

// The owner's progress callback; shares the user data, the log, with the log callback.
bool RecordProgress(const char* address, int32_t progress, void* userData) {
    static_cast<std::vector<LogLine>*>(userData)->push_back({address, "progress", progress});
    // Returns true only from 100 upwards, so the answers ProgressStub records show which report
    // carried the owner's reply.
    return progress >= 100;
}

// A script stand-in that reports progress 40 and then 100 and keeps the answers.
class ProgressStub : public IKRDeviceScriptRunner {
  public:
    ScanEngineResult mintRunDeviceScript(const KRDeviceScriptContext& context, CKRLuaScannedDevices&, int32_t,
                                         std::string&) override {
        for (int32_t progress : {40, 100}) {
            // The owner's reply to each report is kept, so the test can tell whether the callback
            // was reached.
            answers.push_back(context.mblnReportProgress(progress));
        }
        return SCANENGINE_SCANNED;
    }
    std::vector<bool> answers;
};

class ScanEngineTest : public ::testing::Test {
  protected:
    // Registers a default agent at kAddress; with the default configuration a scan of it succeeds,
    // as the printer case of ResultTable expects.
    ScanEngineTest() { net.agents[kAddress] = FakeAgent(); }

    // The probe and MAC steps alone: no device script runs.
    std::unique_ptr<CKRLuaScanEngine> MakeEngine(int port = 161) {
        // The devices file path does not exist and no progress callback is given; log lines go
        // into the fixture's log through RecordLog.
        auto engine = std::make_unique<CKRLuaScanEngine>("/nonexistent/devices.dat", "", nullptr, &RecordLog,
                                                         &log, port, net.Factory());
        engine->mSetDeviceScriptRunner(nullptr);
        return engine;
    }

    // Scans the printer with a script stand-in: its result and text become the engine's.
    void ScanWithScript(CKRLuaScanEngine& engine, std::unique_ptr<ScriptStub> script) {
        engine.mSetDeviceScriptRunner(std::move(script));
        CKRLuaScannedDevices devices;
        // The result is not checked here; callers read the error text or the log afterwards.
        engine.mintScanDevice(kAddress, devices, config);
    }
    // Logs one line as a device script does, through the context its engine hands the script runner.
    void LogFromScript(CKRLuaScanEngine& engine, const std::string& line) {
        ScanWithScript(engine, std::make_unique<ScriptStub>(SCANENGINE_SCANNED, "", line));
    }

    FakeNetwork net;
    std::vector<LogLine> log;
    CKRLuaScanConfig config;
};

}  // namespace

// Each case starts from a fresh agent and configuration and checks the code and text from
// mintScanDevice. The codes are 0 success, 1 no ping reply, 2 no SNMP, 3 not a printer, 4
// time-out, 5 no MAC, 6 unexpected and 7 SNMPv3 authorization.
TEST_F(ScanEngineTest, ResultTable) {
    struct Case {
        const char* name;
        std::function<void(FakeAgent&, CKRLuaScanConfig&)> setup;
        bool arp;
        int result;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"printer", [](FakeAgent&, CKRLuaScanConfig&) {}, false, 0, ""},
        {"no ping reply", [](FakeAgent& a, CKRLuaScanConfig&) { a.pingStatus = KRSNMP_NO_ECHO_REPLY; }, false,
         1, "Nothing at this IP address."},
        {"no agent",
         [](FakeAgent& a, CKRLuaScanConfig&) {
             a.v1Communities.clear();
             a.v2cCommunities.clear();
         },
         false, 2, "This device does not support SNMP."},
        {"empty printer MIB", [](FakeAgent& a, CKRLuaScanConfig&) { a.printerRow = false; }, false, 3,
         "Could not retrieve printer MIB, address is not a printer."},
        {"printer check time-out", [](FakeAgent& a, CKRLuaScanConfig&) { a.printerStatus = KRSNMP_TIMEOUT; },
         false, 4, "A timeout occurred while trying to scan the device."},
        {"printer check error",
         [](FakeAgent& a, CKRLuaScanConfig&) { a.printerStatus = KRSNMP_AUTHORIZATION; }, false, 6, kGeneric},
        {"v3 authorisation failure",
         [](FakeAgent& a, CKRLuaScanConfig& c) {
             // Bit 4 alone makes the attempt on the empty context the last one, and its
             // authorization error gives 7.
             c.SNMPVersions = 4;
             a.v3Contexts[""] = KRSNMP_AUTHORIZATION;
         },
         false, 7,
         "SNMPv3 authorization error. Check authorization settings on device and in configuration."},
        {"no MAC, no ARP", [](FakeAgent& a, CKRLuaScanConfig&) { a.mac.clear(); }, false, 5,
         "No MAC address found for this device."},
        {"network info fails, no ARP",
         [](FakeAgent& a, CKRLuaScanConfig&) { a.netStatus = KRSNMP_SAME_SEED; }, false, 4,
         "A timeout occurred while trying to scan the device."},
        {"no MAC, ARP has it", [](FakeAgent& a, CKRLuaScanConfig&) { a.mac.clear(); }, true, 0, ""},
        {"network info fails, ARP has it",
         [](FakeAgent& a, CKRLuaScanConfig&) { a.netStatus = KRSNMP_TIMEOUT; }, true, 0, ""},
        {"steps 4 alone run nothing, ARP gives the MAC",
         [](FakeAgent&, CKRLuaScanConfig& c) { c.ScanSteps = 4; }, true, 0, ""},
        {"steps 4 alone, no ARP: the MAC step times out",
         [](FakeAgent&, CKRLuaScanConfig& c) { c.ScanSteps = 4; }, false, 4,
         "A timeout occurred while trying to scan the device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the agent and the config are reset, so no case inherits another case's setup.
        net.agents[kAddress] = FakeAgent();
        config = CKRLuaScanConfig();
        c.setup(net.agents[kAddress], config);
        auto engine = MakeEngine();
        // Without an ARP lookup, a missing MAC gives 5 and a failed network-info read gives 4;
        // FixedArp recovers from both.
        if (c.arp) {
            engine->mSetArpLookup(std::make_unique<FixedArp>());
        }
        CKRLuaScannedDevices devices;
        EXPECT_EQ(engine->mintScanDevice(kAddress, devices, config), c.result);
        EXPECT_EQ(engine->GetErrorText(), c.text);
    }
}

// Bit 1 pings and bit 2 identifies. The printer-MIB check ran with 6 and 255 but not with 2 alone
// or 4 alone, and 255 runs all three steps.
TEST_F(ScanEngineTest, ScanStepsSelectTheProbeSteps) {
    struct Case {
        int steps;
        size_t pings;
        bool identified;
        bool printerChecked;
    };
    for (const Case& c : {Case{255, 1, true, true}, Case{6, 0, true, true}, Case{2, 0, true, false},
                          Case{4, 0, false, false}, Case{1, 1, false, false}}) {
        SCOPED_TRACE(c.steps);
        // A fresh network clears the pings, attempts and table roots recorded by the previous
        // case.
        net = FakeNetwork();
        net.agents[kAddress] = FakeAgent();
        config.ScanSteps = c.steps;
        auto engine = MakeEngine();
        CKRLuaScanDiscoveryInfo discovery;
        EXPECT_EQ(engine->mintProbeDevice(kAddress, config, discovery), 0);
        EXPECT_EQ(net.pings.size(), c.pings);
        EXPECT_EQ(!net.attempts.empty(), c.identified);
        EXPECT_EQ(discovery.SNMPVersion, c.identified ? 1 : 0);
        EXPECT_EQ(!net.tableRoots.empty(), c.printerChecked);
    }
}

// Identification uses the discovery timeout. The printer check then sets the request timeout and
// retries on the session once, before it walks the printer MIB root.
TEST_F(ScanEngineTest, PrinterCheckPutsRequestTimeoutOnTheSession) {
    config.Timeouts.SNMPDiscoveryTimeout = 300;
    config.Timeouts.SNMPRequestTimeout = 4000;
    config.Timeouts.SNMPRetries = 3;
    auto engine = MakeEngine();
    CKRLuaScannedDevices devices;
    ASSERT_EQ(engine->mintScanDevice(kAddress, devices, config), 0);
    EXPECT_EQ(net.attempts.front().timeout, 300);
    ASSERT_EQ(net.timeouts.size(), 1u);
    EXPECT_EQ(net.timeouts[0], std::make_pair(4000, 3));
    ASSERT_EQ(net.tableRoots.size(), 1u);
    EXPECT_EQ(net.tableRoots[0], "1.3.6.1.2.1.43");
}

// The second community answers, and the header records it together with the agent's address data.
// The device key joins the dashed MAC and the script's serial number.
TEST_F(ScanEngineTest, SuccessFillsTheHeaderAndRunsTheScript) {
    net.agents[kAddress].sysObjectID = "1.3.6.1.4.1.2435.2.3.9.1";
    net.agents[kAddress].mask = "255.255.0.0";
    config.Community = "nope, public";
    auto engine = MakeEngine();
    engine->mSetDeviceScriptRunner(std::make_unique<ScriptStub>(SCANENGINE_SCANNED, ""));
    CKRLuaScannedDevices devices;
    ASSERT_EQ(engine->mintScanDevice(kAddress, devices, config), 0);
    EXPECT_EQ(devices.IPAddress, kAddress);
    EXPECT_EQ(devices.MACAddress, "00-11-22-33-44-55");
    EXPECT_EQ(devices.SubnetMask, "255.255.0.0");
    EXPECT_EQ(devices.SNMPVersion, 1);
    EXPECT_EQ(devices.Community, "public");
    EXPECT_EQ(devices.SysObjectID, "1.3.6.1.4.1.2435.2.3.9.1");
    ASSERT_EQ(devices.mintGetCount(), 1);
    EXPECT_EQ(devices.GetDevice(0).PrinterKey, "00-11-22-33-44-55SN1");
}

// When the network-info read fails, ARP supplies the raw bytes. They come out as upper-case hex
// pairs joined by dashes, and the subnet mask stays empty.
TEST_F(ScanEngineTest, MacFromArpIsDashedUpperCaseAndLogged) {
    net.agents[kAddress].netStatus = KRSNMP_TIMEOUT;
    auto engine = MakeEngine();
    engine->mSetArpLookup(std::make_unique<FixedArp>());
    CKRLuaScannedDevices devices;
    ASSERT_EQ(engine->mintScanDevice(kAddress, devices, config), 0);
    EXPECT_EQ(devices.MACAddress, "0A-BC-00-01-FE-7F");
    EXPECT_EQ(devices.SubnetMask, "");  // the failed read gave none
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().message, "CKRLuaScanEngine::mintGetDeviceMAC - Got MAC via ARP '0A-BC-00-01-FE-7F'");
    EXPECT_EQ(log.back().level, 2);
    EXPECT_EQ(log.back().address, kAddress);
}

// A failing script's own text is kept but cut to 1023 bytes, so 3000 bytes come back as the first
// 1023. When the script gives no text, the generic message is used instead.
TEST_F(ScanEngineTest, ScriptFailureKeepsItsOwnTextOrGetsTheGenericOne) {
    struct Case {
        std::string scriptText;
        std::string expected;
    };
    const std::string longText(3000, 'x');
    for (const Case& c : {Case{"Script failed: boom", "Script failed: boom"}, Case{"", kGeneric},
                          Case{longText, longText.substr(0, 1023)}}) {
        auto engine = MakeEngine();
        engine->mSetDeviceScriptRunner(std::make_unique<ScriptStub>(SCANENGINE_UNEXPECTED, c.scriptText));
        CKRLuaScannedDevices devices;
        EXPECT_EQ(engine->mintScanDevice(kAddress, devices, config), 6);
        EXPECT_EQ(engine->GetErrorText(), c.expected);
    }
}

TEST_F(ScanEngineTest, ErrorTextNeverOutlivesItsAddress) {
    auto engine = MakeEngine();
    CKRLuaScannedDevices devices;
    ASSERT_EQ(engine->mintScanDevice("10.9.9.9", devices, config), 1);
    EXPECT_EQ(engine->mintScanDevice(kAddress, devices, config), 0);
    EXPECT_EQ(engine->GetErrorText(), "");

    // Without identification nothing else empties the text, yet an old text must not describe a new failure.
    ASSERT_EQ(engine->mintScanDevice("10.9.9.9", devices, config), 1);
    // Steps 0 skip ping and identification, leaving only the script. Its empty text must produce
    // the generic message, not the stale ping text.
    config.ScanSteps = 0;
    engine->mSetDeviceScriptRunner(std::make_unique<ScriptStub>(SCANENGINE_UNEXPECTED, ""));
    EXPECT_EQ(engine->mintScanDevice(kAddress, devices, config), 6);
    EXPECT_EQ(engine->GetErrorText(), kGeneric);

    // Cutting keeps whole UTF-8 characters.
    ScanWithScript(*engine,
                   std::make_unique<ScriptStub>(SCANENGINE_UNEXPECTED, std::string(1022, 'a') + "\xc3\xa9"));
    // 1022 bytes plus a two-byte character make 1024 bytes. Cutting at 1023 would split the
    // character, so it is dropped whole.
    EXPECT_EQ(engine->GetErrorText(), std::string(1022, 'a'));
}

// A port outside the valid range is logged once at level 1, with no address, when the engine is
// built, and 161 is used instead. Port 1161 is accepted without a log line.
TEST_F(ScanEngineTest, InvalidPortIsLoggedAndReplaced) {
    for (int port : {0, 70000, -5}) {
        SCOPED_TRACE(port);
        log.clear();
        net = FakeNetwork();
        net.agents[kAddress] = FakeAgent();
        auto engine = MakeEngine(port);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].message, "CSiteProperties::mSetSNMPPort - Port '" + std::to_string(port) +
                                      "' is not valid.  Reverting to the default port.");
        EXPECT_EQ(log[0].level, 1);
        EXPECT_EQ(log[0].address, "");
        CKRLuaScannedDevices devices;
        engine->mintScanDevice(kAddress, devices, config);
        // at throws if no attempt was recorded, so a scan that never reached SNMP fails the test.
        EXPECT_EQ(net.attempts.at(0).port, 161);
    }
    log.clear();
    net.attempts.clear();
    auto engine = MakeEngine(1161);
    EXPECT_TRUE(log.empty());
    CKRLuaScannedDevices devices;
    engine->mintScanDevice(kAddress, devices, config);
    EXPECT_EQ(net.attempts.at(0).port, 1161);
}

// Session log lines reach the owner verbatim at level 3 with the scanned address. A script's
// 5000-byte line arrives cut to 2047 bytes.
TEST_F(ScanEngineTest, LoggingForwardsSessionTextAndCutsLongMessages) {
    net.sessionLogLine = "KRSNMP::InitializeEngine - Scanning the '100%s%d' community";
    auto engine = MakeEngine();
    CKRLuaScanDiscoveryInfo discovery;
    engine->mintProbeDevice(kAddress, config, discovery);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].message, net.sessionLogLine);  // a percent sign is data, not a format
    EXPECT_EQ(log[0].level, 3);
    EXPECT_EQ(log[0].address, kAddress);

    // Clearing the session line means the next scan logs only the script's line.
    net.sessionLogLine.clear();
    log.clear();
    LogFromScript(*engine, std::string(5000, 'y'));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message.size(), 2047u);
}

// A null callback or null user data is refused and leaves the previous pair in place; a complete
// pair redirects all later lines.
TEST_F(ScanEngineTest, SetLogCallbackNeedsBothArguments) {
    auto engine = MakeEngine();
    std::vector<LogLine> other;
    EXPECT_FALSE(engine->mblnSetLogCallback(nullptr, &other));
    EXPECT_FALSE(engine->mblnSetLogCallback(&RecordLog, nullptr));
    LogFromScript(*engine, "still here");
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(engine->mblnSetLogCallback(&RecordLog, &other));
    LogFromScript(*engine, "moved");
    EXPECT_EQ(other.size(), 1u);
}

// With a callback, each script report reaches the owner with the scanned address, and the owner's
// answer returns to the script. Without one, every report answers false and nothing is logged.
TEST_F(ScanEngineTest, ScriptProgressReachesTheOwnerWithTheAddress) {
    for (const ScanEngineProgressCallback progress : {&RecordProgress, ScanEngineProgressCallback{}}) {
        SCOPED_TRACE(progress ? "with a progress callback" : "without one");
        log.clear();
        CKRLuaScanEngine engine("/nonexistent/devices.dat", "", progress, &RecordLog, &log, 161,
                                net.Factory());
        auto script = std::make_unique<ProgressStub>();
        // Kept as a reference because the next line hands ownership of the stub to the engine,
        // which lives until the end of this loop pass.
        const ProgressStub& reports = *script;
        engine.mSetDeviceScriptRunner(std::move(script));
        CKRLuaScannedDevices devices;
        ASSERT_EQ(engine.mintScanDevice(kAddress, devices, config), 0);
        if (!progress) {
            EXPECT_EQ(reports.answers, (std::vector<bool>{false, false}));
            EXPECT_TRUE(log.empty());
            continue;
        }
        EXPECT_EQ(reports.answers, (std::vector<bool>{false, true}));
        ASSERT_EQ(log.size(), 2u);
        // Progress entries share the log vector, so their level field holds the percentage.
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].address, kAddress);
            EXPECT_EQ(log[i].level, i == 0 ? 40 : 100);
        }
    }
}
