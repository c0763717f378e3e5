#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/SWChildProcess.h"

class IScanProgress;
class ZEMSiteConfig;

// One walk of one device into its walk file in the Walks folder: the scan engine's probe finds how the
// device answers (version, community or context), then a session of its own walks the MIB value by value,
// one line per value. Runs on any one thread; Cancel may come from another and takes effect at the next
// value.
class CDeviceWalker {
  public:
    enum Result : int {
        WALK_DONE = 0,     // end of the MIB or of the subtree, or cancelled
        WALK_NO_FILE = 1,  // the walk file could not be created
        WALK_FAILED = 2,   // the device could not be probed or walked
    };
    static constexpr const char* kProbeError =
        "Error occurred during walk: Address not valid or not an SNMP device.";
    static constexpr const char* kWalkError =
        "Error occurred during walk. Timeout occurred or device is not a valid SNMP device: ";
    static constexpr const char* kProgressText = "Walking...";
    // Room of a walk file path; a longer one is refused.
    static constexpr size_t kMaxPath = 259;

    // walksFolder lies below home and ends in "/"; eventLog receives the probe's log lines of level 2 and
    // below. port: where the agents answer (161; tests use others). owner: whom the folder and the file are
    // created as, when it asks for a change (the desktop user); else this process.
    CDeviceWalker(std::string home, std::string walksFolder,
                  std::function<void(const std::string&, int)> eventLog, uint16_t port = 161,
                  SWChildProcess::Identity owner = {});
    virtual ~CDeviceWalker();
    CDeviceWalker(const CDeviceWalker&) = delete;
    CDeviceWalker& operator=(const CDeviceWalker&) = delete;

    // address: a dotted IPv4 address, nothing else. startOid none or empty: from 1.3.6.1. stopAtEnd: only
    // the start OID's subtree. A Result.
    int mlngWalk(const ZEMSiteConfig& config, const std::string& address, const char* startOid,
                 bool stopAtEnd, IScanProgress* progress);
    void Cancel() { mblnCancel.store(true); }
    // The file of the last walk; empty before it.
    const std::string& FilePath() const { return mstrFilePath; }
    // What was refused and why, when the last walk gave WALK_NO_FILE.
    const std::string& LastError() const { return mstrLastError; }
    // The value counter's next value: 1 to 100, then 1 again.
    int mintNextProgress();

    // The walk file's name for an address: the address, "Walk" and ".txt".
    static std::string FileName(const std::string& address);

    static bool WalkCallback(const char* oid, const char* value, int syntax, const char* typeName,
                             void* walker);
    static void ScanEngineLogCallback(const char* address, const char* message, int level, void* walker);
    static void SNMPLogCallback(const char* target, const char* message, void* walker);

  private:
    int mintProbeAndWalk(const ZEMSiteConfig& config, const char* startOid, bool stopAtEnd);
    void mWriteLine(const std::string& line);

    std::string mstrHome;
    std::string mstrWalksFolder;
    std::function<void(const std::string&, int)> mEventLog;
    uint16_t mPort;
    SWChildProcess::Identity mOwner;
    std::unique_ptr<FILE, int (*)(FILE*)> mFile{nullptr, &std::fclose};
    int mintValueCounter = 0;
    IScanProgress* mpProgress = nullptr;
    std::string mstrAddress;
    std::string mstrFilePath;
    std::string mstrLastError;
    std::atomic<bool> mblnCancel{false};
};
