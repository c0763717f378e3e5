#pragma once

#include <cstdint>
#include <string>

#include "ZEM/Engine/cycle/CCancelToken.h"

// What the engine's worker thread needs of the scan cycle: the site configuration's schedule, the
// configuration load, and one scan run.
class IScanCycle {
  public:
    enum ScanType : int { ScanNone = -1, ScanFull = 0, ScanQuick = 1 };

    virtual ~IScanCycle() = default;

    // Of the site configuration in use: the one the last LoadConfiguration left, the defaults before the
    // first.
    virtual int32_t FullScanInterval() const = 0;
    virtual int32_t QuickScanInterval() const = 0;
    virtual std::string LastModified() const = 0;

    // Loads the site configuration for the next run; on failure the one in use stays. A download may give
    // up once cancel is set.
    virtual bool LoadConfiguration(const CCancelToken& cancel) = 0;
    // One run of the given type. The run ends early, delivering what it has, once cancel is set; cancel may
    // be set already when the run is called.
    virtual bool DoScan(int scanType, const CCancelToken& cancel) = 0;
};
