#pragma once

#include <cstdint>
#include <string>

// What identification found out about an agent.
class CKRLuaScanDiscoveryInfo {
  public:
    CKRLuaScanDiscoveryInfo() = default;
    CKRLuaScanDiscoveryInfo(const CKRLuaScanDiscoveryInfo&) = default;
    CKRLuaScanDiscoveryInfo& operator=(const CKRLuaScanDiscoveryInfo&) = default;
    virtual ~CKRLuaScanDiscoveryInfo() = default;

    int32_t SNMPVersion = 0;  // 1, 2 or 3; 0 before identification
    std::string SysObjectID;
    std::string Community;  // for SNMPv3 the context that answered
};
