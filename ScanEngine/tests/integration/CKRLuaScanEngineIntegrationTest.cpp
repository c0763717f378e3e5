// One-address scans against the agents of the simulated site; run inside it by simsite.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/tests/integration/FakeAgent.h"
#include "ScanEngine/tests/integration/ScanEngineSiteFixture.h"
#include "tests/peers/SimulatedSite.h"

namespace {

// A missing variable reads as empty; the tests turn that into a failed ASSERT_FALSE(...empty()).
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// name=address pairs of ZEM_SIM_PRINTERS.

CKRLuaScanConfig QuickConfig(int steps) {
    // Short time-outs with few retries keep scans of the silent black hole short. Callers change
    // only ScanSteps and the fields a case needs.
    CKRLuaScanConfig config;
    config.ScanSteps = steps;
    config.Timeouts.PingTimeout = 300;
    config.Timeouts.PingRetries = 2;
    config.Timeouts.SNMPDiscoveryTimeout = 400;
    config.Timeouts.SNMPRequestTimeout = 2000;
    config.Timeouts.SNMPRetries = 1;
    return config;
}

class ScanEngineSite : public ScanEngineSiteFixture {
  protected:
    // The probe and MAC steps against real agents; the device scripts have their own end-to-end test.
    void SetUp() override { engine.mSetDeviceScriptRunner(nullptr); }

    // Reports through the fixture's Collect and log and scans on port 161.
    // PrinterCheckTimeOutAndError builds its own engine aimed at a fake agent's port instead.
    CKRLuaScanEngine engine{"", "", nullptr, &Collect, &log, 161};
};

// Six upper-case hex pairs joined by hyphens, for example 00-1A-2B-3C-4D-5E.
const std::regex kMacForm("^([0-9A-F]{2}-){5}[0-9A-F]{2}$");

}  // namespace

TEST_F(ScanEngineSite, PrintersAreScanned) {
    const auto printers = SimulatedPrinters();
    ASSERT_FALSE(printers.empty());
    bool first = true;
    for (const auto& [name, address] : printers) {
        SCOPED_TRACE(name);
        // The first printer also goes through the ping.
        CKRLuaScanConfig config = QuickConfig(first ? 255 : 6);
        first = false;
        CKRLuaScannedDevices devices;
        EXPECT_EQ(engine.mintScanDevice(address, devices, config), 0) << engine.GetErrorText();
        EXPECT_EQ(engine.GetErrorText(), "");
        EXPECT_EQ(devices.IPAddress, address);
        EXPECT_TRUE(std::regex_match(devices.MACAddress, kMacForm)) << devices.MACAddress;
        // rfind at position 0 matches only a prefix, so the sysObjectID must lie under the private
        // enterprises arc 1.3.6.1.4.1.
        EXPECT_EQ(devices.SysObjectID.rfind("1.3.6.1.4.1.", 0), 0u) << devices.SysObjectID;
        EXPECT_EQ(devices.Community, "public");
        EXPECT_EQ(devices.mintGetCount(), 0);
    }
}

TEST_F(ScanEngineSite, ResultTable) {
    const std::string snmpd = Env("ZEM_SIM_SNMPD");
    const std::string blackhole = Env("ZEM_SIM_BLACKHOLE");
    ASSERT_FALSE(snmpd.empty());
    ASSERT_FALSE(blackhole.empty());

    struct Case {
        const char* name;
        std::string address;
        CKRLuaScanConfig config;
        int result;
    };
    CKRLuaScanConfig notPrinter = QuickConfig(6);
    notPrinter.Community = Env("ZEM_SIM_SNMPD_COMMUNITY");
    CKRLuaScanConfig wrongKey = QuickConfig(6);
    // Only the pass phrase differs from a usable SNMPv3 setup, so the agent is reached and the
    // engine must report 7 rather than one of the no-answer results.
    wrongKey.SNMPVersions = 4;
    wrongKey.Security.UserName = "zem-sha";
    wrongKey.Security.AuthKey = "not-the-pass-phrase";
    wrongKey.Security.SecurityLevel = 2;
    wrongKey.Security.AuthProtocol = 3;
    // Expected results: 3 for an agent without the printer MIB, 2 for silence when the ping step
    // is left out, 1 when the ping step runs and gets no echo, and 7 for the wrong key.
    const Case cases[] = {
        {"snmpd has no printer MIB", snmpd, notPrinter, 3},
        {"black hole without ping", blackhole, QuickConfig(6), 2},
        {"black hole with ping", blackhole, QuickConfig(255), 1},
        {"wrong SNMPv3 key", snmpd, wrongKey, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKRLuaScannedDevices devices;
        EXPECT_EQ(engine.mintScanDevice(c.address, devices, c.config), c.result) << engine.GetErrorText();
    }
}

// Agents that identify themselves and then fail the printer check: silent on the printer MIB (time-out, 4),
// or answering it with an error status (6, the generic text).
TEST_F(ScanEngineSite, PrinterCheckTimeOutAndError) {
    using namespace fakeagent;
    // sysObjectID.0. The agent answers every get-next with it so that the probe can identify the
    // device, and every other request gets the case's own reply.
    const Oid sysObjectID = {1, 3, 6, 1, 2, 1, 1, 2, 0};
    const struct {
        const char* name;
        Reply printerMib;
        int result;
        const char* text;
    } cases[] = {
        {"silent on the printer MIB", Reply{true, 0, {}}, 4,
         "A timeout occurred while trying to scan the device."},
        {"genErr on the printer MIB", Reply{false, 5, {}}, 6,
         "An unexpected error occurred trying to scan the device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built again for each case, so every run gets a fresh port. The lambda captures c by
        // reference, which holds only within this loop iteration.
        FakeAgent agent([&](unsigned char type) {
            if (type == kGetNext) {
                Reply identity;
                identity.variables.emplace_back(sysObjectID, EncodeOid({1, 3, 6, 1, 4, 1, 99999, 1}));
                return identity;
            }
            return c.printerMib;
        });
        CKRLuaScanEngine probe("", "", nullptr, &Collect, &log, agent.Port());
        probe.mSetDeviceScriptRunner(nullptr);
        CKRLuaScanConfig config = QuickConfig(6);
        config.SNMPVersions = 2;
        // A short request time-out and no retries let the silent case give up after a single
        // request.
        config.Timeouts.SNMPRequestTimeout = 300;
        config.Timeouts.SNMPRetries = 0;
        CKRLuaScannedDevices devices;
        EXPECT_EQ(probe.mintScanDevice("127.0.0.1", devices, config), c.result);
        EXPECT_EQ(probe.GetErrorText(), c.text);
    }
}

TEST_F(ScanEngineSite, SNMPv3ContextReachesThePrinter) {
    const auto printers = SimulatedPrinters();
    const std::string snmpd = Env("ZEM_SIM_SNMPD");
    ASSERT_FALSE(printers.empty());
    CKRLuaScanConfig config = QuickConfig(6);
    config.SNMPVersions = 4;
    config.Security.UserName = "zem-sha-aes128";
    config.Security.AuthKey = "auth-sha-aes128-pass";
    config.Security.PrivacyKey = "priv-sha-aes128-pass";
    config.Security.SecurityLevel = 3;
    config.Security.AuthProtocol = 3;
    config.Security.PrivacyProtocol = 4;
    config.Security.ContextName = printers.front().first;

    CKRLuaScanDiscoveryInfo discovery;
    EXPECT_EQ(engine.mintProbeDevice(snmpd, config, discovery), 0) << engine.GetErrorText();
    EXPECT_EQ(discovery.SNMPVersion, 3);
    EXPECT_EQ(discovery.Community, printers.front().first);
    EXPECT_FALSE(discovery.SysObjectID.empty());
}

TEST_F(ScanEngineSite, FailedSNMPv2cUpgradeKeepsSNMPv1) {
    const std::string v1only = Env("ZEM_SIM_SNMPD_V1");
    ASSERT_FALSE(v1only.empty());
    CKRLuaScanConfig config = QuickConfig(2);
    // The upgrade to SNMPv2c is tried even against an agent that only speaks SNMPv1; the failed
    // upgrade must leave the version at 1.
    config.AlwaysTrySNMPv2c = true;
    CKRLuaScanDiscoveryInfo discovery;
    ASSERT_EQ(engine.mintProbeDevice(v1only, config, discovery), 0) << engine.GetErrorText();
    EXPECT_EQ(discovery.SNMPVersion, 1);
    EXPECT_EQ(discovery.Community, "public");

    // A printer answers the upgrade and is kept at SNMPv2c.
    const auto printers = SimulatedPrinters();
    ASSERT_FALSE(printers.empty());
    // The same discovery object is reused, so the printer's result must overwrite the version 1
    // left by the previous call.
    ASSERT_EQ(engine.mintProbeDevice(printers.front().second, config, discovery), 0);
    EXPECT_EQ(discovery.SNMPVersion, 2);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Exit code 77 marks the run as skipped in harnesses that follow the Automake convention,
    // instead of failing every test.
    if (std::getenv("ZEM_SIM_NETNS") == nullptr) {
        std::fprintf(stderr, "not inside the simulated site; run through tests/peers/simsite.py\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
