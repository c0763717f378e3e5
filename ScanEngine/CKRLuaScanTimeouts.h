#pragma once

#include <cstdint>

// Time-outs (milliseconds) and retry counts of one scan.
class CKRLuaScanTimeouts {
  public:
    CKRLuaScanTimeouts() = default;
    CKRLuaScanTimeouts(const CKRLuaScanTimeouts&) = default;
    CKRLuaScanTimeouts& operator=(const CKRLuaScanTimeouts&) = default;
    virtual ~CKRLuaScanTimeouts() = default;

    int32_t PingTimeout = 250;
    int32_t PingRetries = 5;
    int32_t SNMPDiscoveryTimeout = 500;  // identification requests
    int32_t SNMPRequestTimeout = 2000;   // printer check and everything after it
    int32_t SNMPRetries = 1;
};
