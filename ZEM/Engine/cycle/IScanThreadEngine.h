#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "ScanEngine/CKRLuaScannedDevices.h"
#include "ScanEngine/ScanEngineTypes.h"

// What a scan thread asks of the engine it owns: one address at a time.
class IScanThreadEngine {
  public:
    virtual ~IScanThreadEngine() = default;
    // The devices are filled on SCANENGINE_SCANNED.
    virtual ScanEngineResult mintScanDevice(const std::string& address, CKRLuaScannedDevices& devices,
                                            const CKRLuaScanConfig& config) = 0;
    // The text of the last failure.
    virtual std::string GetErrorText() const = 0;
};

// Builds a scan thread's engine with the thread's callbacks and the site's SNMP port.
using ScanThreadEngineFactory = std::function<std::unique_ptr<IScanThreadEngine>(
    ScanEngineProgressCallback progress, ScanEngineLogCallback log, void* userData, int port)>;
