#pragma once

#include "ZEM/Engine/IScanCycle.h"

// A scan cycle that scans nothing, on the default schedule. Test installations use it so that a running
// engine never sends anything to a network.
class CIdleScanCycle : public IScanCycle {
  public:
    int32_t FullScanInterval() const override { return 720; }
    int32_t QuickScanInterval() const override { return 30; }
    std::string LastModified() const override { return std::string(); }
    bool LoadConfiguration(const CCancelToken& /*cancel*/) override { return true; }
    bool DoScan(int scanType, const CCancelToken& cancel) override;
};
