// SNMPv3 settings as the management server sends them in a site configuration, taken the way a download
// takes them (document, the record, the settings store, the file loaded back) into the scan engine, against
// the snmpd of a simulated site with every protocol pair; run by simsite.py inside its network namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/cycle/CScanThread.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"
#include "tests/peers/SimulatedSite.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The configuration document of a site that scans with SNMPv3 only, through the given context.
std::string Document(const SimulatedV3User& user, const std::string& context, const std::string& address) {
    auto element = [](const char* name, const std::string& value) {
        return "<" + std::string(name) + ">" + value + "</" + name + ">";
    };
    return "<Configuration><Site>" + element("SiteType", "custom") + element("SiteName", "v3") +
           element("SNMPDiscoveryTimeout", "1000") + element("SNMPRequestTimeout", "2000") +
           element("SNMPRetries", "1") + element("PingDevice", "0") + "<Snmpv3Settings>" +
           element("ScanOption", "2") + element("AuthKey", user.AuthKey) + element("Contexts", context) +
           element("PrivacyKey", user.PrivacyKey) + element("UserName", user.Name) +
           element("AuthProtocol", std::to_string(user.Auth)) +
           element("PrivacyProtocol", std::to_string(user.Privacy)) +
           element("SecurityLevel", std::to_string(user.Level)) + "</Snmpv3Settings>" +
           "<ScanRanges><ScanRange Type='Include' From='" + address + "' To='" + address +
           "' Subnet='255.255.255.0' /></ScanRanges></Site></Configuration>";
}

class ZEMSiteSNMPv3 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CKRLuaScanEngine::InitializeLibrary(); }
    static void TearDownTestSuite() { CKRLuaScanEngine::UninitializeLibrary(); }
    void SetUp() override {
        if (Env("ZEM_SIM_SNMPD").empty()) {
            GTEST_SKIP() << "runs inside the simulated site with snmpd (tests/peers/simsite.py --snmpd)";
        }
        ASSERT_TRUE(SWSettingsStore(mStore).WriteNumber("LoggingLevel", 0));  // the store exists
        mEngine.mSetDeviceScriptRunner(nullptr);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : mLog) {
                std::fprintf(stderr, "  log: %s\n", line.c_str());
            }
        }
    }
    static void Collect(const char*, const char* message, int, void* userData) {
        static_cast<std::vector<std::string>*>(userData)->push_back(message);
    }

    // Probes snmpd with the SNMPv3 settings of the record, as a scan thread builds them.
    void ExpectProbeThroughContext(const ZEMSiteConfig& config, const std::string& context) {
        const CKRLuaScanConfig scan = CScanThread::MakeScanConfig(config, "public", false);
        EXPECT_EQ(scan.SNMPVersions, 4);
        CKRLuaScanDiscoveryInfo discovery;
        EXPECT_EQ(mEngine.mintProbeDevice(Env("ZEM_SIM_SNMPD"), scan, discovery), 0)
            << mEngine.GetErrorText();
        EXPECT_EQ(discovery.SNMPVersion, 3);
        EXPECT_EQ(discovery.Community, context);
    }

    TempFolder mFolder;
    std::string mStore = mFolder / "settings";
    std::vector<std::string> mLog;
    CKRLuaScanEngine mEngine{"", "", nullptr, &Collect, &mLog, 161};
};

}  // namespace

TEST_F(ZEMSiteSNMPv3, EveryProtocolPairFromADownloadedConfiguration) {
    const auto printers = SimulatedPrinters();
    ASSERT_FALSE(printers.empty());
    // Through a context, so the printer check is answered by the printer snmpd proxies to.
    const std::string context = printers.front().first;
    for (const SimulatedV3User& user : SimulatedV3Users()) {
        SCOPED_TRACE(user.Name);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(Document(user, context, printers.front().second).c_str()));
        ZEMSiteConfig downloaded(mStore);
        ASSERT_TRUE(downloaded.LoadFromXML(document, false));
        ExpectProbeThroughContext(downloaded, context);

        // Saved after the download and loaded again by a later cycle that works from the local file.
        ASSERT_TRUE(downloaded.SaveToXML(mFolder.Path() + "/", true));
        ZEMSiteConfig reloaded(mStore);
        ASSERT_TRUE(reloaded.Load(mFolder.Path() + "/"));
        EXPECT_EQ(reloaded.SNMPv3.AuthProtocol, user.Auth);
        EXPECT_EQ(reloaded.SNMPv3.PrivacyProtocol, user.Privacy);
        ExpectProbeThroughContext(reloaded, context);
    }
}
