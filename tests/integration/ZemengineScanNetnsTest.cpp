// zemengine's one-shot scans of a simulated site, run by simsite.py inside its network namespace: -Discovery
// finds the recorded printers among silent addresses and writes the scan document and LastScanned.dat;
// -Quick rescans only the printers found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/results/CScanDevice.h"
#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"
#include "platform/SWChildProcess.h"
#include "platform/SWFileOps.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"
#include "tests/peers/FakeCPCADevice.h"
#include "tests/peers/FakePort9100Device.h"
#include "tests/peers/SimulatedSite.h"
#include "tests/support/ZemengineMachine.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(180);
constexpr const char* kProduct = "common/Korvane Inc/Dalmoor/2.0/";

// name -> address of the simulated printers; empty outside a simulated site.
std::map<std::string, std::string> Printers() {
    const auto printers = SimulatedPrinters();
    return std::map<std::string, std::string>(printers.begin(), printers.end());
}

class ZemengineScanNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mPrinters = Printers();
        // Only inside the namespace that simsite.py made: never a scan of the machine's own networks.
        if (mPrinters.empty() || !std::getenv("ZEM_SIM_NETNS")) {
            GTEST_SKIP() << "run through tests/peers/simsite.py";
        }
        ASSERT_TRUE(ZemengineMachine::Make(mFolder.Path()));
        SWSettingsStore store(mFolder / "ZEM.reg");
        ASSERT_TRUE(store.WriteNumber("LoggingLevel", 2));
        ASSERT_TRUE(store.WriteNumber("UseLocalConfig", 1));
        ASSERT_TRUE(store.WriteString("Version", "2.0.1.0"));

        // Each printer with the two addresses on either side of it, which are silent.
        ZEMSiteConfig config(mFolder / "ZEM.reg");
        config.SiteName = "Simulated site";
        config.SiteType = false;
        config.PingRetries = 1;
        for (const auto& [name, address] : mPrinters) {
            uint32_t host = 0;
            ASSERT_TRUE(ZEMSiteConfigIPRange::mblnParseAddress(address, host));
            config.ScanRanges.emplace_back(host - 2, host + 2, 0xFFFFFF00u);
        }
        std::string configFolder = mFolder / (std::string(kProduct) + "Config");
        ASSERT_EQ(system(("mkdir -p '" + configFolder + "'").c_str()), 0);
        ASSERT_TRUE(config.SaveToXML(configFolder + "/", false));
    }

    std::vector<std::string> Environment() const { return ZemengineMachine::Environment(mFolder.Path()); }

    void Engine(const std::string& word) {
        SWChildProcess::Result result = SWChildProcess::Run({ZEM_ENGINE, word}, Environment(), kLimit);
        ASSERT_TRUE(result.started) << word;
        ASSERT_FALSE(result.timedOut) << word;
        ASSERT_EQ(result.exitCode, 0) << word;
    }

    std::string EventLog() const {
        return ReadAll(mFolder / (std::string(kProduct) + "Logs/ZEMENGINE_Event.log"));
    }
    std::string ErrorLog() const {
        return ReadAll(mFolder / (std::string(kProduct) + "Logs/ZEMENGINE_Error.log"));
    }

    // The scan documents waiting in the spool: without a site key nothing is sent. Each is removed once read.
    std::vector<std::string> TakeDocuments() {
        std::vector<std::string> documents;
        std::string folder = mFolder / (std::string(kProduct) + "Spool/");
        std::vector<std::string> names;
        std::string error;
        SWFileOps::ListFilter filter;
        filter.suffix = ".gzip";
        if (!SWFileOps::ListFolder(folder, filter, names, error)) {
            return documents;
        }
        const SWCipherParams keys =
            SWCipherKeys::Upload([](const std::string&, std::string&) { return false; });
        for (const std::string& name : names) {
            std::string document;
            EXPECT_TRUE(SWCipher::Decipher(keys, ReadAll(folder + name), document, error)) << error;
            documents.push_back(document);
            unlink((folder + name).c_str());
        }
        return documents;
    }

    // Runs zemengine with word and reads the one scan document it left; false when there was not exactly one.
    bool ScanDocument(const std::string& word, pugi::xml_document& document) {
        Engine(word);
        std::vector<std::string> documents = TakeDocuments();
        EXPECT_EQ(documents.size(), 1u) << EventLog() << ErrorLog();
        return documents.size() == 1 && document.load_buffer(documents[0].data(), documents[0].size(),
                                                             pugi::parse_default, pugi::encoding_utf16_le);
    }

    // The devices of a scan document by their address.
    static std::map<std::string, pugi::xml_node> DevicesByAddress(const pugi::xml_document& document) {
        std::map<std::string, pugi::xml_node> devices;
        for (pugi::xml_node device :
             document.child("ZEMUpload").child("Site").child("Scan").child("Devices").children("Device")) {
            devices[device.child_value("IPAddress")] = device;
        }
        return devices;
    }

    // The sub-counters of a device in the document, by type.
    static std::map<int, std::string> SubCountersOf(pugi::xml_node device) {
        std::map<int, std::string> counters;
        for (pugi::xml_node counter : device.child("SubCounters").children("SubCounter")) {
            counters[std::atoi(counter.child_value("Type"))] = counter.child_value("Value");
        }
        return counters;
    }

    // True on the site of the two vendor recordings, each with its fake counter service at its address.
    bool VendorSite() const { return mPrinters.count("canon-cpca") && mPrinters.count("xerox-phaser8400"); }

    // A discovery of the vendor site: every recording it serves must be in its document.
    void ScanVendorSite(std::map<std::string, pugi::xml_node>& devices, pugi::xml_document& document) {
        ASSERT_TRUE(ScanDocument("-Discovery", document));
        devices = DevicesByAddress(document);
        ASSERT_EQ(devices.size(), mPrinters.size()) << EventLog() << ErrorLog();
    }

    TempFolder mFolder;
    std::map<std::string, std::string> mPrinters;
};

TEST_F(ZemengineScanNetnsTest, DiscoveryFindsThePrintersAndQuickRescansOnlyThem) {
    std::vector<std::string> expected;
    for (const auto& [name, address] : mPrinters) {
        expected.push_back(address);
    }
    std::sort(expected.begin(), expected.end());

    pugi::xml_document document;
    ASSERT_TRUE(ScanDocument("-Discovery", document));
    pugi::xml_node scan = document.child("ZEMUpload").child("Site").child("Scan");
    EXPECT_STREQ(scan.child_value("ScanType"), "0");
    EXPECT_EQ(std::atoi(scan.child_value("IPsScanned")), static_cast<int>(5 * mPrinters.size()));
    std::vector<std::string> found;
    for (pugi::xml_node device : scan.child("Devices").children("Device")) {
        std::string address = device.child_value("IPAddress");
        found.push_back(address);
        SCOPED_TRACE(address);
        EXPECT_FALSE(std::string(device.child_value("PrinterKey")).empty());
        EXPECT_FALSE(std::string(device.child_value("MACAddress")).empty());
        // Counters and supplies as the device scripts read them.
        bool counted =
            std::atoi(device.child_value("LifeCount")) > 0 || device.child("SubCounters").child("SubCounter");
        EXPECT_TRUE(counted);
        EXPECT_TRUE(device.child("Consumables").child("Consumable"));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    std::ifstream lastScanned(mFolder / (std::string(kProduct) + "Config/LastScanned.dat"), std::ios::binary);
    std::vector<std::string> listed;
    for (const CScanDevice& device : CScanDevice::ReadLastScannedList(lastScanned)) {
        listed.push_back(device.IPAddress);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    size_t before = EventLog().size();
    Engine("-Quick");
    std::string quickLog = EventLog().substr(before);
    EXPECT_NE(
        quickLog.find("Loaded " + std::to_string(expected.size()) + " devices from the last scanned file."),
        std::string::npos);
    EXPECT_EQ(CountOccurrences(quickLog, "CScanThread::Run - Scanning "), expected.size()) << quickLog;
    for (const std::string& address : expected) {
        EXPECT_NE(quickLog.find("CScanThread::Run - Scanning " + address + "\r\n"), std::string::npos)
            << address;
    }
    std::vector<std::string> documents = TakeDocuments();
    ASSERT_EQ(documents.size(), 1u);
    ASSERT_TRUE(document.load_buffer(documents[0].data(), documents[0].size(), pugi::parse_default,
                                     pugi::encoding_utf16_le));
    scan = document.child("ZEMUpload").child("Site").child("Scan");
    EXPECT_STREQ(scan.child_value("ScanType"), "1");
    EXPECT_EQ(std::distance(scan.child("Devices").children("Device").begin(),
                            scan.child("Devices").children("Device").end()),
              static_cast<long>(expected.size()));
}

// Beside the recorded printers, altered copies with a Counter32 "unknown" life count and a misordered supply
// row (tests/peers/faulty_printers.py): every printer is in the scan document with what could be read.
TEST_F(ZemengineScanNetnsTest, FaultyPrintersAreDeliveredWithWhatCouldBeRead) {
    if (!mPrinters.count("hp-lifecount") || !mPrinters.count("hp-misordered")) {
        GTEST_SKIP() << "run through tests/peers/faulty_printers.py";
    }
    pugi::xml_document document;
    ASSERT_TRUE(ScanDocument("-Discovery", document));
    std::map<std::string, pugi::xml_node> devices = DevicesByAddress(document);
    for (const auto& [name, address] : mPrinters) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(devices.count(address)) << EventLog() << ErrorLog();
        EXPECT_FALSE(std::string(devices[address].child_value("SerialNumber")).empty());
    }
    auto supplies = [](pugi::xml_node device) {
        std::vector<std::string> names;
        for (pugi::xml_node supply : device.child("Consumables").children("Consumable")) {
            names.push_back(supply.child_value("Name"));
        }
        return names;
    };
    const pugi::xml_node normal = devices[mPrinters["hp-lj500"]];
    const pugi::xml_node life = devices[mPrinters["hp-lifecount"]];
    EXPECT_STREQ(life.child_value("LifeCount"), "-1");
    EXPECT_STREQ(normal.child_value("LifeCount"), "72864");
    EXPECT_EQ(supplies(life), supplies(normal));
    EXPECT_EQ(supplies(devices[mPrinters["hp-misordered"]]),
              (std::vector<std::string>{"Black Cartridge 507A HP CE400A", "Magenta Cartridge 507A HP CE403A",
                                        "Yellow Cartridge 507A HP CE402A"}));
}

// A Canon device and a Phaser 8400 (tests/fixtures/vendor-recordings), each with its fake counter service on
// its own address: the vendor scripts call the plug-ins beside zemengine, and the counters reach the
// document.
TEST_F(ZemengineScanNetnsTest, VendorPluginsReadTheCountersSNMPDoesNotShow) {
    if (!VendorSite()) {
        GTEST_SKIP() << "run with the vendor recordings (zemengine_scan_vendor_netns)";
    }
    FakeCPCADevice canon(mPrinters["canon-cpca"]);
    FillTypicalCanonCounters(canon);
    ASSERT_TRUE(canon.Start());
    FakePort9100Device phaser(mPrinters["xerox-phaser8400"]);
    phaser.Reply = {"blank=0012;black=3000;color=288\n"};
    ASSERT_TRUE(phaser.Start());

    pugi::xml_document document;
    std::map<std::string, pugi::xml_node> devices;
    ASSERT_NO_FATAL_FAILURE(ScanVendorSite(devices, document));
    const pugi::xml_node canonDevice = devices[mPrinters["canon-cpca"]];
    std::map<int, std::string> subCounters = SubCountersOf(canonDevice);
    const std::map<int, std::string> expected = {
        {1, "700"},   {2, "250"},   {3, "300"},   {4, "250"},   {6, "300"},  {8, "100"},
        {13, "2650"}, {14, "1000"}, {16, "950"},  {17, "550"},  {22, "600"}, {23, "150"},
        {24, "200"},  {25, "100"},  {29, "1350"}, {30, "1000"}, {31, "350"}};
    EXPECT_EQ(subCounters, expected) << EventLog();
    EXPECT_STREQ(canonDevice.child_value("ColorCount"), "500");
    EXPECT_STREQ(canonDevice.child_value("IsColor"), "1");
    EXPECT_STREQ(canonDevice.child_value("SerialNumber"), "FAKE0001");

    const pugi::xml_node phaserDevice = devices[mPrinters["xerox-phaser8400"]];
    EXPECT_STREQ(phaserDevice.child_value("ColorCount"), "288") << EventLog();
    EXPECT_STREQ(phaserDevice.child_value("SerialNumber"), "PH8400FAKE1");
    EXPECT_NE(phaser.Job().find("%!PS"), std::string::npos);
}

// Counts beyond the record's 32-bit fields: each device is delivered, with the value absent and a log line.
TEST_F(ZemengineScanNetnsTest, VendorPluginsKeepDevicesWhoseCountsPassTheirFields) {
    if (!VendorSite()) {
        GTEST_SKIP() << "run with the vendor recordings (zemengine_scan_vendor_netns)";
    }
    FakeCPCADevice canon(mPrinters["canon-cpca"]);
    FillTypicalCanonCounters(canon);
    canon.Services[101].Counters.push_back(Pages(2, 4, 0xFFFFFFFF));  // the colour counter, read last
    ASSERT_TRUE(canon.Start());
    FakePort9100Device phaser(mPrinters["xerox-phaser8400"]);
    phaser.Reply = {"blank=0012;black=3000;color=2147483648\n"};
    ASSERT_TRUE(phaser.Start());

    pugi::xml_document document;
    std::map<std::string, pugi::xml_node> devices;
    ASSERT_NO_FATAL_FAILURE(ScanVendorSite(devices, document));
    const pugi::xml_node canonDevice = devices[mPrinters["canon-cpca"]];
    EXPECT_STREQ(canonDevice.child_value("ColorCount"), "-1");
    EXPECT_STREQ(canonDevice.child_value("SerialNumber"), "FAKE0001");
    std::map<int, std::string> subCounters = SubCountersOf(canonDevice);
    // The other counts as the plug-in read them.
    EXPECT_EQ(subCounters[14], "1000");
    EXPECT_EQ(subCounters[31], "350");
    EXPECT_STREQ(devices[mPrinters["xerox-phaser8400"]].child_value("ColorCount"), "-1");
    const std::string log = EventLog();
    EXPECT_NE(log.find("Canon colour count 4294967495 does not fit a 32-bit count and is left out."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Phaser 8400 counter 'color=2147483648' does not fit a 32-bit count and is left out."),
              std::string::npos)
        << log;
}

// A Canon that answers each CPCA request after 9 s and a Phaser that trickles its reply byte by byte: the
// plug-ins wait only as long as the address may still take, so both addresses end at their limit.
TEST_F(ZemengineScanNetnsTest, VendorPluginsEndSlowDevicesAtTheAddressLimit) {
    if (!VendorSite()) {
        GTEST_SKIP() << "run with the vendor recordings (zemengine_scan_vendor_netns)";
    }
    constexpr int kLimitSeconds = 20;
    ASSERT_TRUE(SWSettingsStore(mFolder / "ZEM.reg").WriteNumber("AddressScanTimeLimit", kLimitSeconds));
    FakeCPCADevice canon(mPrinters["canon-cpca"]);
    FillTypicalCanonCounters(canon);
    canon.ReplyDelay = std::chrono::seconds(9);
    ASSERT_TRUE(canon.Start());
    FakePort9100Device phaser(mPrinters["xerox-phaser8400"]);
    phaser.Reply = {"blank=1"};
    phaser.End = FakePort9100Device::Ending::Trickle;
    ASSERT_TRUE(phaser.Start());

    const auto start = std::chrono::steady_clock::now();
    Engine("-Discovery");
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const std::string log = EventLog();
    // A plug-in wait cut at the deadline may hand back its time-out just before the limit: the address then
    // ends with the read left out rather than with the limit's message. Either way it ends at its limit.
    const std::pair<const char*, const char*> readLeftOut[] = {
        {"canon-cpca", " - Canon counters not read: "},
        {"xerox-phaser8400", " - Phaser 8400 colour count failed"}};
    for (const auto& [name, leftOut] : readLeftOut) {
        const bool stopped =
            log.find(mPrinters[name] +
                     " - CKRLuaScanEngine::mintScanDevice - "
                     "The scan of this address took longer than its limit of 20 seconds and was stopped.") !=
            std::string::npos;
        EXPECT_TRUE(stopped || log.find(mPrinters[name] + leftOut) != std::string::npos) << name << "\n"
                                                                                         << log;
    }
    // Both addresses run at once; the whole program (start, the silent neighbours, the end) adds a few
    // seconds.
    EXPECT_LT(took.count(), kLimitSeconds + 8) << log;
    TakeDocuments();
}

}  // namespace
