// The core scripts from the built devices.dat, run by the engine against the recorded printers that
// simsite.py serves in its own namespace.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DeviceScripts/tests/integration/SimulatedPrinters.h"
#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/tests/integration/ScanEngineSiteFixture.h"

namespace {

struct ExpectedSupply {
    std::string name;
    int type;
    int levelType;
    int level;
    std::string serial;
};

struct ExpectedPrinter {
    std::string mac;
    std::string serial;
    int lifeCount;
    bool isColor;
    std::string model;
    std::string firmware;
    std::string firmwareDate;  // yyyymmdd
    std::vector<ExpectedSupply> supplies;
};

// What the recordings hold, read by hand from the .snmprec files.
const std::map<std::string, ExpectedPrinter> kExpected = {
    {"brother-nc7700w",
     {"00-1B-A9-63-0C-21",
      "U62513L0J132946",
      8195,
      true,
      "MFC-9970CDW",
      "1.06",
      "20140717",
      {{"Black Toner Cartridge", 1, 1, 1, ""},
       {"Cyan Toner Cartridge", 2, 1, 1, ""},
       {"Magenta Toner Cartridge", 3, 1, 1, ""},  // its colorant entry says yellow
       {"Yellow Toner Cartridge", 4, 1, 1, ""},
       {"Waste Toner Box", 5, 1, 1, ""},
       {"Belt Unit", 21, 2, 79, ""},
       {"Drum Unit", 11, 2, 67, ""}}}},
    {"hp-lj500",
     {"88-51-FB-E8-48-C7",
      "CNCCF1K2L8",
      72864,
      true,
      "LaserJet 500 color M551",
      "JDI23500067",
      "20150608",
      {{"Black Cartridge 507A HP CE400A", 1, 2, 78, ""},
       {"Cyan Cartridge 507A HP CE401A", 2, 2, 90, ""},
       {"Magenta Cartridge 507A HP CE403A", 3, 2, 21, ""},
       {"Yellow Cartridge 507A HP CE402A", 4, 2, 60, ""},
       {"Fuser Kit HP 110V-CE484A, 220V-CE506A", 8, 2, 28, ""},
       {"Toner Collection Unit HP CE254A", 19, 1, 1, ""}}}},  // typed cleanerUnit
    {"samsung-ml2850",
     {"00-15-99-7D-B1-6A",
      "4F61BKFB101043J",  // recorded with a trailing blank
      1512,
      false,
      "ML-2850 Series",
      "1.01.15.47",
      "20100210",
      {{"Toner", 1, 2, 82, "CRUM-16021314488"}}}},
};

// Small agents of our own (DeviceScripts/tests/agents) that leave out a column or table that the recordings
// hold: what the rest of their data says.
struct ExpectedAgent {
    std::string name;
    std::string model;
    std::string vendor;
    bool isColor;
    std::string serial;
    std::vector<int> supplyTypes;
};

const std::vector<ExpectedAgent> kAgents = {
    // A universal driver's name in hrDeviceDescr; no colorant count, but cyan, magenta and yellow colorants.
    {"konica-generic", "bizhub C3110", "Konica Minolta", true, "A9PX041000111", {}},
    // No Host Resources MIB, no marker row, no supply types.
    {"xerox-altalink", "AltaLink C8045", "Xerox", true, "XRX8045000112", {1, 2, 13, 8}},
    // A Lexmark-built device that names its maker in sysDescr; the supplies' colours come from the colorants.
    {"toshiba-on-lexmark", "e-STUDIO338CS", "Toshiba", true, "CEJ000113", {1, 3}},
    {"hp-colour-untyped", "Color LaserJet Pro M452nw", "HP", true, "VNB3K00114", {1, 2}},
    {"hp-mono-untyped", "LaserJet Pro M404n", "HP", false, "PHB8K00115", {1}},
    // The serial number only in Brother's own object; sysDescr names the print server, not the model.
    {"brother-no-general", "", "Brother", false, "E73512K6N000116", {}},
    // A Kyocera engine that names no maker: no vendor; the serial number only in Kyocera's own object; an
    // imaging kit and a stamp cartridge of the type other.
    {"kyocera-engine", "Q-3100DN", "", false, "QXV0000117", {11, 23}},
};

class CoreScriptsSite : public ScanEngineSiteFixture {
  protected:
    CKRLuaScanEngine engine{ZEM_DEVICES_DAT, "", nullptr, &Collect, &log, 161};
};

std::string DateText(const KRSystemTime& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", date.Year, date.Month, date.Day);
    return text;
}

}  // namespace

TEST_F(CoreScriptsSite, RecordedPrintersScanIntoDeviceRecords) {
    const auto printers = SimulatedPrinters();
    ASSERT_FALSE(printers.empty());
    for (const auto& [name, address] : printers) {
        SCOPED_TRACE(name);
        const auto expected = kExpected.find(name);
        ASSERT_NE(kExpected.end(), expected) << "no expectations for this recording";
        const ExpectedPrinter& want = expected->second;
        CKRLuaScannedDevices devices;
        ASSERT_EQ(0, engine.mintScanDevice(address, devices, SimulatedPrinterConfig(name)))
            << engine.GetErrorText();
        ASSERT_EQ(1, devices.mintGetCount());
        const CKRLuaScannedDevice& d = devices.Devices[0];
        EXPECT_EQ(want.mac, d.MACAddress);
        EXPECT_EQ(want.serial, d.SerialNumber);
        EXPECT_EQ(want.mac + want.serial, d.PrinterKey);
        EXPECT_EQ(want.lifeCount, d.LifeCount);
        ASSERT_FALSE(d.SubCounters.empty());
        EXPECT_EQ(13, d.SubCounters[0].Type);
        EXPECT_EQ(want.lifeCount, d.SubCounters[0].Value);
        EXPECT_EQ(want.isColor, d.IsColor);
        EXPECT_EQ(want.model, d.Name);
        EXPECT_EQ(want.firmware, d.Firmware);
        EXPECT_EQ(want.firmwareDate, DateText(d.FirmwareDate));
        EXPECT_EQ(0u, d.Status) << "no error bits are set in the recordings";
        EXPECT_NE(0xFFFFFFFFu, d.UpTime);
        EXPECT_FALSE(d.Vendor.empty());
        ASSERT_EQ(want.supplies.size(), d.Consumables.size());
        for (size_t i = 0; i < want.supplies.size(); ++i) {
            SCOPED_TRACE(want.supplies[i].name);
            EXPECT_EQ(want.supplies[i].name, d.Consumables[i].Name);
            EXPECT_EQ(want.supplies[i].type, d.Consumables[i].Type);
            EXPECT_EQ(want.supplies[i].levelType, d.Consumables[i].LevelType);
            EXPECT_EQ(want.supplies[i].level, d.Consumables[i].Level);
            EXPECT_EQ(want.supplies[i].serial, d.Consumables[i].Serial);
            EXPECT_EQ(static_cast<int>(i) + 1, d.Consumables[i].RowIndex);
        }
    }
}

// The HP panel and alert table say the printer sleeps; the Samsung says nothing of the kind.
TEST_F(CoreScriptsSite, PanelAlertsAndSleep) {
    for (const auto& [name, address] : SimulatedPrinters()) {
        if (name != "hp-lj500" && name != "samsung-ml2850") {
            continue;
        }
        SCOPED_TRACE(name);
        CKRLuaScannedDevices devices;
        ASSERT_EQ(0, engine.mintScanDevice(address, devices, SimulatedPrinterConfig(name)))
            << engine.GetErrorText();
        ASSERT_EQ(1, devices.mintGetCount());
        const CKRLuaScannedDevice& d = devices.Devices[0];
        if (name == "hp-lj500") {
            EXPECT_EQ("Sleep mode on\nReady", d.LCD);
            EXPECT_EQ(1, d.SleepMode);
            ASSERT_EQ(1u, d.Alerts.size());
            EXPECT_EQ(23, d.Alerts[0].Code);
            EXPECT_EQ("Sleep mode on", d.Alerts[0].Description);
            EXPECT_EQ(5, d.Alerts[0].Group);
            EXPECT_EQ(1, d.Alerts[0].Severity);
            EXPECT_EQ(3, d.Alerts[0].TrainingLevel);
            EXPECT_EQ("accounting-color", d.HostName);
        } else {
            EXPECT_EQ("", d.LCD);
            EXPECT_EQ(0, d.SleepMode);
            EXPECT_TRUE(d.Alerts.empty());
            EXPECT_EQ(110202700u, d.UpTime) << "sysUpTime recorded as INTEGER";
            EXPECT_EQ("Scribe", d.FriendlyName);
        }
    }
}

TEST_F(CoreScriptsSite, AgentsThatLeaveDataOut) {
    const auto served = SimulatedPrinters();
    const std::map<std::string, std::string> printers(served.begin(), served.end());
    if (!printers.count(kAgents[0].name)) {
        GTEST_SKIP() << "run through devicescripts_agents_site";
    }
    for (const ExpectedAgent& want : kAgents) {
        SCOPED_TRACE(want.name);
        ASSERT_TRUE(printers.count(want.name));
        CKRLuaScannedDevices devices;
        ASSERT_EQ(0,
                  engine.mintScanDevice(printers.at(want.name), devices, SimulatedPrinterConfig(want.name)))
            << engine.GetErrorText();
        ASSERT_EQ(1, devices.mintGetCount());
        const CKRLuaScannedDevice& d = devices.Devices[0];
        EXPECT_EQ(want.model, d.Name);
        EXPECT_EQ(want.vendor, d.Vendor);
        EXPECT_EQ(want.isColor, d.IsColor);
        EXPECT_EQ(want.serial, d.SerialNumber);
        EXPECT_EQ(d.MACAddress + want.serial, d.PrinterKey);
        std::vector<int> types;
        for (const CDeviceConsumable& c : d.Consumables) {
            types.push_back(c.Type);
        }
        EXPECT_EQ(want.supplyTypes, types);
    }
}
