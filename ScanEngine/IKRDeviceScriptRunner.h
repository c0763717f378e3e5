#pragma once

#include <cstdint>
#include <string>

#include "ScanEngine/CKRLuaScannedDevices.h"
#include "ScanEngine/KRDeviceScriptContext.h"
#include "ScanEngine/ScanEngineTypes.h"

// Runs the device script for an identified address and adds the devices it reports to the collection.
// Everything it needs of the engine comes in the context, which lasts for the call. Returns
// SCANENGINE_SCANNED or SCANENGINE_UNEXPECTED; on the latter it may leave a specific text in errorText.
class IKRDeviceScriptRunner {
  public:
    virtual ~IKRDeviceScriptRunner() = default;
    virtual ScanEngineResult mintRunDeviceScript(const KRDeviceScriptContext& context,
                                                 CKRLuaScannedDevices& devices,
                                                 int32_t optionalConfigFeatures, std::string& errorText) = 0;
};

// Reports success without adding a device: used until a script runner is installed.
class CKRNoDeviceScriptRunner : public IKRDeviceScriptRunner {
  public:
    ScanEngineResult mintRunDeviceScript(const KRDeviceScriptContext&, CKRLuaScannedDevices&, int32_t,
                                         std::string&) override {
        return SCANENGINE_SCANNED;
    }
};
