#pragma once

#include <cstdint>
#include <string>

#include "SNMP Scan Engine/CKRLuaScannedDevices.h"

// Runs the device script for an identified address and adds the devices it reports to the collection.
// Returns 0 or 6; on 6 it may leave a specific text in errorText.
class IKRDeviceScriptRunner {
  public:
    virtual ~IKRDeviceScriptRunner() = default;
    virtual int mintRunDeviceScript(CKRLuaScannedDevices& devices, int32_t optionalConfigFeatures,
                                    std::string& errorText) = 0;
};

// Reports success without adding a device: used until a script runner is installed.
class CKRNoDeviceScriptRunner : public IKRDeviceScriptRunner {
  public:
    int mintRunDeviceScript(CKRLuaScannedDevices&, int32_t, std::string&) override { return 0; }
};
