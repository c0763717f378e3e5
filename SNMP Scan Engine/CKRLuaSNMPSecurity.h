#pragma once

#include <cstdint>
#include <string>

// The SNMPv3 user of a site. The three numbers are the SNMP layer's own codes and pass through unchanged.
class CKRLuaSNMPSecurity {
  public:
    CKRLuaSNMPSecurity() = default;
    CKRLuaSNMPSecurity(const CKRLuaSNMPSecurity&) = default;
    CKRLuaSNMPSecurity& operator=(const CKRLuaSNMPSecurity&) = default;
    virtual ~CKRLuaSNMPSecurity() = default;

    std::string UserName;
    std::string AuthKey;
    std::string PrivacyKey;
    std::string ContextName;      // comma-separated contexts; the empty context is always tried last
    int32_t SecurityLevel = 1;    // 1 noAuthNoPriv, 2 authNoPriv, 3 authPriv
    int32_t AuthProtocol = 1;     // 1 none, 2 HMAC-MD5, 3 HMAC-SHA
    int32_t PrivacyProtocol = 1;  // 1 none, 2 DES, 4 AES-128, 20 AES-192, 21 AES-256
};
