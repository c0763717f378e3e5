/*
 * Holds one device as a device script reported it, together with the address-level fields it takes
 * from the collection it joins. The script table reader fills the script's own fields.
 * CKRLuaScannedDevices::AddDevice then overwrites IPAddress, MACAddress, Community, SNMPVersion,
 * ProductId, ScriptName and ScriptVersion, and works out PrinterKey. IsColor starts false and
 * Status starts at 0. Unlike the counters, these two have no value that marks them as unreported.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScanEngine/CDeviceAlert.h"
#include "ScanEngine/CDeviceConsumable.h"
#include "ScanEngine/CDeviceSubCounter.h"
#include "ScanEngine/KRSystemTime.h"

// One device reported by a device script. -1 (all bits set for UpTime) means the script gave no value.
class CKRLuaScannedDevice {
  public:
    CKRLuaScannedDevice() = default;
    CKRLuaScannedDevice(const CKRLuaScannedDevice&) = default;
    CKRLuaScannedDevice& operator=(const CKRLuaScannedDevice&) = default;
    CKRLuaScannedDevice(CKRLuaScannedDevice&&) = default;
    CKRLuaScannedDevice& operator=(CKRLuaScannedDevice&&) = default;
    virtual ~CKRLuaScannedDevice() = default;

    int32_t SNMPVersion = 0;
    std::string Community;
    std::string IPAddress;
    std::string ProductId;
    std::string MACAddress;
    std::string HostName;
    std::string FriendlyName;
    std::string Firmware;
    KRSystemTime FirmwareDate;
    std::string ServiceTag;
    // Never read from the script; AddDevice builds it from the collection's MAC address and this
    // record's Port or SerialNumber.
    std::string PrinterKey;
    std::string Port;  // tells apart devices that share one MAC address
    std::string Name;
    std::string Vendor;
    std::string Location;
    std::string LCD;
    std::string SerialNumber;
    std::string DeprecatedSerialNumber;
    std::string ScriptName;
    std::string ScriptVersion;
    uint32_t UpTime = 0xFFFFFFFFu;
    int32_t SleepMode = -1;
    int32_t LifeCount = -1;
    int32_t LifeCountUnits = -1;
    int32_t LifeCountUnitType = -1;
    int32_t ColorCount = -1;
    bool IsColor = false;
    uint32_t Status = 0;
    std::vector<CDeviceConsumable> Consumables;
    std::vector<CDeviceAlert> Alerts;
    std::vector<CDeviceSubCounter> SubCounters;
};
