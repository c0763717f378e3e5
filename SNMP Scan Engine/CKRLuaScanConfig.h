#pragma once

#include <cstdint>
#include <string>

#include "SNMP Scan Engine/CKRLuaSNMPSecurity.h"
#include "SNMP Scan Engine/CKRLuaScanTimeouts.h"

// Everything the engine needs to scan one address. The SNMP port belongs to the engine, not to this record.
class CKRLuaScanConfig {
  public:
    CKRLuaScanConfig() = default;
    CKRLuaScanConfig(const CKRLuaScanConfig&) = default;
    CKRLuaScanConfig& operator=(const CKRLuaScanConfig&) = default;
    virtual ~CKRLuaScanConfig() = default;

    int32_t SNMPVersions = 7;  // 1 SNMPv1, 2 SNMPv2c, 4 SNMPv3
    bool AlwaysTrySNMPv2c = false;
    std::string Community;    // comma-separated; empty means "public"
    int32_t ScanSteps = 255;  // 1 ping, 2 identification, 4 printer check (only with 2)
    CKRLuaScanTimeouts Timeouts;
    CKRLuaSNMPSecurity Security;
    int32_t OptionalConfigFeatures = 0;
};
