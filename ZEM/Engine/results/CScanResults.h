#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/results/CScanDevice.h"

// One scan of the site: its header and the devices kept, without duplicates, in the order they were kept.
// The callers serialise AddDeviceToResult; only the address count is updated by several threads at once.
class CScanResults {
  public:
    static constexpr int32_t ScanTypeFull = 0;
    static constexpr int32_t ScanTypeQuick = 1;

    CScanResults() = default;
    CScanResults(const CScanResults&) = default;
    CScanResults& operator=(const CScanResults&) = default;
    CScanResults(CScanResults&&) = default;
    CScanResults& operator=(CScanResults&&) = default;
    virtual ~CScanResults() = default;

    // Starts a new scan: site, type, date, the script database's and this program's versions; no devices.
    // The database is "devices.dat" in the program folder, the version the store's "Version" or, when that
    // is missing, the program file's. Always true.
    bool Init(const ZEMSiteConfig& siteConfig, int32_t scanType);
    // Keeps the device unless an equal one is kept already; a kept device is stamped first (the caller's
    // object too). True when kept.
    bool AddDeviceToResult(CScanDevice& device);
    // True when an equal device is kept: the same printer key, or the same non-empty MAC address unless the
    // two carry different ports. Case is ignored. A device without printer key is never a duplicate. A
    // look-up in the index of the kept devices, under the callers' serialisation like AddDeviceToResult.
    bool mblnCheckForDuplicates(const CScanDevice& device) const;

    // One more address handed to a scan thread; safe from any thread.
    void IncrementIPsScanned() { std::atomic_ref<int32_t>(IPsScanned).fetch_add(1); }

    int32_t SiteId = 0;
    int32_t DATVersion = 0;
    std::string SiteName;
    std::string ZEMVersion;
    double Date = 0;
    double ScanStart = 0;
    double ScanEnd = 0;
    int32_t ScanType = ScanTypeFull;
    alignas(std::atomic_ref<int32_t>::required_alignment) int32_t IPsScanned = 0;
    int32_t UsedLocalConfig = 0;
    std::vector<CScanDevice> Devices;

  private:
    // The kept devices by printer key and by MAC address, in lower case, so that keeping n devices takes
    // n look-ups rather than n * n comparisons. It follows Devices: devices appended there since the last
    // check are taken in at the next one, and a list that became shorter is indexed anew.
    struct KeptMac {
        size_t withoutPort = 0;
        std::unordered_set<std::string> ports;
    };
    void mIndexKept() const;

    mutable std::unordered_set<std::string> mKeys;
    mutable std::unordered_map<std::string, KeptMac> mMacs;
    mutable size_t mIndexed = 0;
};
