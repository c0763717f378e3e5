// ZEMSiteConfig: the SNMP port, the SNMP versions to try, the time-outs, the ranges' count and overlaps.
#include "ZEM/Engine/config/ZEMSiteConfig.h"

#include <utility>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "common/SWProgramLog.h"

// SNMPv3 is declared before mRegistry, so it is built first from a copy of storePath, and only
// then is the string moved into mRegistry; reversing the declarations would hand SNMPv3 a
// moved-from path.
ZEMSiteConfig::ZEMSiteConfig(std::string storePath) : SNMPv3(storePath), mRegistry(std::move(storePath)) {}

void ZEMSiteConfig::SetSNMPPort(int32_t port) {
    // For example 0 or 70000 fails this test, is logged and becomes 161; 161 itself passes
    // unchanged.
    if (port >= 1 && port <= 65535) {
        mintSNMPPort = port;
        return;
    }
    LogError("ZEMSiteConfig::SetSNMPPort - Port '%d' is not valid.  Reverting to the default port.", port);
    mintSNMPPort = kDefaultSNMPPort;
}

// An explicit version gives exactly one bit; any other number, such as 0, derives the bits from
// ScanOption and SNMPv1Only.
int32_t ZEMSiteConfig::mintGetSNMPVersionFlags(int32_t version) const {
    switch (version) {
        case 1:
            return SNMPVERSION_V1;
        case 2:
            return SNMPVERSION_V2C;
        case 3:
            return SNMPVERSION_V3;
        default:
            break;
    }
    int32_t flags = 0;
    // Attempt and only both include v3; never leaves it out.
    if (SNMPv3.ScanOption != SNMPV3_SCAN_NEVER) {
        flags |= SNMPVERSION_V3;
    }
    // For example, ScanOption attempt with SNMPv1Only false gives V3|V1|V2C, only gives V3 alone,
    // and never with SNMPv1Only true gives V1 alone.
    if (SNMPv3.ScanOption != SNMPV3_SCAN_ONLY) {
        flags |= SNMPVERSION_V1;
        if (!SNMPv1Only) {
            flags |= SNMPVERSION_V2C;
        }
    }
    return flags;
}

void ZEMSiteConfig::GetTimeouts(CKRLuaScanTimeouts& timeouts) const {
    timeouts.PingTimeout = PingTimeout;
    timeouts.PingRetries = PingRetries;
    timeouts.SNMPDiscoveryTimeout = SNMPDiscoveryTimeout;
    timeouts.SNMPRequestTimeout = SNMPRequestTimeout;
    timeouts.SNMPRetries = SNMPRetries;
}

int64_t ZEMSiteConfig::mlngGetIPCount() const {
    int64_t total = 0;
    for (const ZEMSiteConfigIPRange& range : ScanRanges) {
        const int64_t count = static_cast<int64_t>(range.To) - static_cast<int64_t>(range.From) + 1;
        if (count < 1) {
            LogError(
                "The scan range %s - %s appears to be invalid.  "
                "Scanning this range may cause unexpected results.",
                ZEMSiteConfigIPRange::FormatAddress(range.From).c_str(),
                ZEMSiteConfigIPRange::FormatAddress(range.To).c_str());
            continue;  // an inverted range must not eat the addresses of the others
        }
        total += count;
    }
    return total;
}

// A range already in the list overlaps itself, so callers test a range before adding it.
bool ZEMSiteConfig::mblnRangeOverlaps(const ZEMSiteConfigIPRange& range) const {
    for (const ZEMSiteConfigIPRange& listed : ScanRanges) {
        // The three tests cover every case in which two ranges share an address: listed holds
        // range.From, listed holds range.To, or range contains all of listed, whose To lies inside
        // range.
        if ((listed.From <= range.From && range.From <= listed.To) ||
            (listed.From <= range.To && range.To <= listed.To) ||
            (range.From <= listed.To && listed.To <= range.To)) {
            return true;
        }
    }
    return false;
}
