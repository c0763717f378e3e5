#pragma once

#include <string>

class CKRLuaScannedDevices;

// What a scan run reports to its owner. The schedule thread reports the start and the end; the scan threads
// report the rest, several at once. Every operation does nothing unless overridden.
class IScanProgress {
  public:
    virtual ~IScanProgress() = default;

    virtual void ScanStarted() {}
    // The address (dotted text) was handed to a scan thread.
    virtual void IPStarted(const std::string& /*address*/) {}
    // Progress a device script reported through the engine.
    virtual void ScanProgress(const std::string& /*address*/, int /*progress*/, const std::string& /*text*/,
                              int /*value*/) {}
    // The address was scanned; devices may be missing.
    virtual void IPDone(const std::string& /*address*/, const CKRLuaScannedDevices* /*devices*/) {}
    // The scan of the address failed with a time-out or an unexpected error.
    virtual void Error(const std::string& /*address*/, const std::string& /*text*/) {}
    // The address was scanned while the run was being cancelled; its devices are dropped.
    virtual void IPCancelled(const std::string& /*address*/) {}
    // The run ended, cancelled or not; every scan thread has ended.
    virtual void ScanCompleted() {}
};
