#pragma once

#include "ScanEngine/CKRLuaScanEngine.h"
#include "ZEM/Engine/cycle/IScanThreadEngine.h"

// The product's engine for a scan thread: "devices.dat" and the loose scripts of the program folder.
class CLuaScanThreadEngine : public IScanThreadEngine {
  public:
    CLuaScanThreadEngine(const std::string& programFolder, ScanEngineProgressCallback progress,
                         ScanEngineLogCallback log, void* userData, int port,
                         KRScriptSnapshotPtr scripts = nullptr);

    ScanEngineResult mintScanDevice(const std::string& address, CKRLuaScannedDevices& devices,
                                    const CKRLuaScanConfig& config) override {
        return mEngine.mintScanDevice(address, devices, config);
    }
    std::string GetErrorText() const override { return mEngine.GetErrorText(); }
    const CKRLuaScanEngine& Engine() const { return mEngine; }

    // A factory for the engines of one scan run in the program's own folder: they share the scripts as they
    // are now.
    static ScanThreadEngineFactory Factory();

  private:
    CKRLuaScanEngine mEngine;
};
