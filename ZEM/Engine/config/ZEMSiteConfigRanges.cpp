// ZEMSiteConfig: default scan ranges, one per local IPv4 network.
#include <vector>

#include "ZEM/Engine/config/KRAdapterHelper.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "common/SWMIBAccess.h"
#include "common/SWProgramLog.h"

using Korvane::KRAdapterHelper;
using Korvane::KRAdapterRecord;

// The adapter list is preferred; the address table is used only when the adapter helper was not
// made available for this process.
bool ZEMSiteConfig::mblnGenerateDefaultScanRange() {
    if (KRAdapterHelper::mblnIsAvailable()) {
        LogEvent("%s", LOGLEVEL_PROGRESS, "Loading default scan range from adapter list.");
        return mblnScanRangeFromAdapters();
    }
    LogEvent("%s", LOGLEVEL_PROGRESS,
             "Loading default scan range from snmp list (deprecated on newer OSes).");
    return mblnScanRangeFromSNMP();
}

bool ZEMSiteConfig::mblnScanRangeFromAdapters() {
    std::vector<KRAdapterRecord> adapters;
    // A failed listing returns before the clear, so the current ranges are kept.
    if (!KRAdapterHelper::mblnGetAdapters(adapters)) {
        return false;
    }
    // Once the adapters are listed the old ranges go, even if no adapter then yields a range, and
    // the result is false.
    ScanRanges.clear();
    for (const KRAdapterRecord& adapter : adapters) {
        uint32_t first = 0, last = 0, mask = 0;
        // Adapters with no IPv4 address, or with a /0, /31, /32 or non-contiguous mask, give no
        // range and are skipped.
        if (adapter.Address != 0 && KRAdapterHelper::GetAdapterRange(adapter, first, last, &mask)) {
            // The helper hands back network-order values and the range holds host order, so each
            // value is byte-swapped first.
            ScanRanges.emplace_back(KRAdapterHelper::SwapBytes(first), KRAdapterHelper::SwapBytes(last),
                                    KRAdapterHelper::SwapBytes(mask));
        }
    }
    return !ScanRanges.empty();
}

bool ZEMSiteConfig::mblnScanRangeFromSNMP() {
    std::vector<SWMIBInterfaceEntry> entries;
    // When the table cannot be read, the current list stays and the result only tells whether it
    // holds any ranges.
    if (!SWMIBAccess().GetAddressTable(entries)) {
        return !ScanRanges.empty();
    }
    ScanRanges.clear();
    for (const SWMIBInterfaceEntry& entry : entries) {
        // The same exclusions as on the adapter path: loopback, no address and point-to-point
        // links, the last found by interface name.
        if (entry.InterfaceType == SWMIBAccess::SoftwareLoopbackType || entry.Address == 0 ||
            KRAdapterHelper::mblnIsPointToPoint(entry.Description)) {
            continue;
        }
        uint32_t first = 0, last = 0, mask = 0;
        int addressClass = 0;
        if (SWMIBAccess::GetSubnetRange(entry, first, last, addressClass, mask)) {
            // The table's range values are swapped the same way before the range takes them.
            ScanRanges.emplace_back(SwapIPByteOrder(first), SwapIPByteOrder(last), SwapIPByteOrder(mask));
        }
    }
    return !ScanRanges.empty();
}
