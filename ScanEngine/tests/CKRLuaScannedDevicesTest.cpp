/*
 * Checks the scanned-device collection and the scan record types through what they do.
 * MakeCollection builds a collection with fixed address, community, SNMP version, system object ID
 * and script fields. AddDevice is expected to copy these onto each added device and derive its
 * PrinterKey from the MAC address plus the port or the serial number. GetDevice returns a
 * default-filled device for any index past the end, and ExpectDefaults pins those defaults down.
 * The remaining tests fix the defaults of the config, consumable, alert and sub-counter records
 * and confirm that copies share no nested lists.
 */
#include <gtest/gtest.h>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "ScanEngine/CKRLuaScanDiscoveryInfo.h"
#include "ScanEngine/CKRLuaScannedDevices.h"

namespace {

// Every field set here is one that AddDevice copies onto a device, so tests can compare device
// fields against these exact values. SNMPVersion 2 differs from the collection default of 1
// checked in RecordDefaults.
CKRLuaScannedDevices MakeCollection() {
    CKRLuaScannedDevices c;
    c.IPAddress = "10.0.0.5";
    c.MACAddress = "00-11-22-33-44-55";
    c.Community = "public";
    c.SNMPVersion = 2;
    c.SysObjectID = "1.3.6.1.4.1.367.1.1";
    c.ScriptName = "generic.lua";
    c.ScriptVersion = "1.2";
    return c;
}

// The default state of a device. -1 marks the signed counters as unset, UpTime starts at all ones
// rather than zero, and every list and date starts empty or zero. It is used both for a fresh
// device and for what GetDevice returns out of range.
void ExpectDefaults(const CKRLuaScannedDevice& d) {
    EXPECT_EQ(d.SNMPVersion, 0);
    EXPECT_TRUE(d.IPAddress.empty());
    EXPECT_TRUE(d.PrinterKey.empty());
    EXPECT_EQ(d.UpTime, 0xFFFFFFFFu);
    for (int32_t v : {d.SleepMode, d.LifeCount, d.LifeCountUnits, d.LifeCountUnitType, d.ColorCount}) {
        EXPECT_EQ(v, -1);
    }
    EXPECT_FALSE(d.IsColor);
    EXPECT_EQ(d.Status, 0u);
    EXPECT_TRUE(d.FirmwareDate.IsZero());
    EXPECT_TRUE(d.Consumables.empty());
    EXPECT_TRUE(d.Alerts.empty());
    EXPECT_TRUE(d.SubCounters.empty());
}

}  // namespace

// The key is the MAC address followed by a colon and the port when a port is set. Otherwise the
// serial number is appended with no separator, and otherwise the MAC stands alone. For example an
// empty port and serial ABC123 give 00-11-22-33-44-55ABC123.
TEST(CKRLuaScannedDevicesTest, PrinterKeyFromPortOrSerial) {
    struct Case {
        const char* port;
        const char* serial;
        const char* key;
    };
    const Case cases[] = {
        {"1", "", "00-11-22-33-44-55:1"},
        {"1", "ABC123", "00-11-22-33-44-55:1"},  // the port wins over the serial number
        {"", "ABC123", "00-11-22-33-44-55ABC123"},
        {"", "", "00-11-22-33-44-55"},
    };
    for (const Case& c : cases) {
        // A fresh collection per case keeps every device at index 0.
        CKRLuaScannedDevices devices = MakeCollection();
        CKRLuaScannedDevice d;
        d.Port = c.port;
        d.SerialNumber = c.serial;
        devices.AddDevice(d);
        EXPECT_EQ(devices.GetDevice(0).PrinterKey, c.key)
            << "port '" << c.port << "' serial '" << c.serial << "'";
    }
}

// AddDevice overwrites the address, community, version and script fields from the collection and
// sets ProductId to the collection's SysObjectID, discarding what the device carried. Devices keep
// insertion order, and two equal serials are both stored.
TEST(CKRLuaScannedDevicesTest, AddDeviceOverwritesAddressFieldsAndKeepsOrder) {
    CKRLuaScannedDevices devices = MakeCollection();
    CKRLuaScannedDevice first;
    first.IPAddress = "1.2.3.4";  // whatever a script put here is replaced
    first.ProductId = "bogus";
    first.SNMPVersion = 3;
    first.SerialNumber = "S1";
    devices.AddDevice(first);
    CKRLuaScannedDevice second;
    second.SerialNumber = "S1";  // no duplicate test inside one address
    devices.AddDevice(second);

    ASSERT_EQ(devices.mintGetCount(), 2);
    const CKRLuaScannedDevice d = devices.GetDevice(0);
    EXPECT_EQ(d.IPAddress, "10.0.0.5");
    EXPECT_EQ(d.MACAddress, "00-11-22-33-44-55");
    EXPECT_EQ(d.Community, "public");
    EXPECT_EQ(d.SNMPVersion, 2);
    EXPECT_EQ(d.ProductId, "1.3.6.1.4.1.367.1.1");
    EXPECT_EQ(d.ScriptName, "generic.lua");
    EXPECT_EQ(d.ScriptVersion, "1.2");
    // Same MAC and serial with no port yield the same key, so the two stored devices share a
    // PrinterKey.
    EXPECT_EQ(devices.GetDevice(1).PrinterKey, d.PrinterKey);
}

// Index 1 is one past the single device, and 0xFFFFFFFF checks that a maximal index does not wrap.
// Both must return defaults, not the stored device whose ColorCount and IsColor were changed.
TEST(CKRLuaScannedDevicesTest, GetDeviceOutOfRangeGivesDefaults) {
    CKRLuaScannedDevices devices = MakeCollection();
    CKRLuaScannedDevice d;
    d.ColorCount = 7;
    d.IsColor = true;
    devices.AddDevice(d);
    ExpectDefaults(devices.GetDevice(1));
    ExpectDefaults(devices.GetDevice(0xFFFFFFFFu));
    ExpectDefaults(CKRLuaScannedDevice());
}

// Fixes the initial value of each record type, so a change to any initializer shows up here. Note
// that the collection starts at SNMP version 1 while discovery info starts at 0.
TEST(CKRLuaScannedDevicesTest, RecordDefaults) {
    CKRLuaScannedDevices devices;
    EXPECT_EQ(devices.SNMPVersion, 1);
    EXPECT_EQ(devices.mintGetCount(), 0);
    EXPECT_EQ(CKRLuaScanDiscoveryInfo().SNMPVersion, 0);

    CKRLuaScanConfig config;
    EXPECT_EQ(config.SNMPVersions, 7);
    EXPECT_FALSE(config.AlwaysTrySNMPv2c);
    EXPECT_EQ(config.ScanSteps, 255);
    EXPECT_EQ(config.OptionalConfigFeatures, 0);
    EXPECT_EQ(config.Timeouts.PingTimeout, 250);
    EXPECT_EQ(config.Timeouts.PingRetries, 5);
    EXPECT_EQ(config.Timeouts.SNMPDiscoveryTimeout, 500);
    EXPECT_EQ(config.Timeouts.SNMPRequestTimeout, 2000);
    EXPECT_EQ(config.Timeouts.SNMPRetries, 1);
    EXPECT_EQ(config.Security.SecurityLevel, 1);
    EXPECT_EQ(config.Security.AuthProtocol, 1);
    EXPECT_EQ(config.Security.PrivacyProtocol, 1);

    CDeviceConsumable consumable;
    EXPECT_EQ(consumable.PagesOutput, -1);
    EXPECT_EQ(consumable.Level, 0);
    EXPECT_TRUE(consumable.InstallDate.IsZero());
    CDeviceAlert alert;
    EXPECT_EQ(alert.Severity, 1);
    EXPECT_EQ(alert.TrainingLevel, 1);
    EXPECT_EQ(alert.Group, 1);
    EXPECT_EQ(CDeviceSubCounter().Value, 0);
}

// Copy construction, copying out of GetDevice and assignment of the Security block must all give
// independent storage. Changes to the copy's vectors and strings leave the source untouched.
TEST(CKRLuaScannedDevicesTest, CopiesAreIndependent) {
    CKRLuaScannedDevice source;
    source.Consumables.resize(1);
    source.Consumables[0].Name = "Black";
    source.Alerts.resize(1);
    source.SubCounters.resize(1);
    source.SubCounters[0].Value = 10;

    CKRLuaScannedDevice copy(source);
    copy.Consumables[0].Name = "Cyan";
    copy.Alerts.clear();
    copy.SubCounters.push_back(CDeviceSubCounter());
    EXPECT_EQ(source.Consumables[0].Name, "Black");
    EXPECT_EQ(source.Alerts.size(), 1u);
    EXPECT_EQ(source.SubCounters.size(), 1u);

    CKRLuaScannedDevices devices;
    devices.AddDevice(source);
    // GetDevice returns by value, so editing the fetched device's sub-counters leaves the stored
    // value at 10.
    CKRLuaScannedDevice fetched = devices.GetDevice(0);
    fetched.SubCounters[0].Value = 99;
    EXPECT_EQ(devices.GetDevice(0).SubCounters[0].Value, 10);

    CKRLuaScanConfig config;
    config.Security.AuthKey = "secret-one";
    CKRLuaScanConfig other;
    other.Security = config.Security;
    config.Security.AuthKey = "changed";
    EXPECT_EQ(other.Security.AuthKey, "secret-one");
}
