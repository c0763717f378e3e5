#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScannedDevice.h"

// The result of one address: a header describing the address and the devices its script reported.
class CKRLuaScannedDevices {
  public:
    CKRLuaScannedDevices() = default;
    CKRLuaScannedDevices(const CKRLuaScannedDevices&) = default;
    CKRLuaScannedDevices& operator=(const CKRLuaScannedDevices&) = default;
    virtual ~CKRLuaScannedDevices() = default;

    // Fills the device's address-level fields and its printer key, then appends it. No duplicate test.
    void AddDevice(CKRLuaScannedDevice device);
    int mintGetCount() const { return static_cast<int>(Devices.size()); }
    // A copy of the device at index; a default device when the index is out of range.
    CKRLuaScannedDevice GetDevice(uint32_t index) const;

    std::string IPAddress;
    std::string MACAddress;  // "%02X-%02X-%02X-%02X-%02X-%02X"
    std::string SubnetMask;
    std::string Community;
    std::string SysObjectID;
    std::string ScriptName;
    std::string ScriptVersion;
    int32_t SNMPVersion = 1;
    std::vector<CKRLuaScannedDevice> Devices;
};
