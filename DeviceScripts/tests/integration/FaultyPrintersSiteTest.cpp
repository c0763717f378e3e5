// The core scripts against printers that break one thing each (tests/peers/faulty_printers.py) beside the
// recorded ones: every printer is kept with what could be read, and a loose script that never returns costs
// its own address only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DeviceScripts/tests/integration/SimulatedPrinters.h"
#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/tests/integration/ScanEngineSiteFixture.h"
#include "platform/tests/TempFolder.h"

namespace {

class FaultyPrintersSite : public ScanEngineSiteFixture {
  protected:
    void SetUp() override {
        for (const auto& [name, address] : SimulatedPrinters()) {
            printers[name] = address;
        }
        if (!printers.count("hp-lifecount")) {
            GTEST_SKIP() << "run through tests/peers/faulty_printers.py";
        }
    }

    bool Logged(const std::string& address, const std::string& text) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.rfind(address + " ", 0) == 0 && line.find(text) != std::string::npos;
        });
    }

    // A slow agent answers late requests after the test moved on; wait until the site answers again.
    void WaitForQuietSite() {
        CKRLuaScanDiscoveryInfo discovery;
        for (int i = 0; i < 40; ++i) {
            if (engine.mintProbeDevice(printers["hp-lj500"], SimulatedPrinterConfig("hp-lj500"), discovery) ==
                0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    std::map<std::string, std::string> printers;
    CKRLuaScanEngine engine{ZEM_DEVICES_DAT, "", nullptr, &Collect, &log, 161};
};

struct Scanned {
    int result = -1;
    CKRLuaScannedDevice device;
};

}  // namespace

TEST_F(FaultyPrintersSite, EveryPrinterIsKeptWithWhatCouldBeRead) {
    // The slow printer last: while snmpsim sleeps on its panel, it answers nobody.
    std::vector<std::string> order;
    for (const auto& [name, address] : printers) {
        if (name != "hp-slowpanel") {
            order.push_back(name);
        }
    }
    order.push_back("hp-slowpanel");
    std::map<std::string, Scanned> scans;
    for (const std::string& name : order) {
        SCOPED_TRACE(name);
        CKRLuaScannedDevices devices;
        Scanned& scan = scans[name];
        scan.result = engine.mintScanDevice(printers[name], devices, SimulatedPrinterConfig(name));
        EXPECT_EQ(0, scan.result) << engine.GetErrorText();
        ASSERT_EQ(1, devices.mintGetCount());
        scan.device = devices.Devices[0];
    }
    WaitForQuietSite();
    const CKRLuaScannedDevice& normal = scans["hp-lj500"].device;
    ASSERT_EQ(72864, normal.LifeCount);
    for (const char* name : {"hp-lifecount", "hp-slowpanel", "hp-misordered"}) {
        SCOPED_TRACE(name);
        const CKRLuaScannedDevice& d = scans[name].device;
        EXPECT_EQ(normal.SerialNumber.size(), d.SerialNumber.size());
        EXPECT_NE(normal.PrinterKey, d.PrinterKey);
        EXPECT_EQ(normal.Name, d.Name);
        EXPECT_EQ(normal.Firmware, d.Firmware);
    }

    // The counter is left out, the rest is there.
    const CKRLuaScannedDevice& life = scans["hp-lifecount"].device;
    EXPECT_EQ(-1, life.LifeCount);
    EXPECT_TRUE(life.SubCounters.empty());
    EXPECT_EQ(normal.Consumables.size(), life.Consumables.size());
    EXPECT_EQ(normal.LCD, life.LCD);
    EXPECT_TRUE(
        Logged(printers["hp-lifecount"], "[1] LifeCount 4294967295 is out of range and is left out."));

    // The panel timed out; counters, supplies and alerts were read.
    const CKRLuaScannedDevice& slow = scans["hp-slowpanel"].device;
    EXPECT_EQ("", slow.LCD);
    EXPECT_EQ(normal.LifeCount, slow.LifeCount);
    EXPECT_EQ(normal.Consumables.size(), slow.Consumables.size());
    EXPECT_EQ(normal.Alerts.size(), slow.Alerts.size());
    EXPECT_TRUE(Logged(printers["hp-slowpanel"],
                       "[1] Console panel failed; the device is kept without it: SNMP request timed out."));

    // The supply walk stops at the row out of order and keeps the rows before it.
    const CKRLuaScannedDevice& misordered = scans["hp-misordered"].device;
    std::vector<std::string> names;
    for (const CDeviceConsumable& c : misordered.Consumables) {
        names.push_back(c.Name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Black Cartridge 507A HP CE400A", "Magenta Cartridge 507A HP CE403A",
                                        "Yellow Cartridge 507A HP CE402A"}));
    EXPECT_EQ(normal.LifeCount, misordered.LifeCount);
    EXPECT_EQ(normal.LCD, misordered.LCD);
    EXPECT_TRUE(Logged(printers["hp-misordered"], "does not increase; the walk stops with the 3 rows"));
}

// A loose script that never returns ends its own address with the script-error result once the address is
// out of time; the next printer scans as before.
TEST_F(FaultyPrintersSite, LoopingScriptCostsItsAddressOnly) {
    TempFolder folder;
    std::ofstream(folder / "loop.lua") << "--Key:1.3.6.1.4.1.2435\n--Ver:1\n"
                                          "function GetScanResults(a, o) while true do end end\n";
    CKRLuaScanEngine looping(ZEM_DEVICES_DAT, folder.Path() + "/", nullptr, &Collect, &log, 161);
    looping.mSetAddressTimeLimit(std::chrono::seconds(3));
    CKRLuaScannedDevices devices;
    EXPECT_EQ(6, looping.mintScanDevice(printers["brother-nc7700w"], devices,
                                        SimulatedPrinterConfig("brother-nc7700w")));
    EXPECT_EQ("The scan of this address took longer than its limit of 3 seconds and was stopped.",
              looping.GetErrorText());
    for (const char* name : {"hp-lj500", "samsung-ml2850"}) {
        SCOPED_TRACE(name);
        CKRLuaScannedDevices other;
        EXPECT_EQ(0, looping.mintScanDevice(printers[name], other, SimulatedPrinterConfig(name)))
            << looping.GetErrorText();
        EXPECT_EQ(1, other.mintGetCount());
    }
}
