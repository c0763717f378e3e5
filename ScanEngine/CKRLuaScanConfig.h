#pragma once

#include <cstdint>
#include <string>

#include "ScanEngine/CKRLuaSNMPSecurity.h"
#include "ScanEngine/CKRLuaScanTimeouts.h"

// Bits of CKRLuaScanConfig::ScanSteps: the probe steps run for an address. Other bits are not consulted.
enum ScanStepBits : int32_t {
    SCANSTEP_PING = 1,           // ping the address before anything else
    SCANSTEP_IDENTIFY = 2,       // SNMP identification: version, community or context, sysObjectID
    SCANSTEP_PRINTER_CHECK = 4,  // printer-MIB check; runs only together with SCANSTEP_IDENTIFY
    SCANSTEPS_NO_PING = 6,       // identification and printer check, no ping
    SCANSTEPS_ALL = 255,         // every step, ping included
};

// Bits of CKRLuaScanConfig::SNMPVersions: the SNMP versions identification tries.
enum SNMPVersionBits : int32_t {
    SNMPVERSION_V1 = 1,   // SNMPv1; communities start with it unless the set is exactly SNMPVERSION_V2C
    SNMPVERSION_V2C = 2,  // SNMPv2c: alone, communities are tried with it; else the upgrade after a v1 answer
    SNMPVERSION_V3 = 4,   // SNMPv3: alone, the only version tried; else tried after the communities failed
    SNMPVERSIONS_ALL = 7,  // every version
};

// Bits of CKRLuaScanConfig::OptionalConfigFeatures, switched on per site. What each changes is the device
// scripts' business: they read bit k as GlobalOptionalConfigFeatures[k].
enum OptionalConfigFeatureBits : int32_t {
    OPTIONALFEATURE_DEVICE_TOTALS = 1,         // device-reported totals and the newer meters
    OPTIONALFEATURE_ALPHANUMERIC_SERIALS = 2,  // alphanumeric serial numbers
};

// Everything the engine needs to scan one address. The SNMP port belongs to the engine, not to this record.
class CKRLuaScanConfig {
  public:
    CKRLuaScanConfig() = default;
    CKRLuaScanConfig(const CKRLuaScanConfig&) = default;
    CKRLuaScanConfig& operator=(const CKRLuaScanConfig&) = default;
    virtual ~CKRLuaScanConfig() = default;

    int32_t SNMPVersions = SNMPVERSIONS_ALL;  // SNMPVersionBits
    bool AlwaysTrySNMPv2c = false;
    std::string Community;              // comma-separated; empty means "public"
    int32_t ScanSteps = SCANSTEPS_ALL;  // ScanStepBits
    CKRLuaScanTimeouts Timeouts;
    CKRLuaSNMPSecurity Security;
    int32_t OptionalConfigFeatures = 0;  // OptionalConfigFeatureBits
};
